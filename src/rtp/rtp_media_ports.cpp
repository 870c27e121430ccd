// The installable ports of the RTP media code and their stand-ins while nothing is installed.
#include "rtp/rtp_media_ports.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// Keeps one function pointer per port, each in its own atomic, so that one thread may install
// while another calls. Each call loads its pointer once into a local, tests that copy and calls
// through it, so a null stored in between cannot be called. With nothing installed, questions
// answer false or Other and notifications do nothing. Installing again replaces the function and
// installing null removes it, but neither waits for a call already running in the old one.
std::atomic<bool (*)()> g_stun_policy {nullptr};
std::atomic<void (*)(int, int)> g_payload_notify {nullptr};
std::atomic<RtpListenerKind (*)(KX::RTPSessionListener*)> g_classifier {nullptr};
std::atomic<void (*)(int, std::vector<KX::RtpInfo>&)> g_stream_source {nullptr};
std::atomic<void (*)(uint32_t, uint32_t)> g_gap_report {nullptr};
std::atomic<bool (*)(uint32_t, uint32_t)> g_paging_filter {nullptr};
std::atomic<void (*)(unsigned, const char*)> g_unit_test_report {nullptr};
}  // namespace

namespace rtp_ports {

void install_stun_policy(bool (*used_for_rtp)()) { g_stun_policy.store(used_for_rtp); }

bool stun_used_for_rtp()
{
    auto* f = g_stun_policy.load();
    return f && f();
}

void install_payload_notify(void (*notify)(int, int)) { g_payload_notify.store(notify); }

void notify_payload_change(int port_type, int index)
{
    if (auto* f = g_payload_notify.load())
        f(port_type, index);
}

void install_listener_classifier(RtpListenerKind (*classify)(KX::RTPSessionListener*)) { g_classifier.store(classify); }

RtpListenerKind classify(KX::RTPSessionListener* listener)
{
    auto* f = g_classifier.load();
    // A null listener is Other without the classifier being asked, so an installed function need
    // not expect null.
    return f && listener ? f(listener) : RtpListenerKind::Other;
}

void install_stream_source(void (*append)(int, std::vector<KX::RtpInfo>&)) { g_stream_source.store(append); }

void append_stream_info(int line, std::vector<KX::RtpInfo>& out)
{
    if (auto* f = g_stream_source.load())
        f(line, out);
}

void install_sequence_gap_report(void (*report)(uint32_t, uint32_t)) { g_gap_report.store(report); }

void report_sequence_gap(uint32_t received, uint32_t expected)
{
    if (auto* f = g_gap_report.load())
        f(received, expected);
}

void install_unit_test_report(void (*report)(unsigned, const char*)) { g_unit_test_report.store(report); }

void unit_test_report(unsigned code, const char* format, ...)
{
    auto* f = g_unit_test_report.load();
    // Leaves before the text is formatted, so a report costs little while nobody listens.
    if (!f)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 1023 characters and stay terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    f(code, text);
}

void install_paging_source_filter(bool (*accept)(uint32_t, uint32_t)) { g_paging_filter.store(accept); }

bool paging_source_accepted(uint32_t source, uint32_t destination)
{
    auto* f = g_paging_filter.load();
    return f && f(source, destination);
}

}  // namespace rtp_ports
