// The program kx7, registered at Kamailio, as a careless or hostile SIP peer meets it at its own port:
// a CANCEL of nothing, a re-INVITE out of order, and RTP from other sources than the call's peer.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// A UDP socket on loopback (the port given, or any) that talks to the phone.
struct Udp {
    int fd = -1;
    unsigned short port = 0;
    explicit Udp(unsigned short at = 0) : fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(at);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << at;
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Udp() { ::close(fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    void send(const std::string& bytes, unsigned short to) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram, "" after ms.
    std::string receive(int ms) const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return {};
        std::string buffer(70000, '\0');
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    // The first datagram that passes the check within ms ("" when none); the others are dropped.
    std::string next(const std::function<bool(const std::string&)>& check, int ms = 10000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return {};
            const std::string d = receive(left);
            if (!d.empty() && check(d))
                return d;
        }
    }
};

int status_of(const std::string& message)
{
    return message.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(message.c_str() + 8) : 0;
}

// The value of the first header line of that name (long or compact), "" when none.
std::string header(const std::string& message, const std::string& name, const std::string& compact = "")
{
    size_t at = 0;
    for (;;) {
        const size_t eol = message.find("\r\n", at);
        if (eol == std::string::npos || eol == at)
            return {};
        const std::string line = message.substr(at, eol - at);
        at = eol + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        if (strcasecmp(key.c_str(), name.c_str()) == 0 || (!compact.empty() && strcasecmp(key.c_str(), compact.c_str()) == 0)) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
}

// A response of that status to the method given (by its CSeq).
std::function<bool(const std::string&)> answer(int status, const std::string& method)
{
    return [=](const std::string& m) {
        const std::string cseq = header(m, "CSeq");
        return status_of(m) == status && cseq.size() > method.size() && cseq.compare(cseq.size() - method.size(), method.size(), method) == 0;
    };
}

// A final response to the method given.
std::function<bool(const std::string&)> final_answer(const std::string& method)
{
    return [=](const std::string& m) { return status_of(m) >= 200 && answer(status_of(m), method)(m); };
}

// The tag parameter of a From or To value.
std::string tag_of(const std::string& value)
{
    const size_t at = value.find(";tag=");
    return at == std::string::npos ? std::string() : value.substr(at + 5, value.find_first_of(";> \r", at + 5) - at - 5);
}

// A call between the peer (user 3001 at its own socket) and the phone.
struct Dialog {
    std::string call_id = "faults-" + std::to_string(::getpid()) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string from_tag = "peer1";
    std::string to_tag;
    int cseq = 1;
    unsigned short media = 0;  // the peer's RTP port
    unsigned short phone_media = 0;

    std::string sdp(const std::string& direction = "sendrecv") const
    {
        return "v=0\r\no=peer 1 " + std::to_string(cseq) + " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
               std::to_string(media) + " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=" +
               direction + "\r\n";
    }
    // A request of the peer in this dialog (branch given, CSeq number and method as given).
    std::string request(const std::string& method, unsigned short peer, unsigned short phone, const std::string& branch, int number,
                        const std::string& cseq_method = "", const std::string& body = "") const
    {
        std::string text = method + " sip:2001@127.0.0.1:" + std::to_string(phone) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                           std::to_string(peer) + ";branch=" + branch + "\r\nFrom: \"Peer\" <sip:3001@127.0.0.1:" + std::to_string(peer) +
                           ">;tag=" + from_tag + "\r\nTo: <sip:2001@127.0.0.1:" + std::to_string(phone) + ">" +
                           (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(number) + " " +
                           (cseq_method.empty() ? method : cseq_method) + "\r\nContact: <sip:3001@127.0.0.1:" + std::to_string(peer) +
                           ">\r\nMax-Forwards: 70\r\n";
        if (!body.empty())
            text += "Content-Type: application/sdp\r\n";
        return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

// kx7 as phone 2001 at Kamailio; the peers send straight to the phone's port.
class Kx7SipFaults : public Kx7AtProxy {
protected:
    // The peer calls the phone; the phone rings (180 seen, the ringing screen shown).
    void ring(Udp& peer, Dialog& d, const std::string& branch = "z9hG4bK-ring")
    {
        d.cseq = 1;
        peer.send(d.request("INVITE", peer.port, phone_port, branch, d.cseq, "", d.sdp()), phone_port);
        const std::string ringing = peer.next(answer(180, "INVITE"));
        ASSERT_FALSE(ringing.empty());
        d.to_tag = tag_of(header(ringing, "To", "t"));
        ASSERT_TRUE(row_starts(0, "1. ")) << history();
    }
    // The peer calls the phone, which is taken off hook: answered and acknowledged.
    void call(Udp& peer, Dialog& d)
    {
        ring(peer, d);
        if (HasFatalFailure())
            return;
        hook();
        const std::string ok = peer.next(answer(200, "INVITE"));
        ASSERT_FALSE(ok.empty()) << history();
        const size_t m = ok.find("m=audio ");
        ASSERT_NE(m, std::string::npos) << ok;
        d.phone_media = static_cast<unsigned short>(std::atoi(ok.c_str() + m + 8));
        peer.send(d.request("ACK", peer.port, phone_port, "z9hG4bK-ack1", 1), phone_port);
        ASSERT_TRUE(row_starts(0, "1. Connected")) << history();
    }
    // A re-INVITE of the peer with its answer (the ACK of a final answer sent).
    std::string reinvite(Udp& peer, Dialog& d, int number, const std::string& branch)
    {
        peer.send(d.request("INVITE", peer.port, phone_port, branch, number, "", d.sdp()), phone_port);
        const std::string final = peer.next([&](const std::string& m) {
            return final_answer("INVITE")(m) && header(m, "CSeq") == std::to_string(number) + " INVITE";
        });
        if (!final.empty())
            peer.send(d.request("ACK", peer.port, phone_port, status_of(final) < 300 ? branch + "-ack" : branch, number), phone_port);
        return final;
    }
};

// A CANCEL that matches no transaction gets 481 and cancels nothing; the INVITE's own CANCEL ends
// the ringing with 200 and 487.
TEST_F(Kx7SipFaults, CancelOfNoTransactionIs481AndTheCallRingsOn)
{
    start("");
    Udp peer;
    Dialog d;
    d.media = 40000;
    ring(peer, d);
    if (HasFatalFailure())
        return;
    struct Case {
        const char* what;
        std::string call_id, branch;
    } cases[] = {
        {"unknown call", "nothing-" + d.call_id, "z9hG4bK-nothing"},
        {"the call, another branch", d.call_id, "z9hG4bK-other"},
    };
    Dialog cancel = d;
    cancel.to_tag.clear();
    for (const Case& c : cases) {
        Dialog x = cancel;
        x.call_id = c.call_id;
        peer.send(x.request("CANCEL", peer.port, phone_port, c.branch, 1), phone_port);
        EXPECT_EQ(status_of(peer.next(final_answer("CANCEL"))), 481) << c.what;
    }
    EXPECT_TRUE(row_starts(0, "1. To")) << history();
    peer.send(cancel.request("CANCEL", peer.port, phone_port, "z9hG4bK-ring", 1), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("CANCEL"))), 200);
    EXPECT_FALSE(peer.next(answer(487, "INVITE")).empty());
    peer.send(d.request("ACK", peer.port, phone_port, "z9hG4bK-ring", 1), phone_port);
    EXPECT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
}

// In an answered call a re-INVITE with a CSeq below the last one gets 500 and changes nothing.
TEST_F(Kx7SipFaults, ReInviteOutOfOrderGets500)
{
    start("");
    Udp peer, media;
    Dialog d;
    d.media = media.port;
    call(peer, d);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(status_of(reinvite(peer, d, 20, "z9hG4bK-re20")), 200);
    EXPECT_EQ(status_of(reinvite(peer, d, 15, "z9hG4bK-re15")), 500);
    EXPECT_TRUE(row_starts(0, "1. Connected")) << history();
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-bye", 40), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("BYE"))), 200);
}

// RTP telephone events (event 16, which the phone's digit table refuses with "OnDtmf exception")
// reach the DTMF path only from the call's peer address and port and its SSRC.
TEST_F(Kx7SipFaults, RtpFromOtherSourcesNeverReachesTheDtmfPath)
{
    start("");
    Udp peer, media, stranger;
    Dialog d;
    d.media = media.port;
    call(peer, d);
    if (HasFatalFailure())
        return;
    ASSERT_NE(d.phone_media, 0);
    auto event = [](uint32_t ssrc, uint16_t seq) {
        std::string p(16, '\0');
        p[0] = '\x80';
        p[1] = static_cast<char>(0x80 | 101);
        p[2] = static_cast<char>(seq >> 8);
        p[3] = static_cast<char>(seq);
        p[7] = static_cast<char>(seq);  // a new timestamp each: a new event each
        for (int i = 0; i < 4; ++i)
            p[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
        p[12] = 16;
        p[13] = '\x0a';
        p[15] = '\xa0';
        return p;
    };
    auto exceptions = [&] {
        const std::string log = e2e::readFile(dir + "/data/kx7.log");
        size_t n = 0;
        for (size_t at = log.find("OnDtmf exception"); at != std::string::npos; at = log.find("OnDtmf exception", at + 1))
            ++n;
        return n;
    };
    // The peer's own stream first: its SSRC is known from then on.
    media.send(event(0x1111, 1), d.phone_media);
    ASSERT_TRUE(wait_for([&] { return exceptions() == 1; }, 10)) << e2e::readFile(dir + "/data/kx7.log");
    // Few enough that the phone's socket buffer holds them all.
    for (uint16_t i = 0; i < 20; ++i) {
        stranger.send(event(0x1111, static_cast<uint16_t>(100 + i)), d.phone_media);  // another port
        media.send(event(0x2222, static_cast<uint16_t>(2 + i)), d.phone_media);      // another SSRC
    }
    media.send(event(0x1111, 2000), d.phone_media);
    // The peer's two packets reached the DTMF path; none of the others.
    EXPECT_TRUE(wait_for([&] { return exceptions() >= 2; }, 10)) << exceptions();
    // The last one came after all the others, so they have all been read by now.
    EXPECT_EQ(exceptions(), 2u);
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-bye", 2), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("BYE"))), 200);
}

}  // namespace
