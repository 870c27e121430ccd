// Fuzz target: an NTP answer as the time client checks and reads it.
#include <cstdint>

#include "fuzz_support.h"
#include "net/ntp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    if (size > 0xFFFF)
        return 0;
    const unsigned length = static_cast<unsigned>(size);
    // The request's transmit time is the answer's own originate time, so the later checks run too.
    Ntp_Stamp sent {0, 0};
    if (length >= NTP_PACKET_SIZE)
        sent = ntp_decode(data).originate;
    const NtpVerdict verdict = ntp_check_answer(data, length, sent);
    ntp_verdict_value(verdict, data, length);
    if (length >= NTP_PACKET_SIZE) {
        const Ntp_Packet p = ntp_decode(data);
        ntp_diff_us(p.originate, p.receive);
        ntp_diff_us(p.transmit, p.reference);
        ntp_to_timeval(p.transmit);
    }
    return 0;
}
