// I2C access through i2c-dev: open and bind, reads, writes and combined transfers.
#include "board/ki2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "board/kernel_settings.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_string.h"
#include "runtime/errno_text.h"
#include "sim/sim_board.h"

namespace {

// Opens one i2c-dev node, binds it to a slave address and moves bytes to and from that device.
// Plain reads and writes use the bound descriptor, while the register reads and writen_readn go
// through combined, which hands the kernel a write and a read as one request. The descriptor is
// opened in the constructor and kept until the destructor. A failed transfer copies errno first,
// traces it, then throws IIC_Exception with that errno.
HXL_Debug_Group* trace() { return HXL_Singleton<I2cDebugGroup>::instance(); }

}  // namespace

// The code is an offset from 0x6C: address 0x6E gives 2, and an address below 0x6C gives a
// negative code.
IIC_Exception::IIC_Exception(int address, int error, const char* format, ...)
    : code_(address - 0x6C)
    , error_(error)
{
    va_list args;
    va_start(args, format);
    message_.vformat(format, args);
    va_end(args);
}

KI2C::KI2C(int bus, int address)
    : fd_(-1)
    , address_(address)
    , bus_(bus)
{
    char path[16];
    snprintf(path, sizeof path, "/dev/i2c-%d", bus);
    int err;
    {
        RootPrivilegeGuard root;  // the open call only
        fd_ = dev_open(path, O_RDWR);
        // errno is copied while the guard is still alive, so nothing its destructor does can
        // change the value reported below.
        err = errno;
    }
    if (fd_ < 0) {
        trace()->print_if_enabled(HXL_DL_ERROR, "open('%s') failed, errno = %d (%s)\n", path, err, errno_text(err));
        throw HXL_Exception("Cannot open '%s', '%s'", path, errno_text(err));
    }
    // This binding serves the plain read and write calls; combined puts the address into each of
    // its messages itself.
    if (dev_ioctl(fd_, I2C_SLAVE, reinterpret_cast<void*>(long(address))) < 0) {
        err = errno;
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand,
        // after errno has been saved from the close.
        dev_close(fd_);
        trace()->print_if_enabled(
            HXL_DL_ERROR, "Cannot set i2c slave address 0x%02x, errno = %d, '%s'\n", address, err, errno_text(err));
        throw HXL_Exception("Cannot set i2c slave address 0x%02x, '%s'", address, errno_text(err));
    }
}

KI2C::~KI2C() { dev_close(fd_); }

void KI2C::write(const void* data, unsigned size)
{
    HXL_ASSERT(data && size);
    if (dev_write(fd_, data, size) != ssize_t(size)) {
        const int err = errno;
        trace()->print_if_enabled(HXL_DL_ERROR, "error writing %u bytes to i2c device %d-0x%x, errno = %d, '%s'\n",
            size, bus_, address_, err, errno_text(err));
        throw IIC_Exception(address_, err, "Cannot write %u bytes to i2c device, '%s'", size, errno_text(err));
    }
}

void KI2C::read(void* data, unsigned size)
{
    HXL_ASSERT(data && size);
    if (dev_read(fd_, data, size) != ssize_t(size)) {
        const int err = errno;
        trace()->print_if_enabled(HXL_DL_ERROR, "error reading %u bytes from i2c device %d-0x%x, errno = %d, '%s'\n",
            size, bus_, address_, err, errno_text(err));
        throw IIC_Exception(address_, err, "Cannot read %u bytes from i2c device, '%s'", size, errno_text(err));
    }
}

// Both messages run as one transaction with a repeated start between them, so the bus is not
// released between sending a register number and reading its value. Each length must fit in 16
// bits. errno is left for the caller, which has to copy it before tracing.
int KI2C::combined(const void* wdata, unsigned wlen, void* rdata, unsigned rlen)
{
    i2c_msg messages[2];
    messages[0].addr = uint16_t(address_);
    messages[0].flags = 0;
    messages[0].len = uint16_t(wlen);
    messages[0].buf = static_cast<uint8_t*>(const_cast<void*>(wdata));
    messages[1].addr = uint16_t(address_);
    messages[1].flags = I2C_M_RD;
    messages[1].len = uint16_t(rlen);
    messages[1].buf = static_cast<uint8_t*>(rdata);
    i2c_rdwr_ioctl_data request = {messages, 2};
    // On success the ioctl returns the number of messages done, which is folded to 0 here.
    return dev_ioctl(fd_, I2C_RDWR, &request) < 0 ? -1 : 0;
}

uint8_t KI2C::write_read_byte(uint8_t reg)
{
    uint8_t value = 0xFF;
    if (combined(&reg, 1, &value, 1) < 0) {
        const int err = errno;
        trace()->print_if_enabled(HXL_DL_ERROR, "combined write_read_byte to %d-0x%x failed, errno = %d, '%s'\n", bus_,
            address_, err, errno_text(err));
        throw IIC_Exception(address_, err, "combined write_read_byte failed, '%s'", errno_text(err));
    }
    return value;
}

uint16_t KI2C::write_read_short(uint8_t reg)
{
    uint8_t bytes[2] = {0xFF, 0xFF};
    if (combined(&reg, 1, bytes, 2) < 0) {
        const int err = errno;
        trace()->print_if_enabled(HXL_DL_ERROR, "combined write_read_short from %d-0x%x failed, errno = %d, '%s'\n",
            bus_, address_, err, errno_text(err));
        throw IIC_Exception(address_, err, "combined write_read_short failed, '%s'", errno_text(err));
    }
    // Bytes 0x12 then 0x34 give 0x1234, whatever the byte order of the host.
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

void KI2C::writen_readn(const void* wdata, unsigned wlen, void* rdata, unsigned rlen)
{
    if (combined(wdata, wlen, rdata, rlen) < 0) {
        const int err = errno;
        trace()->print_if_enabled(HXL_DL_ERROR,
            "writen_readn to %d-0x%x failed, wlen = %d, rlen = %d, errno = %d, '%s'\n", bus_, address_, int(wlen),
            int(rlen), err, errno_text(err));
        throw IIC_Exception(address_, err, "writen_readn failed, '%s'", errno_text(err));
    }
}
