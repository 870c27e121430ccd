// The board's hardware object: devices, hook and backlight entries, audio paths, reset cause, registers.
#include "board/hardware.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/board_ports.h"
#include "board/incaip_devices.h"
#include "board/kernel_settings.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "sim/board_requests.h"
#include "sim/sim_board.h"
#include "sim/sim_network.h"

// A relative path, looked up in the process's working directory. The constructor reads it, so a
// change must come before the object is built.
std::string TRealHardware::reset_marker_path = "reset.conf";

TAbstractHardware* TAbstractHardware::instance() { return HXL_Singleton<TRealHardware>::instance(); }

namespace {

// Whether "/proc/talon" reports a power-on reset.
bool power_on_reset()
{
    // An entry that cannot be opened counts as no power-on reset, so the marker file alone then
    // decides about the soft reset.
    FILE* f = dev_fopen("/proc/talon", "r");
    if (!f) {
        hardware_trace(HXL_DL_ERROR, "open failed: file '/proc/talon'");
        return false;
    }
    char line[128];
    bool power_on = false;
    while (fgets(line, sizeof line, f)) {
        int value;
        // Lines without the key are skipped and the first match ends the search; only the value 1
        // means a power-on reset.
        if (sscanf(line, "POWER_ON_RESET=%d", &value) == 1) {
            power_on = value == 1;
            break;
        }
    }
    fclose(f);
    return power_on;
}

// A zeroed interface request with the name, cut to 15 characters.
void make_request(unsigned char (&req)[board_req::IFREQ_SIZE], const char* name)
{
    memset(req, 0, sizeof req);
    // The copy stops one byte short of the field, so the zeroed last byte still ends a long name.
    strncpy(reinterpret_cast<char*>(req) + board_req::IFREQ_NAME, name, board_req::IFREQ_NAME_SIZE - 1);
}

// Closes the socket on every path out.
struct Socket {
    int fd;
    explicit Socket(int protocol)
        : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol))
    {
    }
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

// Works out the kind of reset from two signs. It is a soft reset only if no power-on was reported
// and the marker file is absent; an absent marker is then created, so a later start that finds it
// does not report a soft reset. The object is not built if the marker can be neither examined nor
// written.
TRealHardware::TRealHardware()
    : volume_ {9, 9, 9, 9}
    , codec_(CODEC_HANDSET)
    , soft_reset_(false)
{
    const bool power_on = power_on_reset();
    const char* path = reset_marker_path.c_str();
    struct stat st;
    // lstat does not follow links, so a symbolic link at this path counts as a marker even if its
    // target is gone.
    bool marker = lstat(path, &st) == 0;
    if (!marker && errno != ENOENT) {
        // Saved first, because later calls may change errno before the message is put together.
        const int error = errno;
        throw HXL_Exception("access(%s): %s (e=%d)\n", path, errno_text(error), error);
    }
    soft_reset_ = !power_on && !marker;
    if (!marker) {
        // O_EXCL creates the file only if it is still absent. If something else created it since
        // the lstat, the EEXIST is accepted and nothing is written.
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
        if (fd < 0 && errno != EEXIST) {
            const int error = errno;
            throw HXL_Exception("open(%s): %s\n", path, errno_text(error));
        }
        if (fd >= 0) {
            // The eight characters of the text, without its terminating zero.
            const ssize_t n = write(fd, "soft=yes", 8);
            // A write cut short on a regular file means the disk is full.
            const int error = n < 0 ? errno : ENOSPC;
            // close comes first in the condition so that the descriptor is released even after a
            // short write.
            const bool written = close(fd) == 0 && n == 8;
            if (!written) {
                // A marker cut short would make the next start take this one for a soft reset.
                unlink(path);
                // With all 8 bytes written the failure came from close, which is reported as EIO;
                // otherwise the write's own error is used.
                throw HXL_Exception("write(%s): %s\n", path, errno_text(n == 8 ? EIO : error));
            }
            hardware_trace(HXL_DL_WARNING, "file %s created\n", path);
        }
    }
}

void TRealHardware::Initialize()
{
    hardware_trace(HXL_DL_WARNING, "Initializing Hardware...\n");
    HXL_Singleton<Incaip_kbd>::instance()->open();
    HXL_Singleton<Incaip_led>::instance()->open();
    board_ports::dsp()->Initialize();
}

void TRealHardware::Shutdown()
{
    hardware_trace(HXL_DL_INFO, "TRealHardware: before shutdown\n");
    // The DSP, started last, is stopped first, while the keyboard and LED devices are still open.
    board_ports::dsp()->Shutdown();
    HXL_Singleton<Incaip_kbd>::instance()->shutdown();
    HXL_Singleton<Incaip_led>::instance()->shutdown();
    hardware_trace(HXL_DL_INFO, "TRealHardware: after shutdown\n");
}

unsigned char TRealHardware::GetKey()
{
    const int index = HXL_Singleton<Incaip_kbd>::instance()->get_key();
    // Indices 0..34 become keys 1..35, which leaves 0 free to mean that there is no key.
    if (index < 0 || index > 34)
        return 0;
    return (unsigned char)(index + 1);
}

int TRealHardware::InputFd() { return HXL_Singleton<Incaip_kbd>::instance()->ready_fd(); }

void TRealHardware::SetBacklight(unsigned char level) { write_proc_sys_dev("talon/lcd_backlight", level); }

void TRealHardware::SetLed(int led, unsigned char mask) { HXL_Singleton<Incaip_led>::instance()->set_led(led, mask); }

bool TRealHardware::GetHookState() { return read_proc_sys_dev("talon/hook", 1) == 0; }

void TRealHardware::Unsupported13(bool)
{
    hardware_trace(HXL_DL_ERROR, "%s: not supported on this board\n", "Unsupported13");
}

void TRealHardware::Unsupported14(int)
{
    hardware_trace(HXL_DL_ERROR, "%s: not supported on this board\n", "Unsupported14");
}

void TRealHardware::CodecSelect(int codec)
{
    // Refused before codec_ changes, because codec_ indexes the four entries of volume_ here and
    // in GetCodecVolume.
    if (codec < 0 || codec > 3) {
        hardware_trace(HXL_DL_ERROR, "CodecSelect No %d out of rage\n", codec);
        return;
    }
    hardware_trace(HXL_DL_INFO, "Real:CodecSet %d\n", codec);
    codec_ = codec;
    board_ports::dsp()->Connect(codec);
    // Each path keeps its own volume, so the stored one is sent again on every switch, to the DSP
    // and to the codec entry below.
    board_ports::dsp()->SetVolume(volume_[codec]);
    // The analog codec's switch and its output volume.
    write_proc_sys_dev("talon/codec", codec);
    write_proc_sys_dev("talon/codec_volume", volume_[codec]);
}

void TRealHardware::CodecVolume(int codec, int volume)
{
    KX::MonitorLock lock(*this);
    if (codec < 0 || codec > 3) {
        hardware_trace(HXL_DL_ERROR, "CodecVolume: No %d out of rage\n", codec);
        return;
    }
    if (volume < 0 || volume > 20) {
        hardware_trace(HXL_DL_ERROR, "CodecVolume: No %d out of range\n", codec);
        return;
    }
    hardware_trace(HXL_DL_INFO, "CodecVolume: %d %d\n", codec, volume);
    // Stored for an unselected path as well, but sent only for the current one: with path 0
    // selected, CodecVolume(2, 15) is first heard of by the DSP at CodecSelect(2).
    volume_[codec] = volume;
    if (codec == codec_) {
        board_ports::dsp()->SetVolume(volume);
        write_proc_sys_dev("talon/codec_volume", volume);
    }
}

int TRealHardware::GetCodecVolume() { return volume_[codec_]; }

void TRealHardware::SetMicOn(bool on) { board_ports::dsp()->set_mic_on(on, 4); }

namespace {

// One MII request on a fresh socket: finds the PHY, then reads (value null) or writes the register.
// Every failure throws: a PHY that cannot be read is an error, never a register of 0.
void mii_request(const char* interface_name, int reg, uint16_t* value_out, const uint16_t* value_in)
{
    Socket s(0);
    // The message's arguments are evaluated before the stack unwinds, so closing the socket cannot
    // disturb the errno reported here or below.
    if (s.fd < 0)
        throw HXL_Exception("MII socket for %s failed: %s\n", interface_name, strerror(errno));
    unsigned char req[board_req::IFREQ_SIZE];
    make_request(req, interface_name);
    RootPrivilegeGuard guard;
    // The kernel puts the PHY's number into the same request, which the register access below
    // depends on; the request must not be cleared in between.
    if (dev_ioctl(s.fd, board_req::MII_GET_PHY, req) < 0)
        throw HXL_Exception("SIOCGMIIPHY on %s failed: %s\n", interface_name, strerror(errno));
    const uint16_t r = uint16_t(reg);
    memcpy(req + board_req::MII_REG_NUM, &r, 2);
    // A value to write selects the write branch, which does not touch value_out, so writers may
    // pass null for it.
    if (value_in) {
        memcpy(req + board_req::MII_VAL_IN, value_in, 2);
        if (dev_ioctl(s.fd, board_req::MII_WRITE_REG, req) < 0)
            throw HXL_Exception("SIOCSMIIREG on %s failed: %s\n", interface_name, strerror(errno));
    } else {
        if (dev_ioctl(s.fd, board_req::MII_READ_REG, req) < 0)
            throw HXL_Exception("SIOCGMIIREG on %s failed: %s\n", interface_name, strerror(errno));
        memcpy(value_out, req + board_req::MII_VAL_OUT, 2);
    }
}

// One switch register request on "incaip_lan"; failures throw with the given text.
uint32_t switch_request(unsigned long request, uint32_t reg, uint32_t value, const char* failure)
{
    // Taken before the socket, unlike in mii_request, so the socket is also opened and closed
    // within the guard's lifetime.
    RootPrivilegeGuard guard;
    Socket s(17);
    unsigned char req[board_req::IFREQ_SIZE];
    make_request(req, board_req::SWITCH_INTERFACE);
    memcpy(req + board_req::SW_REG, &reg, 4);
    memcpy(req + board_req::SW_VALUE, &value, 4);
    // One text serves both failures. It is used as a format string, so it needs exactly one %s for
    // the error text.
    if (s.fd < 0 || dev_ioctl(s.fd, request, req) < 0)
        throw HXL_Exception(failure, errno_text(errno));
    // The request returns its result in the field that carried the value in; a write gets it back
    // too, and SwWriteReg ignores it.
    memcpy(&value, req + board_req::SW_VALUE, 4);
    return value;
}

}  // namespace

unsigned short TRealHardware::MiiReadReg(const char* interface_name, int reg)
{
    uint16_t value = 0;
    // A failure throws, so the initial 0 is not returned in place of a register that could not be
    // read.
    mii_request(interface_name, reg, &value, nullptr);
    return value;
}

void TRealHardware::MiiWriteReg(const char* interface_name, int reg, unsigned short value)
{
    const uint16_t v = value;
    mii_request(interface_name, reg, nullptr, &v);
}

int TRealHardware::LinkNoticeFd() { return dev_link_notice_fd(); }

unsigned int TRealHardware::SwReadReg(unsigned int reg)
{
    // The 0 only fills the value field of the request; the result replaces it.
    return switch_request(board_req::SW_READ_REG, reg, 0, "sw_read_reg ioctl failed: %s\n");
}

void TRealHardware::SwWriteReg(unsigned int reg, unsigned int value)
{
    switch_request(board_req::SW_WRITE_REG, reg, value, "sw_write_reg ioctl failed: %s\n");
}
