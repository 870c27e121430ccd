// Audio ports: names of ports and tones, frame callbacks, and the current, saved and timed connection records.
#include "audio/audio_port.h"

#include "audio/audio_debug.h"
#include "audio/audio_manager.h"
#include "board/board_ports.h"
#include "hxl/hxl_object_manager.h"

namespace {

// Indexed by port number, so the order must follow the port constants.
const char* const port_names[AP_TOTAL] = {"ANALOG", "MEM", "MIXER0", "MIXER1", "MIXER_ANALOG", "MIXER_TONE", "RTP0",
    "RTP1", "RTP_PAGE", "TONE", "DTMF", "PSEUDO_DTMF", "IDLE"};

// Timed replacements by the paging channel run for an hour.
constexpr int kPagingTime = 3600000;

}  // namespace

int PortIndex(int type, int index) { return type < AP_TONE ? type + index : type; }

// PortIndex adds without checking, so a wrong index would land on a neighbour: RTP0 with 3 is 9,
// TONE. Callers need this check first.
bool ValidPortPair(int type, int index)
{
    switch (type) {
    case AP_ANALOG:
    case AP_MEM:
    case AP_IDLE:
        return index == 0;
    // Indexes 0 to 3 reach MIXER0, MIXER1, MIXER_ANALOG and MIXER_TONE.
    case AP_MIXER0:
        return index >= 0 && index <= 3;
    case AP_RTP0:
        return index >= 0 && index <= 2;
    case AP_TONE:
    case AP_DTMF:
    // The index of a generator is its tone or digit, so any value passes.
    case AP_PSEUDO_DTMF:
        return true;
    // Ports such as MIXER1 or RTP_PAGE are refused as a type; they are named by their base type
    // and an index.
    default:
        return false;
    }
}

const char* PortName(int port) { return port >= 0 && port < AP_TOTAL ? port_names[port] : "UNKNOWN"; }

const char* ToneName(int tone)
{
    switch (tone) {
    case -1:
        return "";
    case 0:
        return "RingInt";
    case 1:
        return "RingExt";
    case 2:
        return "DialTone";
    case 3:
        return "RingBackTone";
    case 4:
        return "Silence";
    case 5:
        return "BusyTone";
    case 6:
        return "FastBusyTone";
    case 7:
        return "SecondCallTone";
    case 8:
        return "Click";
    case 10:
        return "HoldTone";
    default:
        return "Unknown";
    }
}

KX::String PortDescription(int port, int arg)
{
    KX::String text(PortName(port));
    if (port == AP_TONE) {
        text += ":";
        text += ToneName(arg);
    }
    return text;
}

AudioPort::AudioPort(AudioManager* owner)
    : KX::KLog(HXL_Singleton<AmDebugGroup>::instance())
    , owner_(owner)
{
}

void AudioPort::Register(
    int port_number, audio_read_fn read_fn, audio_write_fn write_fn, audio_format_fn format_fn, int channel, void* ctx)
{
    port = port_number;
    read = read_fn;
    write = write_fn;
    format = format_fn;
    id = channel;
    context = ctx;
    // Both records go to idle without notifying the owner.
    clear_current();
    clear_saved();
}

bool AudioPort::Read()
{
    if (!read) {
        Err("Unitialized Read call Port=%d Id=%d", port, id);
        return false;
    }
    // The callback's result is stored as it is, and true means that the callback ran, not that it
    // delivered data.
    length_ = read(context, id, frame_, AUDIO_FRAME_BYTES, header_);
    return true;
}

int AudioPort::Write(const uint8_t* data, int length, const uint8_t* header)
{
    if (!write) {
        Err("Unitialized Write call Port %d Id %d", port, id);
        return 0;
    }
    return write(context, id, data, length, header) ? 1 : 0;
}

void AudioPort::GetFormat(audio_format_t* out, int port_number)
{
    // The defaults are set first, so a port without a format callback still returns a filled
    // record.
    out->codec = 0;
    out->ptime = 20;
    if (format)
        format(context, id, out, port_number);
}

KX::String AudioPort::Description() const { return PortDescription(port, 0); }

KX::String AudioPort::SourceDescription() const { return PortDescription(current_.src, current_.arg); }

void AudioPort::notify(int src, int arg)
{
    // The old source is taken from current_, so this must run before the record is changed.
    if (owner_)
        owner_->notify_connect(port, id, src, arg, current_.src, current_.arg);
}

// Unit-test link event 53: a tone record is left ("off") or a tone record is set ("on:<tone>").
namespace {
void report_tone_change(int old_src, int new_src, int new_arg, bool setting)
{
    if (!board_ports::utm_link_active())
        return;
    // A change from one tone to another reports both "off" and "on", in that order.
    if (old_src == AP_TONE)
        board_ports::UTLog(53, "off");
    if (setting && new_src == AP_TONE)
        board_ports::UTLog(53, "on:%d", new_arg);
}
}  // namespace

void AudioPort::set_current(int src, int arg)
{
    report_tone_change(current_.src, src, arg, true);
    // The new record starts with 0 frames, even when source and argument stay the same.
    current_ = AudioConnection {src, arg, 0};
}

void AudioPort::clear_current()
{
    report_tone_change(current_.src, AP_IDLE, 0, false);
    current_.src = AP_IDLE;
    current_.arg = 0;
}

void AudioPort::set_saved(int src, int arg)
{
    report_tone_change(saved_.src, src, arg, true);
    saved_ = AudioConnection {src, arg, 0};
}

void AudioPort::clear_saved()
{
    report_tone_change(saved_.src, AP_IDLE, 0, false);
    saved_.src = AP_IDLE;
    saved_.arg = 0;
}

void AudioPort::SetSource(int src, int arg)
{
    clear_saved();
    remaining_ = 0;
    notify(src, arg);
    set_current(src, arg);
}

void AudioPort::SetSaved(int src, int arg)
{
    // Clearing first reports the end of a saved tone; set_saved then finds an idle record and does
    // not report it a second time.
    clear_saved();
    set_saved(src, arg);
}

void AudioPort::ClearSaved()
{
    clear_saved();
    // Without remaining time, Tick no longer ends a running replacement, so the current source
    // simply stays.
    remaining_ = 0;
}

void AudioPort::Disconnect()
{
    clear_saved();
    remaining_ = 0;
    notify(AP_IDLE, 0);
    clear_current();
}

void AudioPort::PlayTimed(int src, int arg, int time_ms)
{
    // Time 0 means a lasting change, which drops the saved record. Paging is excepted and gets its
    // fixed time below.
    if (time_ms == 0 && src != AP_RTP_PAGE) {
        SetSource(src, arg);
        return;
    }
    // During a running replacement the saved record already holds the real source; saving again
    // would make the earlier replacement the one to return to.
    if (remaining_ == 0)
        saved_ = current_;
    if (src == AP_RTP_PAGE)
        time_ms = kPagingTime;
    remaining_ = time_ms;
    ++timed_number_;
    notify(src, arg);
    set_current(src, arg);
}

void AudioPort::EndPaging()
{
    if (current_.src == AP_RTP_PAGE) {
        notify(AP_IDLE, 0);
        clear_current();
    }
    // A saved paging source is dropped first, or the step below would start paging again.
    if (saved_.src == AP_RTP_PAGE)
        clear_saved();
    // The saved record is copied back but not cleared, and with an idle one the port keeps
    // whatever it has now.
    if (saved_.src != AP_IDLE) {
        notify(saved_.src, saved_.arg);
        set_current(saved_.src, saved_.arg);
    }
}

void AudioPort::Tick()
{
    // Frames are counted on idle ports and during replacements too, before a replacement may end.
    ++current_.frames;
    if (remaining_ == 0)
        return;
    remaining_ -= 20;
    // Times that are not a multiple of 20 go below zero: 30 ms becomes 10 and then -10, so it
    // plays two frames.
    if (remaining_ < 1)
        end_timed();
}

void AudioPort::EndTimed()
{
    if (remaining_ != 0)
        end_timed();
}

void AudioPort::end_timed()
{
    remaining_ = 0;
    // The source to return to is copied while saved_ still holds it; saved_ is cleared last, so a
    // new replacement starts from a clean record.
    const AudioConnection back = saved_;
    notify(back.src, back.arg);
    set_current(back.src, back.arg);
    clear_saved();
}
