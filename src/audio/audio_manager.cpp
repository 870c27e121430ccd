// The audio manager: connection operations, paging rule, frame cycle, calibration, volumes and tone settings.
#include "audio/audio_manager.h"

#include <errno.h>
#include <time.h>

#include <exception>

#include "audio/audio_debug.h"
#include "audio/codec_descriptor.h"
#include "audio/qel_audio_manager.h"
#include "audio/tone_generator.h"
#include "audio/wav_file.h"
#include "audio/wav_recorder.h"
#include "board/board_ports.h"
#include "board/hardware.h"
#include "config/kx_config_manager.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"

namespace {

// The u-law code of zero, written to a destination that has no source.
struct SilenceFrame {
    uint8_t bytes[AUDIO_FRAME_BYTES];
    SilenceFrame()
    {
        for (uint8_t& b : bytes)
            b = 0xFF;
    }
};
const SilenceFrame silence;

ToneGenerator* tones() { return HXL_Singleton<ToneGenerator>::instance(); }

// The board's hardware object, when nothing else was installed.
class BoardHardware : public AudioHardwarePort {
public:
    void CodecSelect(int codec) override { TAbstractHardware::instance()->CodecSelect(codec); }
    void CodecVolume(int codec, int volume) override { TAbstractHardware::instance()->CodecVolume(codec, volume); }
    int GetCodec() override { return TAbstractHardware::instance()->GetCodec(); }
    void SetMicOn(bool on) override { TAbstractHardware::instance()->SetMicOn(on); }
};
BoardHardware board_hardware;
// Not owned: an installed port must outlive its use. It is atomic because it may be replaced while
// another thread looks it up.
std::atomic<AudioHardwarePort*> hardware_port {nullptr};

// The monotonic clock does not jump when the wall clock is set, so deadlines built on it hold. 5 s
// and 250000000 ns give 5250. Seconds are widened before the multiplication so that it cannot
// overflow a 32-bit time_t.
int64_t monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void install_audio_hardware(AudioHardwarePort* port) { hardware_port.store(port); }

AudioHardwarePort* audio_hardware()
{
    AudioHardwarePort* p = hardware_port.load();
    return p ? p : &board_hardware;
}

unsigned AudioManager::calibrate_wait_ms = 1000;
unsigned AudioManager::calibrate_settle_ms = 1500;

AudioManager* AudioManager::instance() { return HXL_Singleton<QelAudioManager>::instance(); }

AudioManager::AudioManager()
    : KX::KLog(HXL_Singleton<AmDebugGroup>::instance())
{
    // Each port's number equals its place in the array, which lets the rest of the class use one
    // number for both. The manager is still under construction here, so a virtual call on it from
    // AudioPort's constructor would not reach the derived class.
    for (int i = 0; i < AP_TOTAL; ++i) {
        ports_[i] = new AudioPort(this);
        ports_[i]->port = i;
    }
}

AudioManager::~AudioManager()
{
    for (int i = AP_TOTAL - 1; i >= 0; --i)
        delete ports_[i];
}

AudioManager::ChangeLock::ChangeLock(AudioManager* manager)
    : manager_(manager)
{
    // The monitor comes first, so that the change level is opened and closed only with it held.
    manager_->lock();
    manager_->begin_change();
}

AudioManager::ChangeLock::~ChangeLock()
{
    const bool wake = manager_->end_change();
    manager_->unlock();
    // Woken after the lock is given up, so that the switching thread does not wake into a held lock, and
    // only when it has a switch to do (or is to end): most changes leave the codecs as they were. Within an
    // event of a thread that batches its wakes, once for the whole event, after it has let go of its locks:
    // the switching thread runs before the others and would otherwise cut into the event after each change.
    if (wake && !KX::WakeBatch::Defer(*manager_))
        manager_->notify_all();
}

bool AudioManager::valid(int type, int index, const char* operation)
{
    if (ValidPortPair(type, index))
        return true;
    Warn("AudioManager::%s: no port of type %d index %d", operation, type, index);
    return false;
}

// Makes one port the source of another. A destination must lie below AP_TONE, because tones and
// digits can only be sources; such a request returns without a change. DiscSrc takes a second
// ChangeLock inside this one, so the monitor has to allow its owner to lock it again.
void AudioManager::Connect(int st, int si, int dt, int di)
{
    if (!valid(st, si, "Connect") || !valid(dt, di, "Connect") || PortIndex(dt, di) >= AP_TONE)
        return;
    ChangeLock guard(this);
    const int d = PortIndex(dt, di);
    const int s = PortIndex(st, si);
    KX_DIAG("AudioManager::Connect Src:<%s> Dst <%s>", PortDescription(s, si).c_str(), PortDescription(d, di).c_str());
    // A page keeps the analog port until it ends. The new connection is parked as the saved
    // source, and the page plays on undisturbed.
    if (paging() && d == AP_ANALOG) {
        ports_[AP_ANALOG]->SetSaved(s, si);
        return;
    }
    // A real port is first taken off the destination it feeds now. Tones are exempt, since their
    // frames are generated separately for each destination and can feed several at once.
    if (st < AP_TONE)
        DiscSrc(st, si);
    ports_[d]->SetSource(s, si);
}

void AudioManager::DiscDst(int t, int i)
{
    if (!valid(t, i, "DiscDst") || PortIndex(t, i) >= AP_TONE)
        return;
    ChangeLock guard(this);
    const int d = PortIndex(t, i);
    KX_DIAG("AudioManager::DiscDst <%s> from <%s>", ports_[d]->Description().c_str(),
        ports_[d]->SourceDescription().c_str());
    // During a page only the parked connection is dropped; the page itself stays connected.
    if (d == AP_ANALOG && paging())
        ports_[AP_ANALOG]->ClearSaved();
    else
        ports_[d]->Disconnect();
}

void AudioManager::DiscSrc(int t, int i)
{
    if (!valid(t, i, "DiscSrc"))
        return;
    ChangeLock guard(this);
    // A tone may feed several destinations, so naming it as the source does not single out a
    // connection to end. DiscDst ends one by its destination.
    if (t >= AP_TONE) {
        Warn("AudioManager::DiscSrc Can not disc Src port <%s>", PortDescription(PortIndex(t, i), i).c_str());
        return;
    }
    const int s = PortIndex(t, i);
    for (int p = 0; p < AP_TONE; ++p) {
        AudioPort& port = *ports_[p];
        // The saved source is compared as well, so that a connection parked behind a page can also
        // be ended. In that case only the saved entry is cleared below, while ending the page
        // source itself goes through EndPaging.
        if (port.Source() != s && port.Saved() != s)
            continue;
        KX_DIAG("AudioManager::DiscSrc <%s> from <%s>", PortDescription(s, i).c_str(), port.Description().c_str());
        if (s == AP_RTP_PAGE)
            port.EndPaging();
        else if (paging() && p == AP_ANALOG)
            port.ClearSaved();
        else
            port.Disconnect();
        return;
    }
}

// Finds the destination that the old source feeds and gives it the new one, for time_ms if that is
// not zero. The old source must be a real port, as a tone would not identify one destination.
void AudioManager::ReplaceSrc(int ot, int oi, int nt, int ni, int time_ms)
{
    if (!valid(ot, oi, "ReplaceSrc") || !valid(nt, ni, "ReplaceSrc"))
        return;
    ChangeLock guard(this);
    if (ot >= AP_TONE) {
        Warn("AudioManager::ReplaceSrc Can not replace Src port. Src=%d; Id=%d", ot, oi);
        return;
    }
    // Timed replacements are refused during a page for every destination, not just the analog
    // port. A time of zero is let through.
    if (paging() && time_ms != 0) {
        Warn("Ignore ReplaceSrc command: paging is active.");
        return;
    }
    const int o = PortIndex(ot, oi);
    const int n = PortIndex(nt, ni);
    if (nt < AP_TONE)
        DiscSrc(nt, ni);
    for (int p = 0; p < AP_TONE; ++p) {
        AudioPort& port = *ports_[p];
        if (port.Source() != o)
            continue;
        KX_DIAG("AudioManager::ReplaceSrc <%s> to <%s> for dst <%s>", PortDescription(o, oi).c_str(),
            PortDescription(n, ni).c_str(), port.Description().c_str());
        if (paging() && p == AP_ANALOG)
            port.SetSaved(n, ni);
        else
            play_timed(p, n, ni, time_ms);
        return;
    }
    Warn("AudioManager::ReplaceSrc: OldSrcNot Found <%s>", PortDescription(o, oi).c_str());
}

// Works like ReplaceSrc but names the destination directly, so it needs no search and also serves
// a destination that has no source yet.
void AudioManager::ReplaceSrcByDst(int dt, int di, int nt, int ni, int time_ms)
{
    if (!valid(dt, di, "ReplaceSrcByDst") || !valid(nt, ni, "ReplaceSrcByDst") || PortIndex(dt, di) >= AP_TONE)
        return;
    ChangeLock guard(this);
    const int d = PortIndex(dt, di);
    const int n = PortIndex(nt, ni);
    KX_DIAG("AudioManager::ReplaceSrcByDst <%s>, <%s> to <%s>", ports_[d]->Description().c_str(),
        ports_[d]->SourceDescription().c_str(), PortDescription(n, ni).c_str());
    if (paging() && time_ms != 0) {
        Warn("Ignore ReplaceSrcByDst command: paging is active.");
        return;
    }
    if (nt < AP_TONE)
        DiscSrc(nt, ni);
    if (paging() && d == AP_ANALOG)
        ports_[AP_ANALOG]->SetSaved(n, ni);
    else
        play_timed(d, n, ni, time_ms);
}

void AudioManager::PlayOnce(int dt, int di, int tone)
{
    if (!valid(dt, di, "PlayOnce") || PortIndex(dt, di) >= AP_TONE)
        return;
    ChangeLock guard(this);
    if (paging()) {
        Warn("Ignore PlayToneOnce command: paging is active.");
        return;
    }
    const int d = PortIndex(dt, di);
    const int time_ms = tones()->GetToneDuration(tone);
    // The tone's own length becomes the replacement time. Zero means there is no length to play
    // for, and the present source is left as it is.
    if (time_ms == 0) {
        KX_DIAG("AudioManager::PlayOnce:<%s>, <%s> time=%d (ignored)", ports_[d]->Description().c_str(),
            PortDescription(AP_TONE, tone).c_str(), time_ms);
        return;
    }
    KX_DIAG("AudioManager::PlayOnce:<%s>, <%s> time=%d", ports_[d]->Description().c_str(),
        PortDescription(AP_TONE, tone).c_str(), time_ms);
    play_timed(d, AP_TONE, tone, time_ms);
}

// Call with a ChangeLock held. The deadline is armed with the number the port gave this
// replacement, and only if time remains; that number lets EndTimed recognise the replacement
// later.
void AudioManager::play_timed(int p, int src, int arg, int time_ms)
{
    AudioPort& port = *ports_[p];
    port.PlayTimed(src, arg, time_ms);
    if (port.Remaining() > 0)
        arm_timed_end(p, port.TimedNumber(), port.Remaining());
}

// Both the frame countdown and the armed deadline can end a replacement, so a deadline may arrive
// late. If replacement 5 has already ended and 6 is running, the call for 5 finds a different
// number and leaves 6 alone.
void AudioManager::EndTimed(int p, uint32_t number)
{
    if (p < 0 || p >= AP_TONE)
        return;
    ChangeLock guard(this);
    AudioPort& port = *ports_[p];
    if (port.Remaining() == 0 || port.TimedNumber() != number)
        return;
    KX_DIAG("AudioManager::EndTimed <%s> at its deadline", port.Description().c_str());
    port.EndTimed();
}

// Looks at the port as a destination only; a port that merely feeds another one is not connected
// in this sense.
bool AudioManager::IsConnected(int type, int index)
{
    if (!valid(type, index, "IsConnected"))
        return false;
    KX::MonitorLock lock(*this);
    return ports_[PortIndex(type, index)]->Source() != AP_IDLE;
}

// Compares the live source. During a page the analog port's source is the page, so a connection
// parked behind it answers false.
bool AudioManager::IsConnectedTo(int st, int si, int dt, int di)
{
    if (!valid(st, si, "IsConnectedTo") || !valid(dt, di, "IsConnectedTo"))
        return false;
    KX::MonitorLock lock(*this);
    return ports_[PortIndex(dt, di)]->Source() == PortIndex(st, si);
}

bool AudioManager::IsPagingActive() const { return paging(); }

// Digits have source numbers of their own, so AP_DTMF and AP_PSEUDO_DTMF do not count as a tone
// here.
bool AudioManager::IsTonePlaying() const { return ports_[AP_ANALOG]->Source() == AP_TONE; }

bool AudioManager::IsIdle() const
{
    for (int p = 0; p < AP_TONE; ++p)
        if (ports_[p]->Source() != AP_IDLE)
            return false;
    return true;
}

// Asks whether any port takes its audio from the analog port. What is being played to the analog
// port makes no difference.
bool AudioManager::IsAnalogFree()
{
    KX::MonitorLock lock(*this);
    for (int p = 0; p < AP_TONE; ++p)
        if (ports_[p]->Source() == AP_ANALOG)
            return false;
    return true;
}

AudioConnection AudioManager::GetConnection(int number)
{
    HXL_ASSERT(number >= 0 && number < AP_TOTAL);
    return ports_[number]->Current();
}

audio_format_t AudioManager::GetPortFormat(int number)
{
    HXL_ASSERT(number >= 0 && number < AP_TOTAL);
    audio_format_t format;
    ports_[number]->GetFormat(&format, number);
    return format;
}

// Maps the selected codec to its bit in aec_: codec 0 handset, bit 4; codec 1 headset, bit 2;
// codec 2 speaker, bit 1. With aec_ at 5, codecs 0 and 2 answer true and codec 1 false.
bool AudioManager::IsAecOn()
{
    switch (audio_hardware()->GetCodec()) {
    case 0:
        return (aec_ & 4) != 0;
    case 1:
        return (aec_ & 2) != 0;
    case 2:
        return (aec_ & 1) != 0;
    default:
        return false;
    }
}

// Changes its own bit and keeps the other two: switching the speaker off turns 5 into 4, so the
// handset setting survives.
void AudioManager::SetAecSpeaker(bool on)
{
    aec_ = on ? aec_ | 1 : aec_ & ~1;
    KX_INFO("AEC for Speaker is %s", on ? "On" : "Off");
}

void AudioManager::SetAecHeadset(bool on)
{
    aec_ = on ? aec_ | 2 : aec_ & ~2;
    KX_INFO("AEC for Headset is %s", on ? "On" : "Off");
}

void AudioManager::SetAecHandset(bool on)
{
    aec_ = on ? aec_ | 4 : aec_ & ~4;
    KX_INFO("AEC for Handset is %s\n", on ? "On" : "Off");
}

void AudioManager::SetCountry(int country) { tones()->SetCountry(country); }

bool AudioManager::SetRingType(int ring, int type, const unsigned char* data, int size)
{
    return tones()->SetRingType(ring, type, data, size);
}

bool AudioManager::SetSecondCallTone(int type, const unsigned char* data, int size)
{
    return tones()->SetSecondCallTone(type, data, size);
}

int AudioManager::SetClick(int type) { return tones()->SetClick(type); }

int AudioManager::SetHoldTone(int type) { return tones()->SetHoldTone(type); }

void AudioManager::GetTone(int index, ToneList& record) { tones()->GetToneRecord(index, record); }

void AudioManager::SetTone(int index, const ToneList& record) { tones()->SetToneRecord(index, record); }

// Building the reader is the whole test: it throws on data it cannot take, and the object is then
// discarded. The error is logged and not passed on.
bool AudioManager::CheckFormat(const unsigned char* data, int size)
{
    try {
        WavFile reader(data, size);
        return true;
    } catch (const std::exception& e) {
        Err("CheckFormat: %s", e.what());
    }
    return false;
}

int AudioManager::GetSpecialDialToneLength() { return tones()->GetSpecialDialToneLength(); }

int AudioManager::Initialize()
{
    KX_INFO("AudioManager Initialize()");
    init_codec_descriptors();
    // Cleared first, so the result does not depend on earlier settings: aec_ ends at 1, speaker
    // on, headset and handset off.
    aec_ = 0;
    SetAecSpeaker(true);
    SetAecHeadset(false);
    calibrated_ = 0;
    restore_volumes_ = 0;
    return 0;
}

void AudioManager::notify_connect(int, int, int, int, int, int) { }

void AudioManager::notify_payload_change(int, int) { }

// The base class gives every pair the same nonzero codec. In an override, 0 tells WritePort to
// pass no audio for the pair.
int AudioManager::GetConnectionCodec(int, int) { return 3; }

// Runs one frame, and the order is what carries audio across it. The outside ports are read first,
// so the mixers are written with this frame's input; those two are read after that, so their mix
// can leave by RTP in the same call. AP_MIXER_ANALOG is read before it is written, so what it is
// given now can come out in the next call at the earliest. The paging port is read but not
// written.
void AudioManager::Sync()
{
    ReadPort(AP_ANALOG);
    ReadPort(AP_MEM);
    ReadPort(AP_RTP0);
    ReadPort(AP_RTP1);
    ReadPort(AP_RTP_PAGE);
    WritePort(AP_MIXER0);
    WritePort(AP_MIXER1);
    ReadPort(AP_MIXER_ANALOG);
    WritePort(AP_ANALOG);
    WritePort(AP_MEM);
    WritePort(AP_MIXER_ANALOG);
    ReadPort(AP_MIXER0);
    ReadPort(AP_MIXER1);
    WritePort(AP_RTP0);
    WritePort(AP_RTP1);
}

void AudioManager::ReadPort(int p)
{
    HXL_ASSERT(p >= 0 && p < AP_TOTAL);
    AudioPort& port = *ports_[p];
    // Recorder channel 0 takes what comes in from the analog port; WritePort gives channel 1 what
    // goes out to it.
    if (port.Read() && p == AP_ANALOG && port.FrameLength() > 0)
        HXL_Singleton<WavRecorder>::instance()->channels[0].Write(port.Frame(), port.FrameLength());
}

// Picks this frame's data for port p by its source: a real port's last frame and header, a
// generated tone or digit, or silence. The monitor covers only the copy of the connection, so
// generating and writing do not hold up connection changes.
void AudioManager::WritePort(int p)
{
    HXL_ASSERT(p >= 0 && p < AP_TOTAL);
    AudioPort& port = *ports_[p];
    AudioConnection record;
    {
        // The record and its countdown move together with the connection changes of other threads.
        KX::MonitorLock lock(*this);
        // Copied before Tick, so this frame still plays the connection and frame count that were
        // valid at its start, even if the countdown runs out now.
        record = port.Current();
        port.Tick();
    }
    const int src = record.src;
    const int codec = GetConnectionCodec(src, p);
    const uint8_t* data = nullptr;
    int length = AUDIO_FRAME_BYTES;
    const uint8_t* header = default_header_;
    if (src < AP_TONE) {
        data = ports_[src]->Frame();
        length = ports_[src]->FrameLength();
        header = ports_[src]->Header();
    } else if (src <= AP_PSEUDO_DTMF) {
        ToneFrame frame;
        try {
            if (src == AP_TONE)
                frame = tones()->GetTone(record.arg, record.frames);
            else if (src == AP_DTMF)
                frame = tones()->GetDtmfTone(char(record.arg), record.frames);
            else
                frame = tones()->GetPseudoDtmfTone(char(record.arg), record.frames);
        } catch (const std::exception&) {
            // A digit the generator has no tone for plays as silence.
            frame.fill(0xFF);
        }
        // The generated frame is local to this block while data is used after it, so the bytes
        // move to a member. That buffer is shared by all ports, so only one thread at a time may
        // run WritePort.
        std::copy(frame.begin(), frame.end(), tone_frame_);
        data = tone_frame_;
    } else if (p == AP_ANALOG || p == AP_MIXER0 || p == AP_MIXER1) {
        data = silence.bytes;
    } else {
        length = 0;
    }
    if (data && length != 0 && codec != 0) {
        KX_DEBG("Write port %d from %d %d payload=%d len=%d", p, src, record.arg, header[1] & 0x7F, length);
        if (p == AP_ANALOG)
            HXL_Singleton<WavRecorder>::instance()->channels[1].Write(data, length);
        port.Write(data, length, header);
    } else if (p >= AP_RTP0 && p <= AP_RTP_PAGE) {
        // An RTP port is called even when there is nothing to send. Without a source, data is null
        // and the length 0, so its Write has to accept that pair.
        port.Write(data, codec == 0 ? 0 : length, header);
    } else if (src >= AP_RTP0 && src <= AP_RTP_PAGE && (p == AP_ANALOG || p == AP_MIXER0 || p == AP_MIXER1)) {
        // An RTP source that delivered no frame, or whose codec is 0, is reported to the analog
        // port and the two mixers as a write of length 0, not skipped.
        port.Write(data, 0, header);
    }
}

// Lists the destinations that have a source, one per line. Each line also goes to the log link
// while that is active, so a call does more than build the returned text.
KX::String AudioManager::PrintConnections()
{
    KX::String text;
    for (int p = 0; p < AP_TONE; ++p) {
        const AudioPort& port = *ports_[p];
        if (port.Source() == AP_IDLE)
            continue;
        KX::String line = "<" + port.Description() + "> <- <" + port.SourceDescription() + ">";
        if (board_ports::utm_link_active())
            board_ports::UTLog(44, "AUDIO:%s", line.c_str());
        text += line + "\n";
    }
    return text.empty() ? KX::String("No connections") : text;
}

void AudioManager::Calibrate()
{
    if (calibrated_) {
        Warn("AudioManager: Already calibrated!");
        return;
    }
    KX_INFO("AudioManager: calibration start");
    {
        KX::MonitorLock lock(*this);
        audio_hardware()->CodecVolume(2, 20);
        AnalogCodecSelect(2);
        Connect(AP_RTP0, 0, AP_ANALOG, 0);
        notify_all();  // a wake the caller's batch holds back would come after this wait
        // Waits until the switch of this connection has been applied, or at most calibrate_wait_ms: the
        // notification of the change itself came before this wait.
        const int64_t deadline = monotonic_ms() + calibrate_wait_ms;
        // The remaining time is worked out again after every wake, so other notifications cannot
        // stretch the wait: woken after 300 of 1000 ms with the switch still pending, it waits 700
        // more. If the time runs out, calibration goes on anyway.
        for (int64_t left = calibrate_wait_ms; switch_pending() && left > 0; left = deadline - monotonic_ms())
            wait(unsigned(left));
    }
    // The echo canceller adapts on the speaker path for this long, without the monitor.
    timespec settle {long(calibrate_settle_ms / 1000), long(calibrate_settle_ms % 1000) * 1000000};
    // An interrupted sleep writes the time left back into settle, so the loop sleeps only the
    // rest.
    while (nanosleep(&settle, &settle) != 0 && errno == EINTR) { }
    KX::MonitorLock lock(*this);
    DiscDst(AP_ANALOG, 0);
    calibrated_ = 1;
    KX_INFO("AudioManager: calibration done");
}

// The three values are copied under the read lock, which is released before the hardware is
// called, so a slow codec does not block writers of the configuration. Codec 1, the headset, is
// not set here.
void AudioManager::RestoreVolumes()
{
    hw_config& hw = KXConfigManager::instance()->hw_config();
    hw.rdlock();
    const int ring = hw.ring_volume;
    const int speaker = hw.speaker_volume;
    const int handset = hw.handset_volume;
    hw.unlock();
    audio_hardware()->CodecVolume(3, ring);
    audio_hardware()->CodecVolume(2, speaker);
    audio_hardware()->CodecVolume(0, handset);
}
