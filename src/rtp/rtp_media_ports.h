// Narrow ports through which the RTP media code reaches subsystems built above it; each owner installs its side.
#pragma once

#include <cstdint>
#include <vector>

namespace KX {
class RTPSessionListener;
struct RtpInfo;
}  // namespace KX

// What kind of owner asks the RTP manager for a slot.
enum class RtpListenerKind { Other = 0, LineSession = 1, PageReceiver = 2 };

namespace rtp_ports {

// SIP signalling: whether STUN is active and media may use it (IsStunUsedForRtp); false until installed.
void install_stun_policy(bool (*used_for_rtp)());
bool stun_used_for_rtp();

// Audio manager: a port's payload type may have changed (AudioManager::notify_payload_change).
void install_payload_notify(void (*notify)(int port_type, int index));
void notify_payload_change(int port_type, int index);

// Call control and SIP signalling: recognise a line's call session and the paging receiver by their type.
void install_listener_classifier(RtpListenerKind (*classify)(KX::RTPSessionListener* listener));
RtpListenerKind classify(KX::RTPSessionListener* listener);

// Call control: appends the running stream of a line (1 or 2) to the list; nothing while SIP is down or
// the line has no running stream (KXSessionController::GetSession + KXSession::AppendStreamInfo).
void install_stream_source(void (*append)(int line, std::vector<KX::RtpInfo>& out));
void append_stream_info(int line, std::vector<KX::RtpInfo>& out);

// Diagnostics: the unit-test link's sequence-gap report (event 77 "%u,%u"), sent only while it is active.
void install_sequence_gap_report(void (*report)(uint32_t received, uint32_t expected));
void report_sequence_gap(uint32_t received, uint32_t expected);

// Diagnostics: a report to the unit-test link (code and text), sent only while it is active.
void install_unit_test_report(void (*report)(unsigned code, const char* text));
void unit_test_report(unsigned code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// SIP signalling: whether a paging datagram from this IPv4 source, sent to this destination (both host
// order; destination 0 when not known), may be played. Until a filter is installed every paging
// datagram is refused.
void install_paging_source_filter(bool (*accept)(uint32_t source, uint32_t destination));
bool paging_source_accepted(uint32_t source, uint32_t destination);

}  // namespace rtp_ports
