// One device on an I2C bus: plain and combined transfers over the kernel's i2c-dev interface.
#pragma once

#include <cstdint>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_exception.h"

// Trace channel "i2c": enabled, level WARNING, flags 35.
class I2cDebugGroup : public HXL_Debug_Group {
public:
    I2cDebugGroup()
        : HXL_Debug_Group("i2c", true, HXL_DL_WARNING, 35)
    {
    }
};

// A failed transfer: the code is the slave address less 0x6C, the error the call's errno.
class IIC_Exception : public HXL_Exception {
public:
    IIC_Exception(int address, int error, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int code() const { return code_; }
    int error() const { return error_; }

private:
    int code_;
    int error_;
};

// The bus "/dev/i2c-<bus>" bound to one slave address. Construction failures throw HXL_Exception,
// transfer failures IIC_Exception; a short transfer is a failure.
class KI2C {
public:
    KI2C(int bus, int address);
    ~KI2C();
    KI2C(const KI2C&) = delete;
    KI2C& operator=(const KI2C&) = delete;

    void write(const void* data, unsigned size);
    void read(void* data, unsigned size);
    uint8_t write_read_byte(uint8_t reg);
    // The first byte received is the high one.
    uint16_t write_read_short(uint8_t reg);
    void writen_readn(const void* wdata, unsigned wlen, void* rdata, unsigned rlen);

private:
    // One I2C_RDWR of a write then a read message; -1 with errno on failure.
    int combined(const void* wdata, unsigned wlen, void* rdata, unsigned rlen);

    int fd_;
    int address_;
    int bus_;
};
