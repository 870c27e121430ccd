// The DSP voice channels: codec set-up and the voice packets of the encoder and the decoder.
#include "audio/inca_coder.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/inca_cmd.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/errno_text.h"
#include "sim/dsp_requests.h"
#include "sim/sim_board.h"

IncaCodecDebugGroup::IncaCodecDebugGroup()
    : HXL_Debug_Group("inca_codec", true, HXL_DL_INFO, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

namespace {

constexpr int READ_CAPACITY = 12 + 160;

// Copies n bytes exchanging the two bytes of every 16-bit pair (an odd last byte is copied as it is).
void copy_swapped(uint8_t* to, const uint8_t* from, int n)
{
    int i = 0;
    for (; i + 1 < n; i += 2) {
        to[i] = from[i + 1];
        to[i + 1] = from[i];
    }
    if (i < n)
        to[i] = from[i];
}

}  // namespace

IncaCoder::IncaCoder(IncaCmd* cmd, int ch)
    : IncaMux(3)
    , KX::KLog(HXL_Singleton<IncaCodecDebugGroup>::instance())
    , m_cmd(cmd)
    , m_ch(ch)
    , m_cmdId(ch ? 0x86004104 : 0x86004004)
{
}

int IncaCoder::Initialize()
{
    m_encType = 0;
    m_decType = 0;
    {
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        m_firstRead = true;
    }
    m_firstWrite = true;
    SetEncoderCodecType(3);
    SetEncoderPacketDurationMS(20);
    SetSilenceCompression(false);
    SetDecoderCodecType(3);
    return 0;
}

void IncaCoder::Shutdown()
{
    if (m_fd >= 0)
        dev_close(m_fd);
    m_fd = -1;
}

int IncaCoder::ConnectInputPin(int pin, uint32_t signal)
{
    static const Pin_Field fields[] = {{1, 0x7C00}, {1, 0x3E0}, {1, 0x1F}};
    return connect_pin(m_cmd, m_cmdId, fields, pin, signal);
}

int IncaCoder::SetEncoderCodecType(int type)
{
    KX_DIAG("SetEncoderCodecType: %d, ch=%d", type, m_ch);
    m_encType = type;
    return 0;
}

int IncaCoder::SetDecoderCodecType(int type)
{
    KX_DIAG("SetDecoderCodecType: %d, ch=%d", type, m_ch);
    m_decType = type;
    return 0;
}

int IncaCoder::ActivateEncoder()
{
    KX_DEBG("ActivateEncoder: start");
    m_cmd->SetDspValue(m_cmdId, 1, 0xF0000, 0, true);
    const int r = m_cmd->SetDspValue(m_cmdId, 1, 0xF0000, uint32_t(m_encType), true);
    KX_DIAG("ActivateEncoder: done, %d", r);
    return r;
}

int IncaCoder::StopEncoder()
{
    std::lock_guard<std::mutex> lock(m_encoderMutex);
    m_firstRead = false;
    const int r = m_cmd->SetDspValue(m_cmdId, 1, 0xF0000, 0, true);
    KX_DIAG("StopEncoder: done, %d", r);
    return r;
}

int IncaCoder::ActivateDecoder(bool on)
{
    KX_DEBG("ActivateDecoder: start");
    const int r = m_cmd->SetDspValue(m_cmdId, 1, 0xA1008000, on ? 0xA0008000 : 0x20008000, false);
    KX_DIAG("ActivateDecoder: done, %d", r);
    return r;
}

int IncaCoder::SetEncoderPacketDurationMS(int ms)
{
    KX_DIAG("SetEncoderPacketDurationMS: start, %d", ms);
    if (ms != 10 && ms != 20) {
        Err("SetEncoderPacketDurationMS: illegal packet time: %d", ms);
        return -1;
    }
    m_packetMs = ms;
    const int r = m_cmd->SetDspValue(m_cmdId, 1, 0x700000, ms == 10 ? 1 : 2, true);
    KX_DIAG("SetEncoderPacketDurationMS: done, res=%d", r);
    return r;
}

int IncaCoder::SetSilenceCompression(bool on)
{
    const int r = m_cmd->SetDspValue(m_cmdId, 1, 0x800000, on ? 0x800000 : 0, false);
    KX_DIAG("SetSilenceCompression: done, %d", r);
    return r;
}

void IncaCoder::SetIFG(double dB, bool pcmToDsp)
{
    if (dB > 12.04)
        dB = 12.04;
    const double x = std::pow(10.0, (dB - 12.04) / 20.0) * 32768.0;
    const uint32_t v = x > 0 ? uint32_t(x) : 0;
    KX_DEBG("SetIFG%s: set value to %fdb, reg value [%x]", pcmToDsp ? "PCMToDSP" : "DSPToPCM", dB, v);
    m_cmd->SetDspValue(m_cmdId, 2, pcmToDsp ? 0xFFFF0000 : 0x0000FFFF, v, true);
}

int IncaCoder::MakeHeader(int type, int packetMs, uint32_t timestamp, uint32_t out[3])
{
    if (type < 2 || type > 4) {
        Err("MakeHeader: wrong encoding type: %d", type);
        return -1;
    }
    if (packetMs != 10 && packetMs != 20) {
        Err("MakeHeader: illegal packet time: %d", packetMs);
        return -1;
    }
    out[0] = (type == 4 && packetMs == 10) ? 0x84004000 : 0x84000000;
    out[1] = timestamp;
    out[2] = (packetMs == 10 ? 0x50000000u : 0xA0000000u) | uint32_t(type) << 16;
    return 0;
}

int IncaCoder::ReadAudioPacket(uint8_t* buffer, int maxSize, int timeout_ms)
{
    int expected;
    switch (m_encType) {
    case 0:
        return 0;
    case 2:
    case 3:
    case 4:
        if (m_packetMs != 10 && m_packetMs != 20) {
            Err("ReadAudioPacket: wrong packet size: %d ms", m_packetMs);
            return 0;
        }
        expected = (m_encType == 4 ? 10 : 80) * (m_packetMs / 10);
        break;
    default:
        Err("ReadAudioPacket: CodecType not specified");
        return 0;
    }
    if (maxSize < expected) {
        Err("ReadAudioPacket: maxSize < packetSize (%d < %d)", maxSize, expected);
        return 0;
    }
    uint8_t packet[READ_CAPACITY];
    timeval timeout {0, long(timeout_ms) * 1000};
    const int got = ReadVoiceMailbox(packet, READ_CAPACITY, &timeout);
    if (got < 12)
        return 0;
    const uint32_t word0 = dsp_get_be32(packet);
    const int pad = int(word0 >> 13 & 3);
    const int payload = int(word0 & 0xFF) * 2 - pad - 8;
    // A length field that points past what was delivered is dropped like any other mismatch.
    if (payload != expected || 12 + payload > got)
        return 0;
    if (m_encType == 4)
        copy_swapped(buffer, packet + 12, payload);
    else
        memcpy(buffer, packet + 12, size_t(payload));
    return payload;
}

int IncaCoder::WriteAudioPacket(const uint8_t* data, int size)
{
    int packetMs = 20;
    int pad = 0;
    switch (m_decType) {
    case 0:
        return 0;
    case 2:
    case 3:
        if (size == -1)
            return 0;
        if (size == 80) {
            packetMs = 10;
        } else if (size != 0 && size != 160) {
            Err("WriteAudioPacket: wrong packet size=%d, decoder=%d", size, m_decType);
            return 0;
        }
        break;
    case 4:
        if (size == 2 || size == 10) {
            pad = 2;
        } else if (size != 4 && size != 12 && size != 20) {
            KX_DIAG("WriteAudioPacket: wrong packet size: %d, decodec=%d", size, m_decType);
            size = 0;
        }
        break;
    default:
        Err("WriteAudioPacket: CodecType not specified.");
        return 0;
    }
    const int total = (size + 14) & ~3;
    HXL_ASSERT(total < 1024);
    uint32_t header[3];
    MakeHeader(m_decType, packetMs, 0, header);
    header[1] = m_timestamp;
    m_timestamp += header[2] >> 24;
    header[0] |= uint32_t((size + pad) >> 1) + 4;
    header[0] |= uint32_t(pad) << 13;
    uint8_t packet[1024] = {};
    for (int i = 0; i < 3; ++i)
        dsp_put_be32(packet + 4 * i, header[i]);
    if (size > 0) {
        if (m_decType == 4)
            copy_swapped(packet + 12, data, size);
        else
            memcpy(packet + 12, data, size_t(size));
    }
    timeval timeout {0, 5000};
    if (WriteVoiceMailbox(packet, total, &timeout) < 0) {
        Err("WriteAudioPacket: error writing voice device");
        return 0;
    }
    return size;
}

void IncaCoder::open_device(const char* who)
{
    if (m_fd >= 0)
        return;
    char path[32];
    snprintf(path, sizeof path, "/dev/oakvoice%d", m_ch);
    const int fd = dev_open(path, O_RDONLY);
    if (fd < 0) {
        const int err = errno;
        Err("%s: open(%s) failed, errno=%d(%s)", who, path, err, errno_text(err));
        throw HXL_Exception("Cannot open device %s, '%s'", path, errno_text(err));
    }
    m_fd = fd;
}

int IncaCoder::VoiceFd()
{
    try {
        open_device("VoiceFd");
    } catch (const HXL_Exception&) {
        return -1;
    }
    return m_fd;
}

int IncaCoder::ReadVoiceMailbox(void* buffer, int capacity, timeval* timeout)
{
    open_device("ReadVoiceMailbox");
    {
        std::lock_guard<std::mutex> lock(m_encoderMutex);
        if (m_firstRead) {
            KX_INFO("*********************************************first time Read");
            m_firstRead = false;
            ActivateEncoder();
        }
    }
    const int r = dev_select(m_fd, true, timeout);
    if (r < 0) {
        const int err = errno;
        Err("ReadVoiceMailbox: select(/dev/oakvoice%d) failed, err=%d(%s)", m_ch, err, errno_text(err));
        return -1;
    }
    if (r == 0 || capacity <= 0)
        return 0;
    dsp_req::Transfer t {nullptr, buffer, 0, uint32_t(capacity), 1};
    if (dev_ioctl(m_fd, dsp_req::READ, &t) < 0) {
        const int err = errno;
        Err("ReadVoiceMailbox timeout");
        fprintf(stderr, "readVoiceMailbox, ioctl: %s\n", errno_text(err));
        return -1;
    }
    return int(t.read_length);
}

int IncaCoder::WriteVoiceMailbox(const void* buffer, int length, timeval* timeout)
{
    open_device("WriteVoiceMailbox");
    const int r = dev_select(m_fd, false, timeout);
    if (r < 0) {
        const int err = errno;
        Err("WriteVoiceMailbox: select(/dev/oakvoice%d) failed, errno = %d(%s)", m_ch, err, errno_text(err));
        return -1;
    }
    if (r == 0) {
        Err("WriteVoiceMailbox: timeout");
        return -1;
    }
    dsp_req::Transfer t {buffer, nullptr, uint32_t(length < 0 ? 0 : length), 0, 0};
    if (dev_ioctl(m_fd, dsp_req::WRITE_VOICE, &t) < 0) {
        const int err = errno;
        Err("WriteVoiceMailbox: write(/dev/oakvoice%d) failed, err=%d(%s)", m_ch, err, errno_text(err));
        return -1;
    }
    if (m_firstWrite) {
        KX_INFO("*********************************************first time Write");
        m_firstWrite = false;
        ActivateDecoder(true);
    }
    return 0;
}
