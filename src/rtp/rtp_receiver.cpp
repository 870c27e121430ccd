// The RTP receiver: bounds-checked parse, SRTP check, telephone events, RFC 3550 statistics and playout.
#include "rtp/rtp_receiver.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "hxl/hxl_object_manager.h"
#include "rtp/rtp_exception.h"
#include "rtp/rtp_log.h"
#include "rtp/rtp_media_ports.h"
#include "rtp/srtp_context.h"
#include "runtime/kx_time.h"

namespace {
// Turns received datagrams into stored voice packets, key press reports and reception statistics.
// Receive hands a datagram to Parse, which decrypts and checks it, and then to Handle, which
// stores voice and updates the counters; a null datagram goes to EmptyPoll, which times the
// silence that ends a stream. GetFrame takes packets out for playout and GetStatistics reads the
// counters. These last two, Handle and EmptyPoll share the buffer's lock, and notify_ is called
// only after it is released.
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kSeqMod = 65536;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
        p[3];
}

// Hands out the header pieces of a datagram; a piece beyond its end throws "get_next_ptr() error".
class Cursor {
public:
    Cursor(const uint8_t* p, int32_t remaining)
        : p_(p)
        , remaining_(remaining)
    {
    }
    // The test comes before the pointer moves, so a refused request changes nothing and p_ and
    // remaining_ go on describing the same range.
    const uint8_t* next(int32_t bytes)
    {
        if (bytes < 0 || remaining_ < bytes)
            throw RTP_Exception("get_next_ptr() error");
        const uint8_t* at = p_;
        p_ += bytes;
        remaining_ -= bytes;
        return at;
    }
    const uint8_t* at() const { return p_; }
    int32_t remaining() const { return remaining_; }

private:
    const uint8_t* p_;
    int32_t remaining_;
};

// The static payload types of PCMU, PCMA and G.729.
bool is_voice_type(uint32_t type) { return type == 0 || type == 8 || type == 18; }

// The monotonic clock does not follow changes of the wall clock, which would otherwise show up as
// jitter.
uint64_t monotonic_us()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// An arrival time in the stream's timestamp units (8 kHz), modulo 2^32 as the timestamps are.
uint32_t arrival_units(uint64_t us) { return static_cast<uint32_t>(us * 8u / 1000u); }
}  // namespace

// One parsed packet; the payload points into the datagram or the decryptor's buffer.
struct RTP_Receiver::Packet {
    uint32_t version;
    bool marker;
    uint32_t type;
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
    const uint8_t* payload;
    int32_t payload_length;
    // The whole packet after decryption, header included; only the traces use it.
    int32_t length;
    bool dtmf;
};

RTP_Receiver::RTP_Receiver(int socket, const RTP_Endpoint& /*remote*/, int32_t payload_type, RTP_Notify* notify,
    const uint8_t* key, const uint8_t* salt, uint16_t /*peer_seq*/, uint32_t peer_ssrc, int32_t max_jitter,
    int32_t jb_mode, bool check_peer_ssrc, RTP_BufferStore* buffers)
    : KX::KLog(HXL_Singleton<RtpDebugGroup>::instance())
    , buffers_(buffers)
    , adaptive_(jb_mode != 0)
    , descriptor_(socket)
    , notify_(notify)
    , checkPeerSsrc_(check_peer_ssrc)
    , expectedPayloadType_(payload_type)
    , clock_(now_ms)
    , arrivalClock_(monotonic_us)
{
    // Without a key there is no decryptor, and Parse reads the datagrams as plain RTP.
    if (key)
        decryptor_ = std::make_unique<KX::SRTP_Decryptor>(key, salt, peer_ssrc, KX::SRTP_SERVICES_ALL);
    buffer_ =
        buffers_ ? buffers_->Take(max_jitter, jb_mode != 0) : std::make_unique<RTP_Buffer>(max_jitter, jb_mode != 0);
}

RTP_Receiver::~RTP_Receiver()
{
    decryptor_.reset();
    // A store gets the buffer back for a later receiver; without one the buffer is freed here.
    if (buffers_)
        buffers_->Keep(std::move(buffer_));
    buffer_.reset();
}

bool RTP_Receiver::Receive(const uint8_t* datagram, int32_t length, const sockaddr_in* source)
{
    if (!datagram) {
        EmptyPoll();
        return false;
    }
    // Taken before parsing, so that the time spent on decryption does not count as jitter.
    const uint64_t arrival_us = arrivalClock_();
    Packet packet;
    try {
        if (!Parse(datagram, length, source, packet))
            return false;
    } catch (const RTP_Exception& e) {
        char address[INET_ADDRSTRLEN] = "0.0.0.0";
        int port = 0;
        if (source) {
            inet_ntop(AF_INET, &source->sin_addr, address, sizeof address);
            port = ntohs(source->sin_port);
        }
        if (rtp_refusal_logged(RtpRefusal::Rtp, *this))
            KX_INFO("RTP packet dropped: %s [from: %s:%d]", e.GetText(), address, port);
        // Counted whether or not the refusal was logged. A packet of an unexpected payload type
        // takes the plain false return of Parse and is not counted here.
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return Handle(packet, arrival_us);
}

bool RTP_Receiver::Parse(const uint8_t* data, int32_t length, const sockaddr_in* /*source*/, Packet& out)
{
    if (length < 0)
        throw RTP_Exception("get_next_ptr() error");
    // Decryption comes first and replaces data and length, so every check below reads the plain
    // packet. Any status but 0 drops the packet.
    if (decryptor_) {
        uint8_t* plain = nullptr;
        size_t plain_length = 0;
        const int status =
            decryptor_->decrypt(data, static_cast<size_t>(length), &plain, &plain_length, checkPeerSsrc_);
        if (status != 0)
            throw RTP_Exception("decrypt error: %d", status);
        data = plain;
        length = static_cast<int32_t>(plain_length);
    }
    if (group_->enabled(HXL_DL_DUMP))
        KX_DUMP(data, static_cast<unsigned>(length), "the received packet contains %d bytes", static_cast<int>(length));
    Cursor c(data, length);
    const uint8_t* h = c.next(12);
    out.version = h[0] >> 6;
    if (out.version > 2)
        throw RTP_Exception("unsupported RTP version %d", static_cast<int>(out.version));
    out.marker = (h[1] & 0x80) != 0;
    out.type = h[1] & 0x7F;
    out.seq = get16(h + 2);
    out.timestamp = get32(h + 4);
    out.ssrc = get32(h + 8);
    // Another source inside the peer's stream is dropped before anything of it is used; a new SSRC is
    // taken only once the known one has been silent a stream's silence time (a peer's restart).
    if (havePeerSsrc_ && out.ssrc != peerSsrc_ && clock_() - peerHeardMs_ < kSilenceMs)
        throw RTP_Exception("SSRC %u is not the peer's", static_cast<unsigned>(out.ssrc));
    // The low four bits count the CSRC entries of 4 bytes: a first byte of 0x82 skips 8 bytes, and
    // the most is 60.
    c.next(4 * (h[0] & 0x0F));
    // The extension's own length, in bytes 2 and 3 of its 4-byte head, counts 32-bit words without
    // that head: a value of 2 skips 8 more bytes.
    if (h[0] & 0x10) {
        const uint8_t* extension = c.next(4);
        c.next(4 * static_cast<int32_t>(get16(extension + 2)));
    }
    int32_t payload_length = c.remaining();
    // The last byte tells how many bytes of padding to take off, itself included. With 164 bytes
    // after the header and a last byte of 4, the payload is 160.
    if (h[0] & 0x20) {
        const int32_t padding = payload_length > 0 ? data[length - 1] : 0;
        if (padding > payload_length)
            throw RTP_Exception("get_next_ptr() error");
        payload_length -= padding;
    }
    out.payload = c.at();
    out.payload_length = payload_length;
    out.length = length;
    out.dtmf = static_cast<int32_t>(out.type) == dtmfPayloadType_.load(std::memory_order_relaxed);
    // Telephone events pass without the voice type checks below, but need 4 bytes because Handle
    // reads payload bytes 0 to 3.
    if (out.dtmf) {
        if (payload_length < 4)
            throw RTP_Exception("get_next_ptr() error");
        return true;
    }
    // -1 accepts any of the voice types; Handle then fixes the expected type to that of the packet
    // that starts the stream.
    const int32_t expected = expectedPayloadType_.load(std::memory_order_relaxed);
    if (expected != -1 && static_cast<int32_t>(out.type) != expected) {
        if (rtp_refusal_logged(RtpRefusal::Rtp, *this))
            KX_INFO("unexpected payload: %d ssrc=%d expected %d", static_cast<int>(out.type),
                static_cast<int>(sourceSsrc_.load(std::memory_order_relaxed)), static_cast<int>(expected));
        return false;
    }
    if (!is_voice_type(out.type))
        throw RTP_Exception("unsupported payload type %d", static_cast<int>(out.type));
    return true;
}

bool RTP_Receiver::Handle(const Packet& p, uint64_t arrival_us)
{
    const char* encrypted = decryptor_ ? "yes" : "no";
    bool report_dtmf = false, report_start = false;
    havePeerSsrc_ = true;
    peerSsrc_ = p.ssrc;
    peerHeardMs_ = clock_();
    {
        KX::MonitorLock lock(*buffer_);
        if (p.dtmf) {
            // One key press comes as many packets, with the same timestamp or one that moves on by
            // 160. Since the last timestamp is updated each time, 8000, 8160 and 8320 stay one
            // press, while 9600 after them is a new one. A marker reports the key in any case.
            const bool repeat =
                haveDtmf_ && (p.timestamp == lastDtmfTimestamp_ || p.timestamp == lastDtmfTimestamp_ + 160);
            rtp_log_diag(
                "rx dtmf %d/%d encr: %s", static_cast<int>(p.payload[0]), static_cast<int>(p.length), encrypted);
            report_dtmf = !repeat || p.marker;
            lastDtmfSequence_ = p.seq;
            lastDtmfTimestamp_ = p.timestamp;
            haveDtmf_ = 1;
            KX_DEBG("seq %d, ts %ld [ev %d, e %d, dur %d] %s", static_cast<int>(p.seq), static_cast<long>(p.timestamp),
                static_cast<int>(p.payload[0]), static_cast<int>(p.payload[1] >> 7),
                static_cast<int>(get16(p.payload + 2) / 8), p.marker ? " M" : "");
        } else {
            KX_DEBG(p.type == 0   ? "rx %d seq: %u encr: %s pcmu"
                    : p.type == 8 ? "rx %d seq: %u encr: %s pcma"
                                  : "rx %d seq: %u encr: %s g729",
                static_cast<int>(p.length), static_cast<unsigned>(p.seq), encrypted);
            if (first_)
                sourceSsrc_.store(p.ssrc, std::memory_order_relaxed);
            // A packet the buffer refuses still goes into the sequence and jitter figures below;
            // notStored_ tells the two apart.
            if (!buffer_->PutPacket(p.seq, p.timestamp, p.type, p.payload, p.payload_length))
                ++notStored_;
            if (!streamActive_) {
                if (expectedPayloadType_.load(std::memory_order_relaxed) == -1)
                    expectedPayloadType_.store(static_cast<int32_t>(p.type), std::memory_order_relaxed);
                report_start = true;
                streamActive_ = true;
            }
        }
        // Any accepted packet, telephone events included, ends the silence that EmptyPoll is
        // timing.
        silenceStart_ = 0;
        if (first_)
            InitSeq(p.seq);
        else
            UpdateSeq(p.seq);
        lastSequence_ = p.seq;
        // RFC 3550 6.4.1: the arrival time in timestamp units, so that a packet a few milliseconds late
        // counts those milliseconds (the 20 ms arrival ticks would round them to 0 or 160 units).
        const int32_t transit = static_cast<int32_t>(p.timestamp - arrival_units(arrival_us));
        // The change of transit time between two packets, where the sign does not matter.
        // Subtracting unsigned and reading the result as signed keeps it right when timestamps
        // wrap. Packets 160 units apart that arrive 25 ms (200 units) apart give 40.
        const double d = std::fabs(static_cast<double>(
            static_cast<int32_t>(static_cast<uint32_t>(transit) - static_cast<uint32_t>(lastTransit_))));
        lastTransit_ = transit;
        // The first packet has no earlier transit to compare with. After that each change moves
        // the average by a sixteenth: from 0, a change of 40 gives 2.5.
        if (!first_) {
            jitter_ += (d - jitter_) / 16.0;
            if (jitter_ > maxJitter_)
                maxJitter_ = jitter_;
        }
        first_ = 0;
    }
    if (report_dtmf && notify_)
        notify_->OnDtmf(p.payload[0]);
    if (report_start && notify_)
        notify_->OnRtpStream(true);
    // False does not mean dropped here: a packet of version 0 or 1 has been handled like the
    // others by now.
    return p.version == 2;
}

void RTP_Receiver::InitSeq(uint16_t seq)
{
    // One below the first number, so that the expected count, maximum minus base, is 1 after one
    // packet. For sequence 0 the base wraps to 2^32 - 1 and the unsigned difference is still 1.
    baseSeq_ = static_cast<uint32_t>(seq) - 1;
    maxSeq_ = seq;
    // Beyond any 16-bit number, so no packet matches it until a jump has set it.
    badSeq_ = kSeqMod + 1;
    cycles_ = 0;
    received_ = 0;
}

// Sorts a packet by its forward distance from the highest number, modulo 65536: below 3000 it is
// progress, up to 65436 a jump, above that late. After 100, number 103 has distance 3 and number
// 98 has 65534.
void RTP_Receiver::UpdateSeq(uint16_t seq)
{
    const uint16_t udelta = static_cast<uint16_t>(seq - maxSeq_);
    KX_DEBG("seq=%u delta=%u probation=%u base_seq=%u", static_cast<unsigned>(seq), static_cast<unsigned>(udelta),
        probation_, baseSeq_);
    // Packets on probation are not counted, and a break in the run asks for one more successor.
    // The packet that completes it restarts the figures: if 11 completes the run after 10, the
    // base is 10, with one expected and one received.
    if (probation_) {
        if (seq == static_cast<uint16_t>(maxSeq_ + 1)) {
            --probation_;
            maxSeq_ = seq;
            if (probation_ == 0) {
                InitSeq(seq);
                ++received_;
            }
        } else {
            probation_ = 1;
            maxSeq_ = seq;
        }
        return;
    }
    if (udelta != 1)
        rtp_ports::report_sequence_gap(seq, static_cast<uint32_t>(maxSeq_) + 1);
    if (udelta < kMaxDropout) {
        KX_INFO("update_seq: in order, with permissible gap");
        // A smaller number at a short forward distance means a wrap: 2 after 65535 has distance 3
        // and adds 65536 to cycles_.
        if (seq < maxSeq_)
            cycles_ += kSeqMod;
        maxSeq_ = seq;
    } else if (udelta <= kSeqMod - kMaxMisorder) {
        KX_INFO("the sequence number made a very large jump");
        // A single stray number is remembered but not counted. Only if its direct successor comes
        // is the sender taken to have restarted: after 100, number 5000 is left out and 5001
        // begins new figures.
        if (seq != badSeq_) {
            badSeq_ = (static_cast<uint32_t>(seq) + 1) & (kSeqMod - 1);
            return;
        }
        InitSeq(seq);
    } else {
        KX_INFO("duplicate or reordered packet");
    }
    ++received_;
    KX_DEBG("update_seq: m_received=%lu", static_cast<unsigned long>(received_));
}

void RTP_Receiver::EmptyPoll()
{
    if (!streamActive_)
        return;
    const uint32_t now = clock_();
    bool stopped = false;
    {
        KX::MonitorLock lock(*buffer_);
        if (silenceStart_ == 0) {
            // 0 stands for no silence being timed, so a clock reading of 0 is stored as 1.
            silenceStart_ = now ? now : 1;
        } else if (now - silenceStart_ > kSilenceMs - 1) {
            // The next voice packet will find the stream inactive and report a new start.
            streamActive_ = false;
            stopped = true;
        }
    }
    if (stopped && notify_)
        notify_->OnRtpStream(false);
}

// Milliseconds until EmptyPoll would end the stream, 0 when that is due, or -1 when no silence is
// being timed. It uses the same limit as EmptyPoll, so a poll made at the deadline does end it.
int32_t RTP_Receiver::SilenceDeadlineMs(uint32_t now) const
{
    if (!streamActive_ || silenceStart_ == 0)
        return -1;
    const uint32_t elapsed = now - silenceStart_;
    return elapsed >= kSilenceMs ? 0 : static_cast<int32_t>(kSilenceMs - elapsed);
}

int32_t RTP_Receiver::GetFrame(uint8_t* buffer, int32_t size, uint8_t* header)
{
    KX::MonitorLock lock(*buffer_);
    if (!adaptive_) {
        // Once the fixed buffer runs dry, playout waits for more than 4 packets: with 4 it still
        // returns 0, with 5 it starts. prefill_ then drops to 0 and packets flow until none is
        // left.
        if (static_cast<int32_t>(buffer_->Count()) <= prefill_) {
            prefill_ = 4;
            return 0;
        }
        prefill_ = 0;
    }
    RTP_Packet_Interface* queue = buffer_->GetPacketInterface();
    if (!queue || !queue->HasPacket())
        return 0;
    const RTP_Buffer_Packet* packet = queue->Front();
    // A payload larger than the caller's buffer is cut, and the rest is lost with the Release
    // below.
    int32_t n = packet->length < size ? packet->length : size;
    if (n < 0)
        n = 0;
    std::memcpy(buffer, packet->payload, static_cast<size_t>(n));
    if (header) {
        // Needs room for 12 bytes. Only payload type, sequence and timestamp are filled in; the
        // version bits, marker and SSRC stay 0.
        std::memset(header, 0, 12);
        header[1] = static_cast<uint8_t>(packet->payload_type & 0x7F);
        header[2] = static_cast<uint8_t>(packet->sequence >> 8);
        header[3] = static_cast<uint8_t>(packet->sequence);
        for (int i = 0; i < 4; ++i)
            header[4 + i] = static_cast<uint8_t>(packet->timestamp >> (24 - 8 * i));
    }
    // Comes last because packet points into the queue's storage, which may be reused once
    // released.
    queue->Release();
    return n;
}

void RTP_Receiver::GetStatistics(RTP_ReceiverStatistics& out)
{
    KX::MonitorLock lock(*buffer_);
    out.ssrc = sourceSsrc_.load(std::memory_order_relaxed);
    out.last_seq = lastSequence_;
    out.wraps = cycles_ / kSeqMod;
    // Whole timestamp units, with the fraction cut off; 8 units are one millisecond.
    out.jitter = static_cast<uint32_t>(jitter_);
    out.max_jitter = static_cast<uint32_t>(maxJitter_);
    // Adding the wraps keeps the count growing past 65535: base 65533 and maximum 2 after one wrap
    // give 65536 + 2 - 65533 = 5.
    out.expected = cycles_ + maxSeq_ - baseSeq_;
    out.received = received_;
    out.not_stored = notStored_;
}
