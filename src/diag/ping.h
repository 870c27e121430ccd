// Ping self test (ICMP echo over a raw socket) and the incoming call block held by diagnostic tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KX {
class SelfTestUI;
}

// Scoped guard: while at least one is alive, call control ignores incoming INVITEs.
class block_incoming_calls {
public:
    block_incoming_calls();
    ~block_incoming_calls() { unblock_incoming_calls(); }
    block_incoming_calls(const block_incoming_calls&) = delete;
    block_incoming_calls& operator=(const block_incoming_calls&) = delete;

    // Guards alive in the process.
    static int active();

private:
    void unblock_incoming_calls();
};

// Size of an echo request: 8 header bytes and 24 data bytes.
constexpr size_t kPingRequestSize = 32;

// One's-complement checksum over the big-endian 16-bit words (a trailing odd byte is not summed).
uint16_t ping_checksum(const uint8_t* data, size_t size);
// Microseconds shown as milliseconds, always rounded up.
uint32_t ping_us_to_ms(uint32_t us);
// Microsecond clock (monotonic, wraps at 32 bits).
uint32_t ping_now_us();
// Writes the echo request with its checksum.
void ping_build_request(uint8_t* out, uint16_t id, uint16_t sequence, uint32_t send_us);
// The send time of a datagram (IP header and ICMP message) that is the echo reply from the target to
// our request (identifier and sequence); false for anything else.
bool ping_parse_reply(const uint8_t* datagram, size_t size, uint32_t source, uint32_t target, uint16_t id,
    uint16_t sequence, uint32_t* send_us);

// Error screen: "Ping", "Unknown host" (code 0) or "Error %d", and the host text.
void ping_show_error(int code, const char* host, KX::SelfTestUI* ui);
// Pings the host (dotted IPv4 address or name) up to 99 times on the test display until a stop key.
void ping_run(KX::SelfTestUI* ui, const char* host);
