// The audio packet pump: packet slots per voice channel, the paced thread body, codec settings, test hooks.
#include "board/taudio.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "board/board_ports.h"
#include "board/rt_priority.h"
#include "hxl/hxl_object_manager.h"

namespace {

// A DSP that delivers nothing and takes everything, until the audio subsystem installs the real one.
class NoDsp : public TAudioDsp {
public:
    int ReadAudioPacket(int, uint8_t*, int, int) override { return 0; }
    int WriteAudioPacket(int, const uint8_t*, int length) override { return length; }
    int VoiceFd(int) override { return -1; }
    int SetEncoderCodecType(int, int) override { return 0; }
    int ActivateEncoder(int) override { return 0; }
    int SetDecoderCodecType(int, int) override { return 0; }
    int GetEncoderCodecType(int) override { return 0; }
    int GetDecoderCodecType(int) override { return 0; }
    int SetEncoderPacketDurationMS(int, int) override { return 0; }
    int SetSilenceCompression(int, bool) override { return 0; }
    bool mic_on(int) override { return false; }
    bool GetPathState(int) override { return false; }
    void ulaw_to_alaw(uint8_t*, int) override { }
    void alaw_to_ulaw(uint8_t*, int) override { }
    void ProcessFrame() override { }
    bool IsIdle() override { return true; }
};
NoDsp no_dsp;
TAudioDiag no_diag;
std::atomic<TAudioDsp*> dsp_port {&no_dsp};
std::atomic<TAudioDiag*> diag_port {&no_diag};

TAudioDsp* dsp() { return dsp_port.load(); }

TAudioDiag* diag() { return diag_port.load(); }

// Bytes 4..159 of a mark block: the text "This is a test" with its terminating zero, repeated.
struct MarkPattern {
    uint8_t bytes[160] = {};
    MarkPattern()
    {
        static const char text[15] = "This is a test";
        for (int k = 4; k < 160; ++k)
            bytes[k] = uint8_t(text[k % 15]);
    }
};
const MarkPattern mark_pattern;

long elapsed_us(const timeval& a, const timeval& b)
{
    return (b.tv_sec - a.tv_sec) * 1000000L + (b.tv_usec - a.tv_usec);
}

}  // namespace

TAudio::TAudio()
    : HXL_Thread("audio")
    , KX::KLog(HXL_Singleton<AudioDebugGroup>::instance())
{
}

TAudio::~TAudio() { Stop(); }

TAudio* TAudio::instance() { return HXL_Singleton<TAudio>::instance(); }

void TAudio::install(TAudioDsp* port) { dsp_port.store(port ? port : &no_dsp); }

void TAudio::install(TAudioDiag* port) { diag_port.store(port ? port : &no_diag); }

void TAudio::Start()
{
    if (started_)
        return;
    start();
    started_ = true;
}

void TAudio::Stop()
{
    if (!started_)
        return;
    stop_and_join();
    started_ = false;
}

int TAudio::payload_to_coder_type(int payload)
{
    switch (payload) {
    case 0:
    case -1:
        return 3;
    case 8:
        return 2;
    case 18:
        return 4;
    default:
        return -1;
    }
}

int TAudio::coder_type_to_payload(int type)
{
    switch (type) {
    case 3:
        return 0;
    case 2:
        return 8;
    case 4:
        return 18;
    default:
        return -1;
    }
}

void TAudio::MakeMark(int id, uint8_t* block)
{
    memcpy(block, mark_pattern.bytes, 160);
    const uint32_t v = uint32_t(id);
    block[0] = uint8_t(v >> 24);
    block[1] = uint8_t(v >> 16);
    block[2] = uint8_t(v >> 8);
    block[3] = uint8_t(v);
}

int TAudio::SetEncoder(int channel, int type)
{
    stopped_[channel & 1] = false;
    dsp()->SetEncoderCodecType(channel, type);
    return dsp()->ActivateEncoder(channel);
}

void TAudio::SetFrameClock(bool running, bool second_channel)
{
    KX_DIAG("Audio: frame clock %s%s", running ? "on" : "off", running && !second_channel ? " (channel 0 only)" : "");
    for (int ch = 0; ch < 2; ++ch) {
        if (!running || (ch == 1 && !second_channel)) {
            stopped_[ch] = true;
            dsp()->StopEncoder(ch);
            continue;
        }
        stopped_[ch] = false;
        if (dsp()->GetEncoderCodecType(ch) == 0)
            dsp()->SetEncoderCodecType(ch, 3);
        dsp()->ActivateEncoder(ch);
    }
}

int TAudio::SetDecoder(int channel, int type) { return dsp()->SetDecoderCodecType(channel, type); }

int TAudio::GetEncoderType(int channel) { return dsp()->GetEncoderCodecType(channel); }

int TAudio::GetDecoderType(int channel) { return dsp()->GetDecoderCodecType(channel); }

int TAudio::SetPacketTime(int channel, int ms) { return dsp()->SetEncoderPacketDurationMS(channel, ms); }

int TAudio::SetSilenceCompression(int channel, bool on) { return dsp()->SetSilenceCompression(channel, on); }

bool TAudio::Receive(int timeout_ms)
{
    bool got0 = false;
    for (int ch = 0; ch < 2; ++ch) {
        TAudioChannel& c = channel_[ch];
        int len;
        if (ch == 1 && stopped_[1]) {
            // A channel the frame clock stopped is not read: what it left from before the stop is stale,
            // and it is dropped when the channel runs again.
            second_stopped_ = true;
            continue;
        } else if (ch == 1 && second_stopped_) {
            // Running again: what waited from before the stop is stale; only the newest packet counts.
            second_stopped_ = false;
            c.ready_ = false;
            c.overflow_ = 0;
            int n;
            len = 0;
            while ((n = dsp()->ReadAudioPacket(ch, c.buf_[c.wr_], 160, 0)) > 0)
                len = n;
        } else {
            len = dsp()->ReadAudioPacket(ch, c.buf_[c.wr_], 160, ch == 0 ? timeout_ms : 0);
        }
        if (len <= 0)
            continue;
        if (ch == 0)
            got0 = true;
        c.len_[c.wr_] = len;
        const uint8_t* p = c.buf_[c.wr_];
        KX_DEBG("Audio: ch:%d Rx %x %x %x %x %x %x %x %x", ch, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
        if (diag()->LogEnabled() && !dsp()->IsIdle() && ch == diag()->ToneChannel())
            diag()->LogEncoderOutput(p, len);
        if (c.ready_) {
            if (c.overflow_ == 0) {
                c.overflow_ = 1;
            } else {
                Warn("Audio: Rx Overflow, channel=%d, size=%d", ch, len);
                c.overflow_ = 0;
            }
        }
        c.ready_ = true;
        c.rd_ = c.wr_;
        c.wr_ = 1 - c.wr_;
    }
    return got0;
}

int TAudio::Read(uint8_t* buffer, uint8_t* header, int channel)
{
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        if (test_packets_ != 0) {
            next_test_packet(buffer);
            if (dsp()->mic_on(4) && dsp()->GetPathState(channel == 0 ? 0 : 1)) {
                if (GetEncoderType(channel) == 2)
                    dsp()->ulaw_to_alaw(buffer, 160);
                return 160;
            }
        }
    }
    if (header) {
        memset(header, 0, 12);
        header[1] = uint8_t(coder_type_to_payload(GetEncoderType(channel)) & 0x7F);
    }
    TAudioChannel& c = channel_[channel & 1];
    if (!c.ready_) {
        if (!stopped_[channel & 1])
            Warn("Audio: Read Underrun, channel=%d", channel);
        return 0;
    }
    const int len = c.len_[c.rd_];
    memcpy(buffer, c.buf_[c.rd_], size_t(len));
    if (c.overflow_)
        c.wr_ = 1 - c.wr_;
    else
        c.ready_ = false;
    c.overflow_ = 0;
    return len;
}

bool TAudio::Write(const uint8_t* buffer, int length, const uint8_t* header, int channel)
{
    if (length == 0) {
        dsp()->WriteAudioPacket(channel, buffer, 0);
        return true;
    }
    const int decoder = GetDecoderType(channel);
    if (board_ports::utm_link_active() && length >= 160 && dsp()->GetPathState(channel == 0 ? 2 : 3)) {
        if (decoder == 2) {
            uint8_t converted[160];
            memcpy(converted, buffer, 160);
            dsp()->alaw_to_ulaw(converted, 160);
            analyse(converted, channel);
        } else {
            analyse(buffer, channel);
        }
    }
    if (header && payload_to_coder_type(header[1] & 0x7F) != decoder) {
        Warn("TAudio::Write: payload mismatch: ch=%d, current=%d expected=%d", channel, header[1] & 0x7F,
            coder_type_to_payload(decoder));
        return false;
    }
    if (diag()->LogEnabled() && !dsp()->IsIdle() && channel == diag()->ToneChannel())
        diag()->LogDecoderInput(buffer, length);
    dsp()->WriteAudioPacket(channel, buffer, length);
    return true;
}

void TAudio::SendTestTone(int tone, int packets)
{
    if (board_ports::utm_link_active())
        board_ports::UTLog(76, "%d(%d)", tone, packets);
    HXL_Guard<HXL_Mutex> guard(mutex_);
    diag()->Select(tone);
    mark_id_ = 0;
    test_packets_ = packets;
}

void TAudio::SendMark(int id, int packets)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    mark_id_ = id;
    test_packets_ = packets;
}

void TAudio::next_test_packet(uint8_t* buffer)
{
    --test_packets_;
    if (test_packets_ == 0 && mark_id_ != 0) {
        MakeMark(mark_id_, buffer);
        return;
    }
    diag()->Generate(buffer);
    if (test_packets_ == 0 && board_ports::utm_link_active())
        board_ports::UTLog(76, "0");
}

void TAudio::analyse(const uint8_t* data, int channel)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (memcmp(data + 4, mark_pattern.bytes + 4, 156) == 0) {
        const int32_t id =
            int32_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
        std::fprintf(stderr, "Received mark block ID = %d\n", id);
        if (board_ports::utm_link_active())
            board_ports::UTLog(36, "Id(%d)", id);
    }
    diag()->Measure(data);
    const int mode = diag()->ToneMode();
    if (mode == 0) {
        last_tone_[channel & 1] = 0;
        return;
    }
    diag()->Feed(data);
    const int tone = diag()->Detect(mode == 2);
    if (tone != last_tone_[channel & 1]) {
        if (board_ports::utm_link_active())
            board_ports::UTLog(68, "%d", tone);
        std::fprintf(stderr, "Received test tone: %d\n", tone);
        last_tone_[channel & 1] = tone;
    }
}

namespace {
// The places of the pump's wait.
constexpr unsigned kWakePlace = 0, kClientPlace = 1, kVoicePlace = 2;
constexpr int64_t placed(unsigned place) { return int64_t(1) << place; }
}  // namespace

bool TAudio::wait_for_packet()
{
    TAudioDiag* log = diag();
    const int fd = dsp()->VoiceFd(0);
    // An audio log client is served as soon as it comes, also while no packet flows.
    waits_.Watch(kWakePlace, wake_fd());
    waits_.Watch(kClientPlace, log->ClientFd());
    waits_.Watch(kVoicePlace, fd);
    // Without a voice descriptor the channel is read on its 20 ms period.
    const int64_t ready = waits_.Wait(fd >= 0 ? -1 : 20);
    if (ready > 0 && (ready & placed(kWakePlace))) {
        uint8_t drain[16];
        while (::read(wake_fd(), drain, sizeof drain) > 0) { }
        return false;
    }
    if (ready > 0 && (ready & placed(kClientPlace))) {
        log->PollClient();
        return fd < 0 || (ready & placed(kVoicePlace));
    }
    return true;
}

int TAudio::Pass()
{
    // One frame is played and sent for every packet the DSP delivered: a pass that comes late (the
    // thread was held up) catches up frame by frame, so the stream keeps the DSP's sample clock
    // instead of losing the frames that waited.
    int n = 0;
    for (int timeout = 5;; timeout = 0) {
        timeval t0, t1;
        gettimeofday(&t0, nullptr);
        const bool got = Receive(timeout);
        gettimeofday(&t1, nullptr);
        long elapsed = elapsed_us(t0, t1);
        if (elapsed > 30 * 1000)
            Warn("Long Sleep %ld.%ld", elapsed / 1000, elapsed % 1000);
        if (!got)
            break;
        ++n;
        gettimeofday(&t0, nullptr);
        dsp()->ProcessFrame();
        gettimeofday(&t1, nullptr);
        elapsed = elapsed_us(t0, t1);
        if (elapsed > 15000)
            Warn("Long SYNC %ld.%ld", elapsed / 1000, elapsed % 1000);
    }
    if (n > 1)
        Warn("Multiple READ %d", n);
    return n;
}

void TAudio::execute()
{
    KX_INFO("AUDIO started");
    const int priority = vrt_priority(46);
    set_priority(priority);
    KX_INFO("AUDIO priority = %d", priority);
    if (get_priority() != priority)
        Warn("AUDIO: real-time priority %d not granted, running at normal priority", priority);
    KX_INFO("AUDIO Logging: %s", diag()->LogEnabled() ? "enabled" : "disabled");
    // A client waiting behind a served one is taken as soon as that one leaves, packets or not.
    diag()->SetClientWake([this] { wake(); });
    while (!stop_requested()) {
        try {
            diag()->PollClient();
            if (!wait_for_packet())
                continue;
            if (Pass() == 0) {
                // Readable but nothing usable came: wait out the frame period before looking again.
                pollfd wake = {wake_fd(), POLLIN, 0};
                poll(&wake, 1, 20);
            }
        } catch (...) {
            Err("AUDIO: a frame failed");
        }
    }
    diag()->SetClientWake(nullptr);
    KX_INFO("AUDIO stopped");
}
