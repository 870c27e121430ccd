// The RTCP channel: report interval, SR/SDES report bytes, SRTCP protection and the parse of received RTCP.
#include "rtp/rtcp_channel.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hxl/hxl_object_manager.h"
#include "net/time_service.h"
#include "rtp/rtp_exception.h"
#include "rtp/rtp_log.h"
#include "rtp/rtp_time.h"
#include "rtp/srtp_context.h"

namespace {
constexpr char kHostName[] = "kx7.phone";  // the fixed host name of every CNAME

// Keeps just the low 16 bits of v, which lets put32 pass its low half unmasked.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as a plain
    // int would overflow the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
        p[3];
}

// Address and port share one 64-bit value so that peer_ can be swapped atomically and a send never
// pairs a new address with an old port.
uint64_t pack(const RTP_Endpoint& e) { return static_cast<uint64_t>(e.address) << 16 | e.port; }

sockaddr_in unpack(uint64_t v)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(v));
    a.sin_addr.s_addr = htonl(static_cast<uint32_t>(v >> 16));
    return a;
}

// Signed, so a "to" that lies before "from" gives a negative result. The microsecond part may be
// negative by itself: from 1.9 s to 2.1 s is 1000000 + (100000 - 900000) = 200000.
int64_t micros_between(const timeval& from, const timeval& to)
{
    return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * 1000000 +
        (static_cast<int64_t>(to.tv_usec) - from.tv_usec);
}

const char* sdes_name(unsigned type)
{
    static const char* const names[] = {"END", "CNAME", "NAME", "EMAIL", "PHONE", "LOC", "TOOL", "NOTE", "PRIV"};
    return type < sizeof names / sizeof names[0] ? names[type] : "Unknown";
}
}  // namespace

RtcpDebugGroup::RtcpDebugGroup()
    : HXL_Debug_Group("rtcp", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

// ---- schedule ----

RTCP_Interval::RTCP_Interval(const timeval& now, double (*random)())
    : random_(random)
{
    Schedule(now);
}

// Stays true from the report time onward until Schedule moves that time, so whoever acts on it
// must end in a call of Schedule.
bool RTCP_Interval::IsReportDue(const timeval& now) const { return micros_between(nextReport_, now) >= 0; }

// Not a pure calculation: each call empties pendingOctets_, moves the average and ends the initial
// phase, so it should run once per scheduled report.
double RTCP_Interval::ComputeInterval()
{
    const double rtcp_bw = 64000.0;
    double rtcp_min_time = 15.0;
    const double n = 2;
    if (initial_) {
        // The first interval uses half the minimum: 7.5 s times a factor from 0.5 to 1.5 gives
        // 3.75 to 11.25 s. Later ones give 7.5 to 22.5 s.
        rtcp_min_time = 15.0 / 2.0;
        avgSize_ = 128.0;
        initial_ = 0;
    }
    // Read and reset are one atomic step, so octets that Receive adds meanwhile on its own thread
    // count in this interval or the next and are not lost.
    const uint32_t pending = static_cast<uint32_t>(pendingOctets_.exchange(0, std::memory_order_relaxed));
    // A moving average with a weight of 1/16 for the octets received since the last call: from 128
    // with 160 pending it becomes 130, with none pending 120.
    avgSize_ += (static_cast<double>(pending) - avgSize_) * 0.0625;
    // With an average of 128 this is 0.004 s, so the minimum below decides; the average would have
    // to pass 480000 octets to exceed 15 s.
    double t = n * avgSize_ / rtcp_bw;
    if (t < rtcp_min_time)
        t = rtcp_min_time;
    return t * (random_() + 0.5);
}

void RTCP_Interval::Schedule(const timeval& now)
{
    interval_ = ComputeInterval();
    nextReport_ = now;
    // The cast drops the fraction: an interval of 11.2 s schedules the report 11 s ahead, while
    // Interval() still returns 11.2.
    rtp_timeval_add_ms(nextReport_, static_cast<uint32_t>(interval_) * 1000);
}

// ---- channel ----

timeval RTCP_Channel::Now()
{
    timeval tv {};
    KX::TimeService::instance()->GetTimeOfDay(&tv);
    return tv;
}

timeval RTCP_Channel::Monotonic()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return timeval {ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

// The base class is built before clock_ exists, so the first report time comes from Monotonic()
// directly. A clock set later with SetScheduleClock takes over that time as it stands until the
// next Schedule.
RTCP_Channel::RTCP_Channel(int socket, const RTP_Endpoint& peer, const uint8_t* key, const uint8_t* salt)
    : RTCP_Interval(Monotonic())
    , KX::KLog(HXL_Singleton<RtcpDebugGroup>::instance())
    , socket_(socket)
    , peer_(pack(RTP_Endpoint {peer.address, static_cast<uint16_t>(peer.port + 1)}))
{
    // The presence of these two objects is what later switches protection on; SendReport and
    // Receive test them and not the key.
    if (key) {
        encryptor_ = std::make_unique<KX::SRTCP_Encryptor>(key, salt, KX::SRTP_SERVICES_ALL);
        decryptor_ = std::make_unique<KX::SRTCP_Decryptor>(key, salt, KX::SRTP_SERVICES_ALL);
    }
}

RTCP_Channel::~RTCP_Channel() = default;

sockaddr_in RTCP_Channel::GetPeer() const { return unpack(peer_.load(std::memory_order_acquire)); }

// Takes the RTCP port itself, whereas the constructor is given the RTP port and adds 1. The next
// report already goes to the new peer, because SendReport loads it for each send.
void RTCP_Channel::SetPeer(const RTP_Endpoint& rtcp_peer) { peer_.store(pack(rtcp_peer), std::memory_order_release); }

// Copied under the lock so that all six words come from the same block; they are zero until a
// block has been received.
RTCP_Channel::ReportBlock RTCP_Channel::LastReportBlock() const
{
    std::lock_guard<std::mutex> guard(lock_);
    ReportBlock b;
    std::memcpy(b.words, lastBlock_, sizeof b.words);
    return b;
}

size_t RTCP_Channel::FormatCname(uint32_t ssrc, char* out, size_t size)
{
    const int n = snprintf(out, size, "%08X@%s", ssrc, kHostName);
    // snprintf returns the length the full text needs, so a truncated result is cut to what was
    // really stored. size must be at least 1 for that.
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1);
}

size_t RTCP_Channel::BuildReportBlock(uint8_t* p, const RTCP_ReceiverStats& stats)
{
    // Loss is measured since the previous report block, so every call moves the two prior values
    // and must belong to one report. With 100 more packets expected and 90 more received, 10 are
    // lost and the fraction is 10 * 256 / 100 = 25.
    const uint32_t expected_interval = stats.expected - expectedPrior_;
    const int32_t lost_interval = static_cast<int32_t>(expected_interval - (stats.received - receivedPrior_));
    expectedPrior_ = stats.expected;
    receivedPrior_ = stats.received;
    uint32_t fraction = 0;
    // Duplicates can make more packets arrive than were expected; the negative loss is then
    // reported as a fraction of 0. The first test also prevents a division by zero.
    if (expected_interval != 0 && lost_interval > 0)
        fraction = static_cast<uint32_t>(
                       (static_cast<int64_t>(lost_interval) * 256) / static_cast<int32_t>(expected_interval)) &
            0xFF;
    // The total loss is a 24-bit two's complement number: one packet more than expected gives
    // 0xFFFFFF, which ParseBlocks reads back as -1.
    const uint32_t cumulative = (stats.expected - stats.received) & 0xFFFFFF;
    put32(p, stats.ssrc);
    put32(p + 4, fraction << 24 | cumulative);
    put32(p + 8, static_cast<uint32_t>(stats.wraps) << 16 | stats.highest_seq);
    put32(p + 12, stats.jitter);
    uint32_t lsr = 0, dlsr = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (srReceived_) {
            // The middle 32 bits of the NTP time: seconds 0x11112222 and fraction 0x33334444 give
            // 0x22223333. Both this and the delay stay 0 until an SR has arrived.
            lsr = lastSrNtp_[0] << 16 | lastSrNtp_[1] >> 16;
            const int64_t us = micros_between(lastSrArrival_, clock_());
            // The delay is in units of 1/65536 s, so 2.5 s, or 2500000 us, becomes 163840. The
            // arrival was stamped by the same clock_, and a negative difference is sent as 0.
            dlsr = us > 0 ? static_cast<uint32_t>(static_cast<double>(us) * 0.065536) : 0;
        }
    }
    put32(p + 16, lsr);
    put32(p + 20, dlsr);
    return 24;
}

void RTCP_Channel::SendSenderReport(
    const timeval& now, const RTCP_ReceiverStats& stats, uint32_t ssrc, const RTP_SenderInfo& sender)
{
    SendReport(report_, BuildSenderReport(now, stats, ssrc, sender));
}

void RTCP_Channel::SendBye(
    const timeval& now, const RTCP_ReceiverStats& stats, uint32_t ssrc, const RTP_SenderInfo& sender)
{
    // Returning here also leaves the schedule untouched, as only SendReport moves it.
    if (sender.packets == 0)
        return;
    size_t n = BuildSenderReport(now, stats, ssrc, sender);
    // The BYE is appended in report_ behind the SR and SDES: 84 + 8 = 92 bytes of the 256
    // available. A longer host name or more blocks must still leave room for it.
    uint8_t* bye = report_ + n;
    bye[0] = 0x81;
    bye[1] = 203;
    put16(bye + 2, 1);
    put32(bye + 4, ssrc);
    n += kByeBytes;
    SendReport(report_, n);
}

size_t RTCP_Channel::BuildSenderReport(
    const timeval& now, const RTCP_ReceiverStats& stats, uint32_t ssrc, const RTP_SenderInfo& sender)
{
    uint8_t* p = report_;
    p[0] = 0x81;
    p[1] = 200;
    // RTCP lengths count 32-bit words minus one: 28 bytes of header and sender data plus a 24-byte
    // block are 52 bytes, so 12.
    put16(p + 2, 12);
    put32(p + 4, ssrc);
    uint32_t ntp_seconds = 0, ntp_fraction = 0;
    timeval_to_ntp(now, ntp_seconds, ntp_fraction);
    put32(p + 8, ntp_seconds);
    put32(p + 12, ntp_fraction);
    put32(p + 16, sender.timestamp);
    put32(p + 20, sender.packets);
    put32(p + 24, sender.octets);
    size_t n = 28 + BuildReportBlock(p + 28, stats);
    // SDES with the CNAME, null octets up to the next 32-bit boundary (at least one).
    uint8_t* sdes = p + n;
    char cname[32];
    const size_t cname_length = FormatCname(ssrc, cname, sizeof cname);
    // Header and SSRC, item type and length, the text and one null. The 18-character CNAME makes
    // 29 bytes, rounded up to 32.
    size_t sdes_bytes = 8 + 2 + cname_length + 1;
    sdes_bytes = (sdes_bytes + 3) & ~static_cast<size_t>(3);
    // The zeros left behind the text serve as both the end marker and the padding, so the clearing
    // must come before the fields are written.
    std::memset(sdes, 0, sdes_bytes);
    sdes[0] = 0x81;
    sdes[1] = 202;
    put16(sdes + 2, static_cast<uint32_t>(sdes_bytes / 4 - 1));
    put32(sdes + 4, ssrc);
    sdes[8] = 1;
    sdes[9] = static_cast<uint8_t>(cname_length);
    std::memcpy(sdes + 10, cname, cname_length);
    n += sdes_bytes;
    return n;
}

// Sends a 32-byte RR without SDES. It shares report_ and the prior loss counts with the sender
// report, so the two must not be built at the same time.
void RTCP_Channel::SendReceiverReport(const RTCP_ReceiverStats& stats, uint32_t ssrc)
{
    uint8_t* p = report_;
    p[0] = 0x81;
    p[1] = 201;
    put16(p + 2, 7);
    put32(p + 4, ssrc);
    const size_t n = 8 + BuildReportBlock(p + 8, stats);
    SendReport(report_, n);
}

void RTCP_Channel::SendReport(const uint8_t* bytes, size_t length)
{
    const uint8_t* out = bytes;
    size_t out_length = length;
    bool send = true;
    if (encryptor_) {
        uint8_t* protected_bytes = nullptr;
        // On success out_length becomes the protected length, which replaces the plain one in the
        // send below.
        const int status = encryptor_->srtcp_protect(bytes, length, &protected_bytes, &out_length);
        if (status != 0) {
            rtp_log_error("encrypt error %d\n", status);
            send = false;  // never in clear on an encrypted call
        }
        out = protected_bytes;
    }
    if (send) {
        const sockaddr_in peer = GetPeer();
        if (::sendto(socket_, out, out_length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0)
            rtp_log_error("SendReport: sendto(%d) error %d\n", static_cast<int>(out_length), errno);
    }
    // Runs even when protection or sending failed; otherwise the report would remain due and be
    // retried at each check.
    Schedule(clock_());
}

// ---- receive ----

// Takes 2, 4 or 24 bytes at a time from what remains of the packet; a short read throws.
class RTCP_Channel::Reader {
public:
    Reader(const uint8_t* p, int remaining)
        : p_(p)
        , remaining_(remaining)
    {
    }

    // The size is checked before the pointer moves, so every read of the parser stays inside the
    // packet. The result points into the packet itself, and line just identifies the caller in the
    // error text.
    const uint8_t* take(int bytes, long line)
    {
        if (remaining_ < bytes)
            throw RTP_Exception("get_next_ptr(line %ld) remain %d < required %d bytes", line, remaining_, bytes);
        const uint8_t* at = p_;
        p_ += bytes;
        remaining_ -= bytes;
        return at;
    }
    int remaining() const { return remaining_; }
    const uint8_t* peek() const { return p_; }

private:
    const uint8_t* p_;
    int remaining_;
};

bool RTCP_Channel::Receive(const uint8_t* bytes, size_t length, const sockaddr_in* source)
{
    try {
        const uint8_t* p = bytes;
        size_t n = length;
        if (decryptor_) {
            uint8_t* plain = nullptr;
            const int status = decryptor_->srtcp_unprotect(bytes, length, &plain, &n);
            if (status != 0)
                throw RTP_Exception("decryptor error: %d", status);
            p = plain;
        }
        // Checked before the length is narrowed to int for the parser. The text reuses the wording
        // of Reader::take, with the limit in the place of the remaining bytes.
        if (n > KX::SRTP_Context::MAX_PACKET_BYTES)
            throw RTP_Exception("get_next_ptr(line %ld) remain %d < required %d bytes", static_cast<long>(__LINE__),
                static_cast<int>(KX::SRTP_Context::MAX_PACKET_BYTES), static_cast<int>(n));
        ParseCompound(p, static_cast<int>(n));
        // Reached only if the whole datagram parsed. When a later packet in it throws, its octets
        // are not counted, but the counters and SR times set by earlier packets remain.
        pendingOctets_.fetch_add(static_cast<int32_t>(n), std::memory_order_relaxed);
        // RFC 3550 A.2: a valid compound starts with an SR or RR of version 2 without padding.
        return n >= 8 && (p[0] & 0xE0) == 0x80 && (p[1] == 200 || p[1] == 201);
    } catch (const RTP_Exception& e) {
        char address[INET_ADDRSTRLEN] = "0.0.0.0";
        int port = 0;
        if (source) {
            inet_ntop(AF_INET, &source->sin_addr, address, sizeof address);
            port = ntohs(source->sin_port);
        }
        // An exception ends here and becomes a false result, so a malformed datagram does not
        // disturb the polling thread.
        if (rtp_refusal_logged(RtpRefusal::Rtcp, *this))
            KX_INFO("RTCP packet dropped: %s [from: %s:%d]\n", e.GetText(), address, port);
        return false;
    }
}

void RTCP_Channel::ParseCompound(const uint8_t* p, int remaining)
{
    while (remaining >= 1) {
        if (remaining < 4)
            throw RTP_Exception("");
        // The length field holds words minus one: 6 means 28 bytes. Even 0 gives 4, so the loop
        // always advances.
        const int size = ((static_cast<int>(p[2]) << 8 | p[3]) + 1) * 4;
        // A packet claiming more than is left is parsed within the bytes that exist; remaining
        // then drops below zero and the loop ends.
        ParsePacket(p, remaining < size ? remaining : size, size);
        p += size;
        remaining -= size;
    }
    KX_INFO("\n");
}

// Returns the bytes left unread, which ParseCompound ignores because it advances by the declared
// size. The version is not checked here; Receive checks it for the first packet of the compound.
int RTCP_Channel::ParsePacket(const uint8_t* packet, int remaining, int size)
{
    Reader r(packet, remaining);
    const uint8_t* head = r.take(4, __LINE__);
    if (head[0] & 0x20)
        return r.remaining();  // padded packets are skipped
    const int count = head[0] & 0x1F;
    switch (head[1]) {
    case 200: {
        const uint8_t* sr = r.take(24, __LINE__);
        const uint32_t ntp_seconds = get32(sr + 4), ntp_fraction = get32(sr + 8);
        {
            // NTP time and arrival change together under the lock, so BuildReportBlock on the
            // audio thread cannot combine one SR's time with another's arrival. They are stored
            // before the blocks are read and so survive a truncated block list.
            std::lock_guard<std::mutex> guard(lock_);
            lastSrNtp_[0] = ntp_seconds;
            lastSrNtp_[1] = ntp_fraction;
            lastSrArrival_ = clock_();
            srReceived_ = 1;
        }
        KX_INFO("[ SR ] SRC %08X\n", get32(sr));
        KX_INFO("  NTP %d sec, %d fr\n", static_cast<int>(ntp_seconds), static_cast<int>(ntp_fraction));
        KX_INFO("  rtp %d\n", static_cast<int>(get32(sr + 12)));
        KX_INFO("  psent %d\n", static_cast<int>(get32(sr + 16)));
        KX_INFO("  osent %d\n", static_cast<int>(get32(sr + 20)));
        ParseBlocks(r, count);
        ++srCount_;
        break;
    }
    case 201: {
        const uint32_t ssrc = get32(r.take(4, __LINE__));
        KX_INFO("[ RR ] SRC %08X\n", ssrc);
        ParseBlocks(r, count);
        ++rrCount_;
        break;
    }
    case 202:
        KX_INFO("[ SDES ]\n");
        // The chunk count of the header is not used; chunks are read until the bytes run out.
        while (r.remaining() > 0) {
            const uint32_t ssrc = get32(r.take(4, __LINE__));
            KX_INFO("  SRC %08X\n", ssrc);
            while (r.remaining() > 0) {
                // The consumed bytes are counted from the packet start, which is itself on a
                // boundary. After an 18-character CNAME 28 bytes are consumed, the first null
                // makes 29, and the loop goes on to 32.
                if (*r.peek() == 0) {
                    // The chunk ends with null octets up to the next 32-bit boundary (RFC 3550 6.5): an
                    // SSRC whose first octets are zero belongs to the next chunk.
                    do
                        r.take(1, __LINE__);
                    while (r.remaining() > 0 && (remaining - r.remaining()) % 4 != 0);
                    break;
                }
                const uint8_t* item = r.take(2, __LINE__);
                const uint8_t* text = r.take(item[1], __LINE__);
                // An item length is one byte, so 255 characters and the terminator fit exactly.
                // The text in the packet has no terminator, and bytes outside printable ASCII
                // become dots in the log.
                char printable[256];
                for (int i = 0; i < item[1]; ++i)
                    printable[i] = text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : '.';
                printable[item[1]] = 0;
                KX_INFO("    %s(\"%s\")\n", sdes_name(item[0]), printable);
            }
        }
        ++sdesCount_;
        break;
    case 203:
        // A BYE is logged with its body size and counted; its SSRCs are not read and no session
        // state changes.
        KX_INFO("[ BYE ] (%d)\n", r.remaining());
        ++byeCount_;
        break;
    case 204:
        KX_INFO("[ APP ] (%d)\n", r.remaining());
        ++appCount_;
        break;
    // An unknown type is no error: it is skipped without a count, and parsing continues with the
    // next packet.
    default:
        if (rtp_refusal_logged(RtpRefusal::Rtcp, *this))
            Err("--- UNKNOWN %d --- (%d)\n", static_cast<int>(head[1]), r.remaining());
        if (group_->enabled(HXL_DL_DUMP))
            KX_DUMP(packet, static_cast<unsigned>(remaining < size ? remaining : size), "%s", "");
        break;
    }
    return r.remaining();
}

void RTCP_Channel::ParseBlocks(Reader& r, int count)
{
    // Each block overwrites lastBlock_ whatever its SSRC, so LastReportBlock returns the last one
    // of the latest report. A count larger than the data makes take throw after the complete
    // blocks were stored.
    for (int i = 0; i < count; ++i) {
        const uint8_t* b = r.take(24, __LINE__);
        uint32_t words[6];
        for (int w = 0; w < 6; ++w)
            words[w] = get32(b + 4 * w);
        {
            std::lock_guard<std::mutex> guard(lock_);
            std::memcpy(lastBlock_, words, sizeof words);
        }
        KX_INFO("  SRC %08X\n", words[0]);
        // Shifting left drops the fraction byte and shifting back as a signed value extends the
        // 24-bit sign: 0x19FFFFFF gives -1, with 0x19 = 25 logged as the fraction.
        const int32_t cumulative = static_cast<int32_t>(words[1] << 8) >> 8;
        KX_INFO("    Lost: frac %d, number %d\n", static_cast<int>(words[1] >> 24), static_cast<int>(cumulative));
        KX_INFO("    Last: seq  %d, cycle %d, jitter %d, time %d, delay %d\n", static_cast<int>(words[2] & 0xFFFF),
            static_cast<int>(words[2] >> 16), static_cast<int>(words[3]), static_cast<int>(words[4]),
            static_cast<int>(words[5]));
    }
}
