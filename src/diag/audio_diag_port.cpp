// The audio packet pump's view of the diagnostics: audio log and unit-test tone.
#include "diag/audio_diag_port.h"

#include "diag/alog.h"
#include "diag/tterm_commands.h"
#include "diag/utm_link.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_diag.h"
#include "runtime/log.h"

namespace {
constexpr int kWindow = 160;  // one 20 ms packet of 8 kHz u-law

// The process's audio log; the null log when the real one cannot listen (its port taken, say).
ALog& process_log()
{
    try {
        return ALog::instance();
    } catch (const HXL_Exception& e) {
        HXL_Singleton<KX::GlobalLog>::instance()->Err("audio log: %s", e.what());
        return *HXL_Singleton<ALogNull>::instance();
    }
}
}  // namespace

DiagAudioPort::DiagAudioPort()
    : detector_(kWindow)
    , meter_(kWindow)
{
}

DiagAudioPort::DiagAudioPort(ALog& log)
    : log_(&log)
    , detector_(kWindow)
    , meter_(kWindow)
{
}

ALog& DiagAudioPort::log()
{
    std::call_once(log_once_, [this] {
        if (!log_)
            log_ = &process_log();
        // Found once: the pump asks for the client descriptor on every frame.
        listening_ = dynamic_cast<ALogImpl*>(log_);
        // The RTP streams make their records only for a log that takes them (the null log never does).
        set_rtp_audio_log_listening(log_->IsEnabled());
    });
    return *log_;
}

bool DiagAudioPort::LogEnabled() { return log().IsEnabled(); }

void DiagAudioPort::PollClient() { log().Serve(); }

int DiagAudioPort::ClientFd()
{
    log();
    return listening_ ? listening_->client_fd() : -1;
}

void DiagAudioPort::SetClientWake(std::function<void()> wake)
{
    log();
    if (listening_)
        listening_->set_connection_end(std::move(wake));
}

void DiagAudioPort::LogRtp(const uint8_t* data, int length)
{
    if (log().IsEnabled())
        log().LogRtp(data, length);
}

void DiagAudioPort::LogEncoderOutput(const uint8_t* data, int length) { log().LogCapture(data, length); }

void DiagAudioPort::LogDecoderInput(const uint8_t* data, int length) { log().LogPlayout(data, length); }

int DiagAudioPort::ToneChannel() { return ut_tone_channel.load(); }

void DiagAudioPort::Select(int tone)
{
    std::lock_guard<std::mutex> lock(mutex_);
    detector_.SelectTone(tone);
}

void DiagAudioPort::Generate(uint8_t* buffer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    detector_.Generate(buffer, kWindow);
}

void DiagAudioPort::Feed(const uint8_t* data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    detector_.Analyse(data, kWindow);
}

int DiagAudioPort::Detect(bool report)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return detector_.Decide(ut_tone_threshold.load(), report);
}

void DiagAudioPort::Measure(const uint8_t* data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!meter_.IsActive())
        return;
    meter_.Analyse(data, kWindow);
    const int mask = meter_.Decide();
    if (!utm_link_active())
        return;
    char text[128];
    UtLevelMeter::ReportText(meter_.Levels(), meter_.Count() < 0 ? 1 : meter_.Count() + 1, text, sizeof text);
    UTLog(80, "%s", text);
    UTLog(80, "%d", mask);
}

int DiagAudioPort::ToneMode() { return ut_tone_mode.load(); }
