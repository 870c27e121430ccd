// A DSP voice channel: encoder and decoder set-up through the command channel, voice packets through "/dev/oakvoiceN".
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <mutex>

#include "audio/inca_mux.h"
#include "hxl/hxl_debug_group.h"
#include "runtime/log.h"

// "inca_codec": enabled, maximum level 2, format flags 35.
class IncaCodecDebugGroup : public HXL_Debug_Group {
public:
    IncaCodecDebugGroup();
};

// One of the DSP's two voice channels. Codec types: 0 none, 2 G.711 A-law, 3 G.711 u-law, 4 G.729. A voice
// packet is a 12-byte header of three big-endian words, the payload and 0 to 3 pad bytes. The encoder starts
// on the first read and the decoder on the first successful write after construction or Initialize.
class IncaCoder : public IncaMux, public KX::KLog {
public:
    IncaCoder(IncaCmd* cmd, int ch);

    int Initialize();
    void Shutdown();
    int ConnectInputPin(int pin, uint32_t signal) override;
    int SetEncoderCodecType(int type);
    int SetDecoderCodecType(int type);
    int GetEncoderCodecType() const { return m_encType; }
    int GetDecoderCodecType() const { return m_decType; }
    int ActivateEncoder();
    // Stops the encoder (codec type 0 on the DSP), keeping the stored type for the next ActivateEncoder. The
    // channel's first read, when it is still to come, no longer starts the encoder: a stop from one thread is
    // not undone by a first read on another that began before it.
    int StopEncoder();
    int ActivateDecoder(bool on);
    int SetEncoderPacketDurationMS(int ms);
    int SetSilenceCompression(bool on);
    void SetIFG(double dB, bool pcmToDsp);
    int MakeHeader(int type, int packetMs, uint32_t timestamp, uint32_t out[3]);
    // The payload length of one encoded frame, or 0 when there is none.
    int ReadAudioPacket(uint8_t* buffer, int maxSize, int timeout_ms);
    // The payload length written to the decoder, or 0.
    int WriteAudioPacket(const uint8_t* data, int size);
    int ReadVoiceMailbox(void* buffer, int capacity, timeval* timeout);
    int WriteVoiceMailbox(const void* buffer, int length, timeval* timeout);

    int channel() const { return m_ch; }
    // The voice device's descriptor, readable while an encoded packet waits (opened when closed); -1 when
    // it cannot be opened.
    int VoiceFd();

private:
    // Opens the voice device when it is closed; throws HXL_Exception when it cannot.
    void open_device(const char* who);

    IncaCmd* m_cmd;
    int m_ch;
    int m_encType = 0;
    int m_packetMs = 20;
    int m_decType = 0;
    int m_fd = -1;
    uint32_t m_timestamp = 0;
    uint32_t m_cmdId;
    std::mutex m_encoderMutex;  // the first read's start of the encoder against StopEncoder
    bool m_firstRead = true;  // under m_encoderMutex
    bool m_firstWrite = true;
};
