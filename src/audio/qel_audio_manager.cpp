// The phone's audio manager: codec tables, the switching thread and its DSP settings, the port callbacks.
#include "audio/qel_audio_manager.h"

#include <atomic>
#include <cstring>

#include "audio/audio_bindings.h"
#include "audio/audio_debug.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "board/rt_priority.h"
#include "board/taudio.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_manager.h"
#include "runtime/timer_event.h"

namespace {

// The pump and the RTP manager of the running phone.
class PhoneAudioDevices : public PumpAudioDevices {
public:
    int RtpRead(int id, uint8_t* buffer, int size, uint8_t* header) override
    {
        return KX::RTPManager::instance()->Read(id, buffer, size, header);
    }
    int RtpWrite(int id, const uint8_t* data, int length, const uint8_t* header) override
    {
        return KX::RTPManager::instance()->Write(id, data, length, header);
    }
    int RtpPayloadType(int id) override { return KX::RTPManager::instance()->GetPayloadType(id, true); }
};
PhoneAudioDevices phone_devices;
// Null selects phone_devices, so the phone itself needs no installation.
std::atomic<AudioDevices*> installed_devices {nullptr};

// The phone's DSP manager.
class PhoneDspPaths : public DspPathControl {
public:
    void SetEncoderPath(int ch, bool on) override { dsp()->SetEncoderPath(ch, on); }
    void SetDecoderPath(int ch, bool on) override { dsp()->SetDecoderPath(ch, on); }
    void SetCrossPath(int ch, bool on) override { dsp()->SetCrossPath(ch, on); }
    bool mic_on(int mode) override { return dsp()->mic_on(mode); }
    bool GetPathState(int index) override { return dsp()->GetPathState(index); }

private:
    static QelIncaDspMgr* dsp() { return HXL_Singleton<QelIncaDspMgr>::instance(); }
};
PhoneDspPaths phone_dsp_paths;
std::atomic<DspPathControl*> installed_paths {nullptr};

// Column and row labels of the codec table.
const char* const table_labels[AP_TOTAL] = {
    "A  ", "M  ", "M0 ", "M1 ", "MA ", "MT ", "R0 ", "R1 ", "RP ", "T  ", "D  ", "PD ", "I  "};

QelAudioManager* self_of(void* p) { return static_cast<QelAudioManager*>(p); }

// Mixer formats follow the source of a mixer port; a loop of mixers feeding each other ends here.
thread_local int mixer_format_depth = 0;

}  // namespace

// The pointer is borrowed: nothing here deletes it, so the object must outlive its installation.
void install_audio_devices(AudioDevices* devices) { installed_devices.store(devices); }

AudioDevices* audio_devices()
{
    // Loaded once, so the null test and the returned pointer agree even if another thread installs
    // a different object in between.
    AudioDevices* d = installed_devices.load();
    return d ? d : &phone_devices;
}

void install_dsp_path_control(DspPathControl* control) { installed_paths.store(control); }

DspPathControl* dsp_path_control()
{
    DspPathControl* c = installed_paths.load();
    return c ? c : &phone_dsp_paths;
}

int payload_to_coder_type(int payload) { return TAudio::payload_to_coder_type(payload); }

void PumpAudioDevices::StartPump()
{
    install_audio_pump_dsp();
    TAudio::instance()->Start();
}
void PumpAudioDevices::StopPump() { TAudio::instance()->Stop(); }
int PumpAudioDevices::SetEncoder(int ch, int type) { return TAudio::instance()->SetEncoder(ch, type); }
int PumpAudioDevices::SetDecoder(int ch, int type) { return TAudio::instance()->SetDecoder(ch, type); }
int PumpAudioDevices::GetEncoderType(int ch) { return TAudio::instance()->GetEncoderType(ch); }
int PumpAudioDevices::GetDecoderType(int ch) { return TAudio::instance()->GetDecoderType(ch); }
int PumpAudioDevices::Read(uint8_t* buffer, uint8_t* header, int ch)
{
    return TAudio::instance()->Read(buffer, header, ch);
}
bool PumpAudioDevices::Write(const uint8_t* buffer, int length, const uint8_t* header, int ch)
{
    return TAudio::instance()->Write(buffer, length, header, ch);
}
void PumpAudioDevices::SetFrameClock(bool running, bool second_channel)
{
    TAudio::instance()->SetFrameClock(running, second_channel);
}

// Delays both the selection of analog codec 3 and the restoring of volumes after idle.
unsigned QelAudioManager::delay_ms = 80;
// Added to the length of a timed replacement for its fallback deadline: 1000 ms of playing arms
// the timer at 1200 ms.
unsigned QelAudioManager::timed_end_grace_ms = 200;

// Only creates the thread object; Initialize starts it once the tables and ports are ready.
QelAudioManager::QelAudioManager()
    : switch_thread_(new KX::Thread_Adaptor<QelAudioManager>(this, &QelAudioManager::switch_thread, "am_switch"))
{
    // do_switch clears and refills this vector while it holds the monitor; the room reserved here
    // is kept by clear(), so refilling need not allocate.
    changes_.reserve(TABLE_SIZE);
}

QelAudioManager::~QelAudioManager()
{
    // The thread has to be joined before its adaptor is deleted below.
    if (running_)
        Shutdown();
    delete switch_thread_;
}

// A cell holds the codec of one source and destination pair, and 0 means no codec. Both tables get
// equal values, so the first comparison in end_change finds only changes made since.
void QelAudioManager::fill_tables()
{
    for (int i = 0; i < TABLE_SIZE; ++i)
        cur_codecs_[i] = new_codecs_[i] = 0;
    // Each destination starts out fed by AP_IDLE, so that row alone is not zero.
    for (int dst = 0; dst < AP_TOTAL; ++dst)
        cur_codecs_[IDX(AP_IDLE, dst)] = new_codecs_[IDX(AP_IDLE, dst)] = 3;
}

void QelAudioManager::bind_ports()
{
    struct Binding {
        int port;
        int id;
        audio_read_fn read;
        audio_write_fn write;
        audio_format_fn format;
    };
    // The id tells ports that share a callback apart. AP_MIXER_ANALOG has id 0, so mixer_format
    // gives it the format of whatever feeds AP_MIXER0.
    const Binding bindings[AP_TOTAL] = {
        {AP_ANALOG, 0, analog_read, analog_write, fixed_format},
        {AP_MEM, 0, mem_read, mem_write, fixed_format},
        {AP_MIXER0, 0, mixer_read, mixer_write, mixer_format},
        {AP_MIXER1, 1, mixer_read, mixer_write, mixer_format},
        {AP_MIXER_ANALOG, 0, null_read, null_write, mixer_format},
        {AP_MIXER_TONE, 3, mixer_read, mixer_write, mixer_format},
        {AP_RTP0, 0, rtp_read, rtp_write, rtp_format},
        {AP_RTP1, 1, rtp_read, rtp_write, rtp_format},
        {AP_RTP_PAGE, 2, rtp_read, rtp_write, rtp_format},
        {AP_TONE, 0, null_read, null_write, fixed_format},
        {AP_DTMF, 0, null_read, null_write, fixed_format},
        {AP_PSEUDO_DTMF, 0, null_read, null_write, fixed_format},
        {AP_IDLE, 0, null_read, null_write, fixed_format},
    };
    for (const Binding& b : bindings)
        port(b.port).Register(b.port, b.read, b.write, b.format, b.id, this);
}

// The tables and port callbacks are set up before the base class starts, and the pump starts only
// after that succeeded. The bindings come last, when the thread and timer are already running.
int QelAudioManager::Initialize()
{
    KX_INFO("initialize: start");
    {
        KX::MonitorLock lock(*this);
        fill_tables();
        bind_ports();
    }
    // A failure returns before the pump, the thread and the timer are started, and running_ stays
    // false, so a later Shutdown does not join a thread that never ran.
    const int result = AudioManager::Initialize();
    if (result != 0)
        return result;
    audio_devices()->StartPump();
    {
        KX::MonitorLock lock(*this);
        // Set before the thread starts, because its loop ends at once when it finds running_
        // false.
        running_ = true;
    }
    switch_thread_->start();
    timer_.start(1, "am");
    install_audio_manager_bindings(this);
    KX_INFO("initialize: done");
    return 0;
}

// Undoes Initialize with the bindings first, so that they no longer name this manager while it
// stops. The switching thread outlives the pump and the base manager's shutdown and is joined
// last.
void QelAudioManager::Shutdown()
{
    KX_INFO("shutdown: start");
    install_audio_manager_bindings(nullptr);
    timer_.stop();
    audio_devices()->StopPump();
    AudioManager::Shutdown();
    // False after a failed Initialize or an earlier Shutdown, which makes a second call skip the
    // join.
    if (running_) {
        {
            ChangeLock guard(this);
            running_ = false;
        }
        notify_all();  // at once, not when the caller's batch of wakes ends: the thread is joined here
        switch_thread_->join();
    }
    KX_INFO("shutdown: done");
}

void QelAudioManager::begin_change() { ++change_level_; }

// Changes nest, and only the outermost end compares the tables; it returns whether the switching
// thread has to be woken. Several edits inside one outer change therefore cost one switch, and
// edits that cancel out cost none.
bool QelAudioManager::end_change()
{
    --change_level_;
    HXL_ASSERT(change_level_ >= 0);
    if (change_level_ != 0)
        return false;
    // Computed afresh from the whole tables, so a change taken back before the thread ran also
    // takes back the pending switch. The length given to memcmp is in bytes, so table entries must
    // stay one byte wide.
    need_switch_ = new_analog_codec_ != cur_analog_codec_ || memcmp(new_codecs_, cur_codecs_, TABLE_SIZE) != 0;
    KX_DIAG("need_switch: %d", need_switch_ ? 1 : 0);
    // The switching thread waits for a switch or for its end.
    return need_switch_ || !running_;
}

// Records that a destination has moved from one source to another. Only new_codecs_ is edited;
// do_switch applies it later. When AP_RTP0 replaces AP_IDLE on AP_ANALOG, the cell (AP_IDLE,
// AP_ANALOG) becomes 0 and (AP_RTP0, AP_ANALOG) gets the negotiated codec.
void QelAudioManager::notify_connect(int dst, int dst_arg, int new_src, int new_arg, int old_src, int old_arg)
{
    if (new_src == old_src && new_arg == old_arg)
        return;
    ChangeLock guard(this);
    HXL_ASSERT(IDX(new_src, dst) < TABLE_SIZE);
    HXL_ASSERT(IDX(old_src, dst) < TABLE_SIZE);
    const int old_codec = cur_codecs_[IDX(old_src, dst)];
    // Cleared before the new cell is written: if only the argument changed, both are the same
    // cell, and the reverse order would leave it at 0.
    new_codecs_[IDX(old_src, dst)] = 0;
    const int codec = negotiate_connection_codec(new_src, dst);
    new_codecs_[IDX(new_src, dst)] = int8_t(codec);
    KX_DIAG("notify_connect: old_src=<%s>[%d] new_src=<%s>[%d] dst=<%s>", PortDescription(old_src, old_arg).c_str(),
        old_codec, PortDescription(new_src, new_arg).c_str(), codec, PortDescription(dst, dst_arg).c_str());
}

// Picks the port whose format decides the connection, then maps its payload type to a coder type.
// The analog port and mixers 0 and 1 adapt to the other end: AP_ANALOG to AP_RTP0 and AP_RTP0 to
// AP_ANALOG both take the format of AP_RTP0. The result is never negative.
int QelAudioManager::negotiate_connection_codec(int src, int dst)
{
    KX_DEBG("negotiate_connection_codec: <%s> -> <%s>", PortName(src), PortName(dst));
    auto is_one_of_analog_mixers = [](int p) { return p == AP_ANALOG || p == AP_MIXER0 || p == AP_MIXER1; };
    int format_port = -1;
    if ((dst == AP_MIXER0 || dst == AP_MIXER1) && src == AP_IDLE)
        format_port = AP_IDLE;
    else if (src == AP_IDLE || is_one_of_analog_mixers(src))
        format_port = src == AP_IDLE && dst == AP_ANALOG ? AP_MIXER0 : dst;
    else if (dst == AP_IDLE || is_one_of_analog_mixers(dst))
        format_port = src;
    int codec = 0;
    // Still -1 when neither end is idle, analog or mixer 0 or 1, as with AP_RTP0 to AP_MEM; such a
    // pair gets codec 0.
    if (format_port >= 0) {
        const int payload = GetPortFormat(format_port).codec;
        codec = payload_to_coder_type(payload);
        if (codec < 0) {
            // No coder for this payload type: the connection makes no codec call.
            Warn("negotiate_connection_codec: no coder for payload type %d", payload);
            codec = 0;
        }
    }
    if (codec == 0)
        KX_INFO("negotiate_connection_codec: <%s> -> <%s>, codec=%d", PortName(src), PortName(dst), codec);
    else
        KX_DIAG("negotiate_connection_codec: <%s> -> <%s>, codec=%d", PortName(src), PortName(dst), codec);
    return codec;
}

// Negotiates again each applied connection that has this port at either end, since the port's
// payload type may now call for another coder. Cells that are 0 in the applied table are left
// alone.
void QelAudioManager::notify_payload_change(int port_type, int index)
{
    if (!ValidPortPair(port_type, index))
        return;
    const int p = PortIndex(port_type, index);
    KX_DEBG("notify_payload_change: start, <%s>", PortName(p));
    // Held across both loops, so all cells that change are handled by one switch.
    ChangeLock guard(this);
    for (int src = 0; src < AP_TOTAL; ++src) {
        for (int dst = 0; dst < AP_TOTAL; ++dst) {
            const int applied = cur_codecs_[IDX(src, dst)];
            if (src == dst || applied == 0 || (src != p && dst != p))
                continue;
            const int codec = negotiate_connection_codec(src, dst);
            if (codec == applied)
                continue;
            new_codecs_[IDX(src, dst)] = int8_t(codec);
            KX_DIAG("notify_payload_change: <%s> -> <%s> old_codec=%d new_codec=%d", PortName(src), PortName(dst),
                applied, codec);
        }
    }
    KX_DEBG("notify_payload_change: done");
}

// Only notes the wanted codec; the hardware call follows from do_switch.
void QelAudioManager::AnalogCodecSelect(int codec)
{
    ChangeLock guard(this);
    KX_DIAG("AnalogCodecSelect: new=%d cur=%d", codec, cur_analog_codec_);
    if (codec != cur_analog_codec_)
        new_analog_codec_ = codec;
}

void QelAudioManager::SetAnalogCodec(int codec) { AnalogCodecSelect(codec); }

// A one-time request: on_idle clears it at the end of the first switch that leaves the manager
// idle, so several requests before then give one restore.
void QelAudioManager::RestoreVolumesWhenIdle()
{
    ChangeLock guard(this);
    restore_volumes_ = 1;
}

void QelAudioManager::switch_thread()
{
    KX_INFO("switch_thread: started");
    const int priority = vrt_priority(50);
    switch_thread_->set_priority(priority);
    // A refused priority is only reported; the thread does its work all the same.
    if (switch_thread_->get_priority() != priority)
        Warn("switch_thread: real-time priority %d not granted, running at normal priority", priority);
    while (running_) {
        KX::MonitorLock lock(*this);
        // The flags are tested before each wait, so a change completed while the thread was busy
        // or still starting is not missed.
        while (running_ && !need_switch_)
            lock.wait(0);
        // Runs with the monitor held. A wake for shutdown without a pending change falls through
        // here, and do_switch returns at once.
        do_switch();
    }
    KX_INFO("switch_thread: done");
}

// Brings the devices in line with new_codecs_: coders first, then the applied table, the analog
// codec, the DSP paths and the frame clock. The caller must hold the monitor.
void QelAudioManager::do_switch()
{
    if (!need_switch_)
        return;
    need_switch_ = false;
    KX_DEBG("do_switch");
    std::vector<CodecPair>& changes = changes_;
    changes.clear();
    // The differences are collected before anything is applied, because the copy into cur_codecs_
    // further down erases them.
    for (int src = 0; src < AP_TOTAL; ++src)
        for (int dst = 0; dst < AP_TOTAL; ++dst)
            if (cur_codecs_[IDX(src, dst)] != new_codecs_[IDX(src, dst)])
                changes.push_back(CodecPair {src, dst, new_codecs_[IDX(src, dst)]});
    audio_hardware()->SetMicOn(!IsAnalogFree());
    auto has = [this](int src, int dst) { return new_codecs_[IDX(src, dst)] != 0; };
    // A conference is the analog port joined to AP_MIXER_ANALOG in either direction, or both RTP
    // lines joined to their own mixer ports at once. A plain call between AP_ANALOG and AP_RTP0 is
    // neither.
    const bool conference = has(AP_ANALOG, AP_MIXER_ANALOG) || has(AP_MIXER_ANALOG, AP_ANALOG) ||
        ((has(AP_MIXER0, AP_RTP0) || has(AP_RTP0, AP_MIXER0)) && (has(AP_MIXER1, AP_RTP1) || has(AP_RTP1, AP_MIXER1)));
    // Both branches make the same coder calls; they differ in the conference_ flag they leave, by
    // which analog_read and mixer_read decide who reads voice channel 0.
    if (conference)
        do_conf_switch(changes);
    else
        do_norm_switch(changes);
    // The pump reads single entries without the monitor.
    for (int i = 0; i < TABLE_SIZE; ++i)
        __atomic_store_n(&cur_codecs_[i], new_codecs_[i], __ATOMIC_RELAXED);
    if (new_analog_codec_ != cur_analog_codec_) {
        // Stored before the call below, since apply_analog_codec takes the codec from this field
        // and not from an argument.
        cur_analog_codec_ = new_analog_codec_;
        if (cur_analog_codec_ == 3) {
            auto* event = new KX::TimerEventT<QelAudioManager>(delay_ms, this, &QelAudioManager::apply_analog_codec);
            // A negative result means the timer did not take the event, so it is deleted here.
            if (timer_.add(event) < 0)
                delete event;
        } else {
            apply_analog_codec();
        }
    }
    // A change of the analog codec alone leaves the connections, and with them the DSP paths, as
    // they were.
    if (!changes.empty())
        set_path_switches();
    // Frames run while anything is connected, also a connection no encoder feeds (memory to analog);
    // voice channel 1's encoder delivers only while the mixer channel feeds a port.
    const bool clock = !IsIdle();
    bool second = false;
    for (int p = 0; p < AP_TOTAL && clock; ++p)
        second = second || (p != AP_IDLE && has(AP_MIXER1, p));
    // Called only when a flag differs, so a switch that keeps the same channels running does not
    // touch the clock.
    if (clock != frame_clock_ || second != second_clock_) {
        frame_clock_ = clock;
        second_clock_ = second;
        audio_devices()->SetFrameClock(frame_clock_, second_clock_);
    }
    if (IsIdle())
        on_idle();
    // Calibrate waits for the switch of its own connection.
    notify_all();
}

KX::String QelAudioManager::change_line(const CodecPair& pair) const
{
    return KX::String::format("<%s> %d-> <%s>", PortName(pair.src), pair.codec, PortName(pair.dst));
}

void QelAudioManager::log_changes(const char* title, const std::vector<CodecPair>& changes)
{
    // Leaves before any text is built, as this runs inside the switch with the monitor held.
    if (!LogOn(KX::log_level_Diag))
        return;
    KX::String lines;
    for (const CodecPair& pair : changes) {
        if (!lines.empty())
            lines += "\n";
        lines += change_line(pair);
    }
    KX_DIAG("%s%s", title, KX::String::trim(lines.c_str(), " \n").c_str());
}

void QelAudioManager::do_norm_switch(const std::vector<CodecPair>& changes)
{
    log_changes("do_norm_switch:\n", changes);
    for (const CodecPair& pair : changes)
        select_connection_codec(pair);
    // From now on analog_read delivers the frames of voice channel 0, and mixer_read returns 0 for
    // id 0.
    conference_ = false;
}

void QelAudioManager::do_conf_switch(const std::vector<CodecPair>& changes)
{
    log_changes("do_conf_switch:\n", changes);
    for (const CodecPair& pair : changes)
        select_connection_codec(pair);
    // Hands the frames of voice channel 0 from analog_read to mixer_read with id 0.
    conference_ = true;
}

// Returns the codec of a connection leaving src, or 0 if there is none. The pairing of AP_ANALOG
// with AP_MIXER_ANALOG is looked up first; otherwise the lowest-numbered destination counts. It
// reads new_codecs_, so it answers for the state being switched to.
int QelAudioManager::feeds(int src) const
{
    if (src == AP_ANALOG && new_codecs_[IDX(AP_ANALOG, AP_MIXER_ANALOG)] != 0)
        return new_codecs_[IDX(AP_ANALOG, AP_MIXER_ANALOG)];
    if (src == AP_MIXER_ANALOG && new_codecs_[IDX(AP_MIXER_ANALOG, AP_ANALOG)] != 0)
        return new_codecs_[IDX(AP_MIXER_ANALOG, AP_ANALOG)];
    for (int dst = 0; dst < AP_TOTAL; ++dst)
        if (dst != src && new_codecs_[IDX(src, dst)] != 0)
            return new_codecs_[IDX(src, dst)];
    return 0;
}

// Sets the coder of the voice channel that a connection uses. AP_ANALOG owns channel 0 and is
// tested first, AP_MIXER1 owns channel 1. So AP_MIXER1 to AP_ANALOG sets decoder 0 and not encoder
// 1, while AP_MIXER1 to AP_RTP1 sets encoder 1.
void QelAudioManager::select_connection_codec(const CodecPair& pair)
{
    HXL_ASSERT(pair.codec >= 0);
    // Codec 0 marks a removed connection or one without a coder, and the coder then keeps its
    // type. A connection into AP_IDLE needs no coder either.
    if (pair.codec == 0 || pair.dst == AP_IDLE)
        return;
    KX_DIAG("select_connection_codec: %s", change_line(pair).c_str());
    AudioDevices* devices = audio_devices();
    int res = 0;
    if (pair.src == AP_ANALOG)
        res = devices->SetEncoder(0, pair.codec);
    else if (pair.dst == AP_ANALOG)
        res = devices->SetDecoder(0, pair.codec);
    else if (pair.src == AP_MIXER1)
        res = devices->SetEncoder(1, pair.codec);
    else if (pair.dst == AP_MIXER1)
        res = devices->SetDecoder(1, pair.codec);
    else if (pair.src == AP_MIXER0) {
        // AP_MIXER0 has no voice channel of its own; it sets the encoder of channel 0 only while
        // the analog port feeds something.
        if (feeds(AP_ANALOG) != 0)
            res = devices->SetEncoder(0, pair.codec);
    } else if (pair.dst == AP_MIXER0) {
        // The same for the other direction: decoder 0 is set only while AP_MIXER_ANALOG feeds
        // something.
        if (feeds(AP_MIXER_ANALOG) != 0)
            res = devices->SetDecoder(0, pair.codec);
    }
    KX_DEBG("select_connection_codec: done, res=%d", res);
}

// Derives the six DSP path switches from the whole table instead of from the changes, so the
// result does not depend on the earlier state. With two lines up and the analog port idle, decoder
// path 0 goes off and both cross paths go on.
void QelAudioManager::set_path_switches()
{
    auto has = [this](int src, int dst) { return new_codecs_[IDX(src, dst)] != 0; };
    const bool mic_to_mixer = has(AP_ANALOG, AP_MIXER_ANALOG);
    const bool mixer_to_analog = has(AP_MIXER_ANALOG, AP_ANALOG);
    const bool analog_idle = has(AP_IDLE, AP_ANALOG);
    bool analog_active = false;
    // AP_MIXER0, AP_MIXER1 and AP_IDLE are not in the list: an analog port that feeds only these
    // leaves encoder path 0 off.
    for (int dst : {AP_ANALOG, AP_MEM, AP_MIXER_ANALOG, AP_MIXER_TONE, AP_RTP0, AP_RTP1, AP_RTP_PAGE, AP_TONE, AP_DTMF,
             AP_PSEUDO_DTMF})
        analog_active = analog_active || has(AP_ANALOG, dst);
    // True when one line is connected to its mixer port in both directions and the other mixer
    // port at least sends to its line.
    const bool two_line = (has(AP_RTP0, AP_MIXER0) && has(AP_MIXER0, AP_RTP0) && has(AP_MIXER1, AP_RTP1)) ||
        (has(AP_RTP1, AP_MIXER1) && has(AP_MIXER1, AP_RTP1) && has(AP_MIXER0, AP_RTP0));
    DspPathControl* paths = dsp_path_control();
    paths->SetDecoderPath(0, !analog_idle);
    paths->SetDecoderPath(1, mixer_to_analog);
    // Needs both directions between the analog port and the mixer, while decoder path 1 needs only
    // the one towards the analog port.
    paths->SetEncoderPath(1, mic_to_mixer && mixer_to_analog);
    const bool cross = two_line && (mixer_to_analog || analog_idle);
    paths->SetCrossPath(0, cross);
    paths->SetCrossPath(1, cross);
    paths->SetEncoderPath(0, analog_active);
}

namespace {

// The deadline of one timed replacement.
class TimedEndEvent : public KX::TimerEvent {
public:
    TimedEndEvent(uint32_t ms, AudioManager* manager, int port, uint32_t number)
        : TimerEvent(ms)
        , manager_(manager)
        , port_(port)
        , number_(number)
    {
    }
    // The number goes along with the port, so EndTimed is told which replacement this deadline was
    // set for.
    void fire() override { manager_->EndTimed(port_, number_); }

private:
    // Borrowed; the event must not fire once the manager is gone.
    AudioManager* manager_;
    int port_;
    uint32_t number_;
};

}  // namespace

void QelAudioManager::arm_timed_end(int p, uint32_t number, int time_ms)
{
    // While frames run their count ends the replacement (they start a frame or two after it); the
    // deadline, a little later, ends it when they do not.
    auto* event = new TimedEndEvent(uint32_t(time_ms) + timed_end_grace_ms, this, p, number);
    if (timer_.add(event) < 0)
        delete event;
}

// Reads the codec when it runs, not when it was scheduled: if another codec was chosen during the
// delay, the late event selects that one.
void QelAudioManager::apply_analog_codec()
{
    const int codec = cur_analog_codec_;
    audio_hardware()->CodecSelect(codec);
    KX_DIAG("analog codec selected: %d", codec);
}

// Reached after each switch that ends idle, but it schedules a restore only if one was asked for.
void QelAudioManager::on_idle()
{
    KX_DIAG("on_idle");
    if (!restore_volumes_)
        return;
    restore_volumes_ = 0;
    auto* event = new KX::TimerEventT<QelAudioManager>(delay_ms, this, &QelAudioManager::RestoreVolumes);
    if (timer_.add(event) < 0)
        delete event;
}

// Appends a grid with sources as rows and destinations as columns, then the coder types the
// devices report. The cells come from cur_codecs_, so a change still waiting for its switch does
// not show.
KX::String QelAudioManager::PrintConnections()
{
    KX::String text = AudioManager::PrintConnections();
    text += "\n   ";
    for (const char* label : table_labels)
        text += label;
    for (int src = 0; src < AP_TOTAL; ++src) {
        text += "\n";
        text += table_labels[src];
        for (int dst = 0; dst < AP_TOTAL; ++dst) {
            // Padded to three characters, the width of the labels, which keeps the columns
            // aligned.
            text += KX::String::format("%-3d", int(cur_codecs_[IDX(src, dst)]));
        }
    }
    AudioDevices* devices = audio_devices();
    const KX::String coders = KX::String::format("\ndecoder codec: %d %d\nencoder codec: %d %d",
        devices->GetDecoderType(0), devices->GetDecoderType(1), devices->GetEncoderType(0), devices->GetEncoderType(1));
    return text + coders;
}

void QelAudioManager::Sync() { AudioManager::Sync(); }

int QelAudioManager::GetConnectionCodec(int src, int dst)
{
    HXL_ASSERT(src >= 0 && src < AP_TOTAL);
    HXL_ASSERT(dst >= 0 && dst < AP_TOTAL);
    // Pairs with the relaxed stores in do_switch, so no monitor is needed. Each entry is whole,
    // but two calls during a switch can return one entry from before it and one from after.
    return __atomic_load_n(&cur_codecs_[IDX(src, dst)], __ATOMIC_RELAXED);
}

void QelAudioManager::ReadPort(int p)
{
    HXL_ASSERT(p >= 0 && p < AP_TOTAL);
    AudioManager::ReadPort(p);
}

void QelAudioManager::WritePort(int p)
{
    HXL_ASSERT(p >= 0 && p < AP_TOTAL);
    AudioManager::WritePort(p);
}

// ---- port callbacks ----

int QelAudioManager::analog_read(void* self, int, uint8_t* buffer, int, uint8_t* header)
{
    // In a conference mixer_read takes these frames, so just one of the two callbacks reads voice
    // channel 0.
    return self_of(self)->conference_ ? 0 : audio_devices()->Read(buffer, header, 0);
}

// Voice channel 0's decoder is fed by ANALOG, unless ANALOG takes its audio from the mixer (or nothing).
namespace {
bool analog_from_mixer(QelAudioManager* m)
{
    return m->IsConnectedTo(AP_MIXER0, 2, AP_ANALOG, 0) || m->IsConnectedTo(AP_IDLE, 0, AP_ANALOG, 0);
}
}  // namespace

bool QelAudioManager::analog_write(void* self, int, const uint8_t* data, int length, const uint8_t* header)
{
    // The frame is dropped but reported as written, because decoder 0 then belongs to mixer_write
    // with id 0, which makes the opposite choice on the same test.
    if (analog_from_mixer(self_of(self)))
        return true;
    return audio_devices()->Write(data, length, header, 0);
}

int QelAudioManager::mixer_read(void* self, int id, uint8_t* buffer, int, uint8_t* header)
{
    if (id == 0)
        return self_of(self)->conference_ ? audio_devices()->Read(buffer, header, 0) : 0;
    if (id == 1)
        return audio_devices()->Read(buffer, header, 1);
    // AP_MIXER_TONE, registered with id 3, ends up here and delivers no frames.
    return 0;
}

bool QelAudioManager::mixer_write(void* self, int id, const uint8_t* data, int length, const uint8_t* header)
{
    if (id == 0)
        return analog_from_mixer(self_of(self)) ? audio_devices()->Write(data, length, header, 0) : true;
    if (id == 1)
        return audio_devices()->Write(data, length, header, 1);
    return true;
}

void QelAudioManager::mixer_format(void* self, int id, audio_format_t* format, int)
{
    QelAudioManager* m = self_of(self);
    const int src = m->GetConnection(AP_MIXER0 + id).src;
    // With mixers 0 and 1 feeding each other, GetPortFormat would call back here without end. At
    // depth 4 the format is left as the caller passed it. The counter is per thread, so queries on
    // other threads do not add to it.
    if (mixer_format_depth >= 4)
        return;
    ++mixer_format_depth;
    *format = m->GetPortFormat(src);
    --mixer_format_depth;
}

int QelAudioManager::rtp_read(void*, int id, uint8_t* buffer, int capacity, uint8_t* header)
{
    return audio_devices()->RtpRead(id, buffer, capacity, header);
}

bool QelAudioManager::rtp_write(void*, int id, const uint8_t* data, int length, const uint8_t* header)
{
    return audio_devices()->RtpWrite(id, data, length, header) != 0;
}

void QelAudioManager::rtp_format(void*, int id, audio_format_t* format, int)
{
    format->codec = audio_devices()->RtpPayloadType(id);
    format->ptime = 20;
}

int QelAudioManager::mem_read(void* self, int, uint8_t* buffer, int capacity, uint8_t*)
{
    KX::RingBuffer<char>& playback = self_of(self)->playback_;
    // Whole frames or nothing: with a capacity of 160 and 159 bytes waiting it returns 0 and
    // leaves them in the ring. PlayThroughMemoryPort ends its loop on the same limit.
    if (playback.content() < capacity)
        return 0;
    return playback.Read(reinterpret_cast<char*>(buffer), capacity);
}

bool QelAudioManager::mem_write(void* self, int, const uint8_t* data, int length, const uint8_t*)
{
    self_of(self)->record_.write(reinterpret_cast<const char*>(data), length);
    return true;
}

void QelAudioManager::fixed_format(void*, int, audio_format_t* format, int)
{
    // A payload type and not a coder type; in RTP, type 0 is u-law. negotiate_connection_codec
    // does the conversion.
    format->codec = 0;
    format->ptime = 20;
}

int QelAudioManager::null_read(void*, int, uint8_t*, int, uint8_t* header)
{
    if (header)
        header[1] &= 0x80;
    return 0;
}

// Reports success, so a frame sent to an unbacked port counts as delivered.
bool QelAudioManager::null_write(void*, int, const uint8_t*, int, const uint8_t*) { return true; }
