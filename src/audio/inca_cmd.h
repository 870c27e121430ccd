// The DSP command channel: firmware download, command blocks and the cache of written blocks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_sync_objects.h"
#include "runtime/log.h"

// Big-endian words of DSP blocks and voice packets.
inline uint32_t dsp_get_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void dsp_put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint16_t dsp_get_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void dsp_put_be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// "inca_cmd": enabled, maximum level 2, format flags 35.
class IncaCmdDebugGroup : public HXL_Debug_Group {
public:
    IncaCmdDebugGroup();
};

// Owns "/dev/oakcmd": opens it on demand, downloads the firmware, sends and reads command blocks and keeps
// the last contents written of every block (the register sections), so unchanged blocks are never resent.
// A block is a big-endian header word (bit 31 read request, bits 30-24 0x06, 23-8 block number, 7-0 the
// count N of 16-bit data words) followed by N big-endian halfwords.
class IncaCmd : public KX::KLog {
public:
    IncaCmd();
    ~IncaCmd() override = default;
    IncaCmd(const IncaCmd&) = delete;
    IncaCmd& operator=(const IncaCmd&) = delete;

    int open_oakcmd();
    void close_oakcmd();
    int Initialize();
    void Shutdown();
    int WriteCmd(const void* block, int length);
    int ReadCmd(void* buffer, int capacity, int timeout_ms);
    int Reset();
    int Restart();
    // Throws HXL_Exception when the firmware file cannot be read.
    int DownloadFirmware();
    int SetDspValue(uint32_t id, int word, uint32_t mask, uint32_t value, bool shift);
    int ReadRegister(uint32_t id, void* out);
    int WriteRegister(void* block);

    bool is_open() const { return m_fd >= 0; }

    // The firmware file ("inca_dsp.bin" in the working folder) and the pause function (the program's
    // millisecond sleep); tests replace them.
    static inline std::string firmware_file = "inca_dsp.bin";
    static inline int (*pause_ms)(unsigned ms) = nullptr;

    static constexpr int MAX_BLOCK = 514;

    // Sleeps through the pause function, or the program's millisecond sleep when none is set.
    static void pause(unsigned ms);

private:
    bool ensure_open(const char* who);
    int control(unsigned long request, const char* who);

    int m_fd = -1;
    HXL_Mutex m_mutex;
    std::map<uint32_t, std::unique_ptr<uint8_t[]>> m_sections;
};
