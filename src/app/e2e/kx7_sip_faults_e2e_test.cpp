// The program kx7, registered at Kamailio, as a careless or hostile SIP peer meets it at its own port:
// the RFC 4475 torture messages, a CANCEL of nothing, datagrams larger than the receive buffer,
// re-INVITEs out of order, while another is answered or while the phone's own is pending, and RTP
// from other sources than the call's peer.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// A UDP socket on a loopback address (the port given, or any) that talks to the phone on 127.0.0.1.
struct Udp {
    unsigned short port = 0;  // set by the socket's bind, before fd
    int fd = -1;
    explicit Udp(unsigned short at = 0, uint32_t host = INADDR_LOOPBACK)
        : fd(e2e::boundUdpSocket(host, at, &port))
    {
        EXPECT_GE(fd, 0) << "port " << at;
    }
    ~Udp() { ::close(fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    void send(const std::string& bytes, unsigned short to) const
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram, "" after ms.
    std::string receive(int ms) const
    {
        pollfd p {fd, POLLIN, 0};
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
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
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
        if (strcasecmp(key.c_str(), name.c_str()) == 0 ||
            (!compact.empty() && strcasecmp(key.c_str(), compact.c_str()) == 0)) {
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
        return status_of(m) == status && cseq.size() > method.size() &&
            cseq.compare(cseq.size() - method.size(), method.size(), method) == 0;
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
    return at == std::string::npos ? std::string()
                                   : value.substr(at + 5, value.find_first_of(";> \r", at + 5) - at - 5);
}

// The peer's answer to a request the phone sent it: its Via, From, To, Call-ID and CSeq copied; with
// a body, the peer's Contact (at the port given) and SDP.
std::string reply(
    const std::string& request, const std::string& status, const std::string& body = "", unsigned short port = 0)
{
    std::string text = "SIP/2.0 " + status + "\r\n";
    size_t at = request.find("\r\n") + 2;
    for (size_t eol = request.find("\r\n", at); eol != std::string::npos && eol > at;
         at = eol + 2, eol = request.find("\r\n", at)) {
        const std::string line = request.substr(at, eol - at);
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:", "Record-Route:"})
            if (strncasecmp(line.c_str(), name, std::strlen(name)) == 0)
                text += line + "\r\n";
    }
    if (!body.empty())
        text += "Contact: <sip:3001@127.0.0.1:" + std::to_string(port) + ">\r\nContent-Type: application/sdp\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A call between the peer (user 3001 at its own socket) and the phone.
struct Dialog {
    std::string call_id = "faults-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string from_tag = "peer1";
    std::string to_tag;
    int cseq = 1;
    unsigned short media = 0;  // the peer's RTP port
    unsigned short phone_media = 0;

    std::string sdp(const std::string& direction = "sendrecv") const
    {
        return "v=0\r\no=peer 1 " + std::to_string(cseq) +
            " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(media) +
            " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=" +
            direction + "\r\n";
    }
    // A request of the peer in this dialog (branch given, CSeq number and method as given).
    std::string request(const std::string& method, unsigned short peer, unsigned short phone, const std::string& branch,
        int number, const std::string& cseq_method = "", const std::string& body = "") const
    {
        std::string text = method + " sip:2001@127.0.0.1:" + std::to_string(phone) +
            " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer) + ";branch=" + branch +
            "\r\nFrom: \"Peer\" <sip:3001@127.0.0.1:" + std::to_string(peer) + ">;tag=" + from_tag +
            "\r\nTo: <sip:2001@127.0.0.1:" + std::to_string(phone) + ">" + (to_tag.empty() ? "" : ";tag=" + to_tag) +
            "\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(number) + " " +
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
    // Through the proxy (which records its route) when via_proxy.
    void ring(Udp& peer, Dialog& d, const std::string& branch = "z9hG4bK-ring", bool via_proxy = false)
    {
        d.cseq = 1;
        peer.send(d.request("INVITE", peer.port, phone_port, branch, d.cseq, "", d.sdp()),
            via_proxy ? proxy_port : phone_port);
        const std::string ringing = peer.next(answer(180, "INVITE"));
        ASSERT_FALSE(ringing.empty());
        d.to_tag = tag_of(header(ringing, "To", "t"));
        ASSERT_TRUE(row_starts(0, "1. ")) << history();
    }
    // The peer calls the phone, which is taken off hook: answered and acknowledged.
    void call(Udp& peer, Dialog& d, bool via_proxy = false)
    {
        ring(peer, d, "z9hG4bK-ring-" + d.call_id, via_proxy);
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
    // Starts the phone and has the peer's call answered (its RTP socket media).
    void answered_call(Udp& peer, const Udp& media, Dialog& d, bool via_proxy = false)
    {
        start("");
        if (HasFatalFailure())
            return;
        d.media = media.port;
        call(peer, d, via_proxy);
    }
    // Two kx7 phones, 2001 and 2002, with encryption normally on or off, in a call through the proxy
    // press hold at once; see the tests.
    void hold_each_other_at_once(bool encrypted)
    {
        const std::string encryption = encrypted ? "ENCRYPTION=0\n" : "ENCRYPTION=1\n";
        // An encrypted line's row shows the padlock and key after its state ("Connected" shortened).
        const std::string connected = encrypted ? "1.Connect@" : "1. Connected";
        const unsigned short b_port = e2e::freeUdpPort();
        // The proxy (one worker) holds each in-dialog INVITE 400 ms before it relays it: the hold pressed
        // on both phones at once gives two re-INVITEs that cross.
        edit_proxy_config = [](std::string text) {
            replace_all(text, "loadmodule \"xlog.so\"\n", "loadmodule \"xlog.so\"\nloadmodule \"cfgutils.so\"\n");
            replace_all(text, "  if (has_totag()) {\n",
                "  if (is_method(\"INVITE\") && has_totag()) { usleep(\"400000\"); }\n  if (has_totag()) {\n");
            return text;
        };
        start("if ($rU == \"2002\") { $ru = \"sip:2002@127.0.0.1:" + std::to_string(b_port) + "\"; }", "",
            "RTP_START_PORT=20000\n" + encryption);
        if (HasFatalFailure())
            return;
        const std::string b_dir = dir + "/b";
        ASSERT_EQ(std::system(("mkdir -p -m 0700 " + b_dir + "/data").c_str()), 0);
        e2e::writeFile(b_dir + "/data/QelWren.cfg",
            phone_configuration(loopback_network() + "[SIP_CONFIG]\nDEVICE_ID=2002\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" +
                std::to_string(proxy_port) + "\nREGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=" + std::to_string(b_port) +
                "\nRTP_START_PORT=22000\n" + encryption));
        Kx7Tmux b(b_dir);
        ASSERT_TRUE(b.start(b_dir + "/data", "KX7_WEB_PORT=8082 " + kx7_e2e::kx7_word()));
        std::vector<std::string> b_screens;
        auto b_row = [&](const std::string& text, int ms = 15000) {
            return wait_ms([&] { return note_screen(b_screens, b.display()).rfind(text, 0) == 0; }, ms);
        };
        auto both = [&] { return history() + "2002:\n" + screen_history(b_screens); };
        ASSERT_TRUE(b_row("QelWren SIP Phon", 90000)) << both();
        ASSERT_TRUE(wait_ms([&] { return proxy_log().find("registered 2002") != std::string::npos; }, 30000))
            << proxy_log();
        e2e::Capture capture(e2e::freeUdpPort(), "udp");
        auto statuses = [&](const std::string& code) {
            const std::string codes =
                output_of("tshark -r " + capture.file + " -Y sip -T fields -e sip.Status-Code 2>/dev/null");
            size_t n = 0;
            for (size_t at = codes.find(code); at != std::string::npos; at = codes.find(code, at + 1))
                ++n;
            return n;
        };
        hook();
        keys("2 0 0 2");
        ASSERT_TRUE(row_starts(0, "1. Call")) << both();
        ASSERT_TRUE(b_row("1. ", 30000)) << both() << "A: " << display();
        ASSERT_TRUE(b.keys("-H 1b 4f 48"));
        ASSERT_TRUE(row_starts(0, connected, 30000)) << both();
        ASSERT_TRUE(b_row(connected)) << both();
        auto resume = [&] {
            keys("/");
            EXPECT_TRUE(row_starts(0, connected, 20000)) << both();
            ASSERT_TRUE(b.keys("/"));
            EXPECT_TRUE(b_row(connected, 20000)) << both();
        };
        bool met = false;
        for (int attempt = 0; attempt < 3 && !met; ++attempt) {
            ASSERT_EQ(std::system((pane.tmux + "send-keys / && " + b.tmux + "send-keys /").c_str()), 0);
            ASSERT_TRUE(row_starts(0, "1. Hold", 20000)) << both();
            ASSERT_TRUE(b_row("1. Hold", 20000)) << both();
            met = statuses("491") > 0;
            if (!met)
                resume();
        }
        EXPECT_TRUE(met) << output_of("tshark -r " + capture.file + " -Y sip 2>/dev/null");
        EXPECT_EQ(statuses("606") + statuses("500"), 0u)
            << output_of("tshark -r " + capture.file + " -Y sip 2>/dev/null");
        resume();
        hook();
        EXPECT_TRUE(b_row("1. Disconnected")) << both();
        ASSERT_TRUE(b.keys("-H 1b 4f 48"));
        EXPECT_TRUE(b_row("QelWren SIP Phon")) << both();
        expect_clean_exit(b.stop(), b_dir);
    }
    // Sends the signal to the phone's kx7 process; false when none was found.
    bool signal_phone(int signal)
    {
        const std::vector<pid_t> found = phone_processes();
        for (pid_t pid : found)
            ::kill(pid, signal);
        return !found.empty();
    }
    std::vector<pid_t> phone_processes() const
    {
        const pid_t shell =
            static_cast<pid_t>(std::atoi(output_of(pane.tmux + "display -p '#{pane_pid}' 2>/dev/null").c_str()));
        return shell > 0 ? kx7_processes(shell) : std::vector<pid_t>();
    }
    // The phone's resident size in kB, -1 when unknown.
    long rss_kb() const
    {
        const std::vector<pid_t> found = phone_processes();
        const std::string status = found.empty() ? "" : e2e::readFile("/proc/" + std::to_string(found[0]) + "/status");
        const size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
    }
    // A re-INVITE of the peer (SDP in the direction given) with its answer (the ACK of a final answer
    // sent).
    std::string reinvite(
        Udp& peer, Dialog& d, int number, const std::string& branch, const std::string& direction = "sendrecv")
    {
        peer.send(d.request("INVITE", peer.port, phone_port, branch, number, "", d.sdp(direction)), phone_port);
        const std::string final = peer.next([&](const std::string& m) {
            return final_answer("INVITE")(m) && header(m, "CSeq") == std::to_string(number) + " INVITE";
        });
        if (!final.empty())
            peer.send(
                d.request("ACK", peer.port, phone_port, status_of(final) < 300 ? branch + "-ack" : branch, number),
                phone_port);
        return final;
    }
};

// What a conforming element does with each torture message, as the phone with do-not-disturb on
// answers: valid requests get the phone's answer (200 to OPTIONS, 603 to a new INVITE, 405 or 501 to
// a method it does not take, 415/406/416/420/481/505 by their rules); invalid requests 400; responses
// to nothing and messages without a Via nothing.
struct Torture {
    const char* file;
    int status;  // 0: no answer; -1: 405 or 501
};
const Torture kTorture[] = {
    {"wsinv.dat", 481},
    {"intmeth.dat", -1},
    {"esc01.dat", 603},
    {"escnull.dat", 405},
    {"esc02.dat", -1},
    {"lwsdisp.dat", 200},
    {"longreq.dat", 603},
    {"dblreq.dat", 405},
    {"semiuri.dat", 200},
    {"transports.dat", 200},
    {"mpart01.dat", 603},
    {"unreason.dat", 0},
    {"noreason.dat", 0},
    {"badinv01.dat", 400},
    {"clerr.dat", 400},
    {"ncl.dat", 400},
    {"scalar02.dat", 400},
    {"scalarlg.dat", 0},
    {"quotbal.dat", 400},
    {"ltgtruri.dat", 400},
    {"lwsruri.dat", 400},
    {"lwsstart.dat", 400},
    {"trws.dat", 400},
    {"escruri.dat", 400},
    {"baddate.dat", 603},
    {"regbadct.dat", 400},
    {"badaspec.dat", 400},
    {"baddn.dat", 400},
    {"badvers.dat", 505},
    {"mismatch01.dat", 400},
    {"mismatch02.dat", 400},
    {"bigcode.dat", 0},
    {"badbranch.dat", 200},
    {"insuf.dat", 400},
    {"unkscm.dat", 416},
    {"novelsc.dat", 416},
    {"unksm2.dat", 400},
    {"bext01.dat", 420},
    {"invut.dat", 415},
    {"regaut01.dat", 405},
    {"multi01.dat", 400},
    {"mcl01.dat", 400},
    {"bcast.dat", 0},
    {"zeromf.dat", 200},
    {"cparam01.dat", 405},
    {"cparam02.dat", 405},
    {"regescrt.dat", 405},
    {"sdp01.dat", 406},
    {"inv2543.dat", 603},
    {"test.dat", 0},
};

TEST_F(Kx7SipFaults, TortureMessagesGetTheConformingAnswerAtThePhonesPort)
{
    // The phone on the default port, as the messages' Request-URIs name it; the sender on 127.0.0.2,
    // where answers go at the top Via's port (the phone has 5060 of 127.0.0.1): listen there too.
    phone_port = 5060;
    start("", "", "DND_STATUS=Yes\n");
    const uint32_t sender = INADDR_LOOPBACK + 1;
    Udp peer(0, sender), via_5060(5060, sender), via_5050(5050, sender);
    std::map<std::string, int> finals;  // the first final answer by Call-ID
    auto collect = [&](int ms) {
        std::vector<pollfd> fds;
        for (const Udp* u : {&peer, &via_5060, &via_5050})
            fds.push_back(pollfd {u->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), ms) <= 0)
            return;
        for (const Udp* u : {&peer, &via_5060, &via_5050})
            for (std::string a = u->receive(0); !a.empty(); a = u->receive(0)) {
                EXPECT_EQ(a.find('\0'), std::string::npos) << a;
                if (status_of(a) >= 200)
                    finals.emplace(header(a, "Call-ID", "i"), status_of(a));
            }
    };
    int sentinel = 0;
    for (const Torture& t : kTorture) {
        SCOPED_TRACE(t.file);
        std::string text = e2e::readFile(e2e::source("fuzz/inputs/sip_datagram/") + t.file);
        ASSERT_FALSE(text.empty());
        // Several messages share the branch "z9hG4bKkdjuw" from different senders: each its own.
        const size_t branch = text.find("branch=z9hG4bKkdjuw");
        if (branch != std::string::npos)
            text.insert(branch + 19, std::string("-").append(std::to_string(sentinel)));
        const std::string id = header(text, "Call-ID", "i");
        finals.erase(id);
        peer.send(text, phone_port);
        // An answer made at once comes before the sentinel's; one from call control may come after.
        const std::string mark = "sentinel-" + std::to_string(++sentinel);
        peer.send("OPTIONS sip:2001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                ";branch=z9hG4bK" + mark +
                "\r\nFrom: <sip:s@127.0.0.1>;tag=s\r\nTo: <sip:2001@127.0.0.1>\r\nCall-ID: " + mark +
                "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
            phone_port);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((finals.count(mark) == 0 || (t.status != 0 && finals.count(id) == 0)) &&
            std::chrono::steady_clock::now() < deadline)
            collect(100);
        ASSERT_EQ(finals.count(mark), 1u) << "the phone stopped answering";
        const int status = finals.count(id) ? finals[id] : 0;
        if (t.status == -1)
            EXPECT_TRUE(status == 405 || status == 501) << status;
        else
            EXPECT_EQ(status, t.status);
    }
    EXPECT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
}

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
        int cseq;
    } cases[] = {
        {"unknown call", "nothing-" + d.call_id, "z9hG4bK-nothing", 1},
        {"the call, another branch and CSeq", d.call_id, "z9hG4bK-other", 2},
    };
    Dialog cancel = d;
    cancel.to_tag.clear();
    for (const Case& c : cases) {
        Dialog x = cancel;
        x.call_id = c.call_id;
        peer.send(x.request("CANCEL", peer.port, phone_port, c.branch, c.cseq), phone_port);
        EXPECT_EQ(status_of(peer.next(final_answer("CANCEL"))), 481) << c.what;
    }
    EXPECT_TRUE(row_starts(0, "1. To")) << history();
    peer.send(cancel.request("CANCEL", peer.port, phone_port, "z9hG4bK-ring", 1), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("CANCEL"))), 200);
    EXPECT_FALSE(peer.next(answer(487, "INVITE")).empty());
    peer.send(d.request("ACK", peer.port, phone_port, "z9hG4bK-ring", 1), phone_port);
    EXPECT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
}

// A datagram larger than the receive buffer (4000 bytes) is never read as its first 4000: a request
// whose request line and Via are in them gets 513, other ones nothing. 4000 bytes are still whole.
TEST_F(Kx7SipFaults, DatagramLargerThanTheBufferIsRefusedNotCut)
{
    start("");
    Udp peer;
    auto options = [&](const std::string& id, size_t size, bool via_late) {
        const std::string via =
            "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-" + id + "\r\n";
        std::string head = "OPTIONS sip:2001@127.0.0.1 SIP/2.0\r\n" + (via_late ? "" : via) +
            "From: <sip:3001@127.0.0.1>;tag=big\r\nTo: <sip:2001@127.0.0.1>\r\nCall-ID: " + id +
            "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
        const std::string tail = (via_late ? via : "") + "Content-Length: 0\r\n\r\n";
        const size_t pad = size - head.size() - tail.size() - std::string("X-Pad: \r\n").size();
        return head + "X-Pad: " + std::string(pad, 'a') + "\r\n" + tail;
    };
    struct Case {
        const char* id;
        size_t size;
        bool via_late;
        int status;
    } cases[] = {
        {"big-4000", 4000, false, 200},
        {"big-4001", 4001, false, 513},
        {"big-60000", 60000, false, 513},
        {"big-via-late", 60000, true, 0},
    };
    for (const Case& c : cases) {
        const std::string text = options(c.id, c.size, c.via_late);
        ASSERT_EQ(text.size(), c.size);
        peer.send(text, phone_port);
        peer.send(options(std::string("after-") + c.id, 600, false), phone_port);
        int status = 0;
        for (std::string a = peer.receive(10000); !a.empty(); a = peer.receive(10000)) {
            if (header(a, "Call-ID") == std::string("after-") + c.id)
                break;
            if (header(a, "Call-ID") == c.id)
                status = status_of(a);
        }
        EXPECT_EQ(status, c.status) << c.id;
    }
}

// In an answered call a re-INVITE with a CSeq below the last one gets 500 and changes nothing.
TEST_F(Kx7SipFaults, ReInviteOutOfOrderGets500)
{
    Udp peer, media;
    Dialog d;
    answered_call(peer, media, d);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(status_of(reinvite(peer, d, 20, "z9hG4bK-re20")), 200);
    EXPECT_EQ(status_of(reinvite(peer, d, 15, "z9hG4bK-re15")), 500);
    EXPECT_TRUE(row_starts(0, "1. Connected")) << history();
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-bye", 40), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("BYE"))), 200);
}

// SIPp's SDP body (with its Content-Type and Content-Length lines), in the direction given.
std::string sipp_sdp(const std::string& direction)
{
    return "Content-Type: application/sdp\n      Content-Length: [len]\n\n      v=0\n      o=alice 53655765 "
           "2353687638 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [media_ip]\n      t=0 0\n      m=audio "
           "[media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n      a=" +
        direction + "\n";
}

// SIPp's answer to the phone's last request (its Vias, From, To, Call-ID and CSeq), with SIPp's SDP in
// the direction given.
std::string sipp_answer(const std::string& status, const std::string& direction)
{
    return R"(  <send>
    <![CDATA[

      SIP/2.0 )" +
        status + R"(
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:3001@[local_ip]:[local_port]>
      )" +
        sipp_sdp(direction) +
        R"(
    ]]>
  </send>
  <recv request="ACK" />
)";
}

// SIPp as the peer of a glare (RFC 3261 14.1), behind a stateful proxy: the phone's hold re-INVITE
// arrives; before answering it SIPp sends a re-INVITE of its own, which the phone answers 491; SIPp
// answers the phone's 491 (the proxy acknowledges it); the phone sends its re-INVITE again.
const std::string kSippGlare = R"(  <recv request="INVITE" />
  <send>
    <![CDATA[

      INVITE [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-glare
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To:[$callee]
      Call-ID: [call_id]
      CSeq: 2 INVITE
      Contact: <sip:3001@[local_ip]:[local_port]>
      Max-Forwards: 70
      )" +
    sipp_sdp("sendonly") +
    R"(
    ]]>
  </send>
  <send>
    <![CDATA[

      SIP/2.0 491 Request Pending
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK" />
  <recv response="491" />
  <send>
    <![CDATA[

      ACK [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[pid]-glare
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv request="INVITE" />
)";

// The phone holds while the peer holds too (RFC 3261 14.1): the peer's re-INVITE, arriving while the
// phone's own is pending, gets 491; the phone's own, answered 491, is acknowledged and sent again
// with the next CSeq and a new branch (the peer chose the Call-ID: within 2 s), and the hold then
// completes.
TEST_F(Kx7SipFaults, GlareIsAnswered491AndThePhonesReInviteIsSentAgain)
{
    Udp peer, media;
    Dialog d;
    answered_call(peer, media, d, true);  // through the proxy, so that the phone's own requests reach the peer
    if (HasFatalFailure())
        return;
    keys("/");  // hold
    const std::string own = peer.next([](const std::string& m) { return m.rfind("INVITE ", 0) == 0; });
    ASSERT_FALSE(own.empty()) << history();
    EXPECT_EQ(status_of(reinvite(peer, d, 2, "z9hG4bK-glare")), 491);
    const auto refused = std::chrono::steady_clock::now();
    peer.send(reply(own, "491 Request Pending"), proxy_port);
    const std::string again = peer.next([](const std::string& m) { return m.rfind("INVITE ", 0) == 0; });
    ASSERT_FALSE(again.empty()) << history();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - refused).count();
    EXPECT_LT(waited, 4000);  // 0-2 s, with room for a loaded machine
    EXPECT_EQ(std::atoi(header(again, "CSeq").c_str()), std::atoi(header(own, "CSeq").c_str()) + 1);
    EXPECT_NE(header(again, "Via", "v"), header(own, "Via", "v"));
    peer.send(reply(again, "200 OK", d.sdp("recvonly"), peer.port), proxy_port);
    EXPECT_TRUE(row_starts(0, "1. Hold")) << history();
    EXPECT_FALSE(peer.next([](const std::string& m) { return m.rfind("ACK ", 0) == 0; }).empty());
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-bye", 3), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("BYE"))), 200);
}

// The same glare with SIPp as the peer, calling through the proxy: the phone holds, SIPp's re-INVITE
// crosses the phone's and gets 491, the phone's answered 491 goes again and is answered 200; the
// phone then resumes and SIPp hangs up.
TEST_F(Kx7SipFaults, GlareWithSippAsThePeerSettles)
{
    // SIPp answers the phone's re-INVITE with the headers of the last message it received, which must
    // be that request: the proxy sends no 100 of its own for the INVITEs it relays, and (one worker)
    // holds each in-dialog INVITE 400 ms before it relays it, so that SIPp has sent both its re-INVITE
    // and that answer before the phone's 491 comes back; the phone still gets the re-INVITE first.
    edit_proxy_config = [](std::string text) {
        replace_all(text, "modparam(\"usrloc\", \"db_mode\", 0)\n",
            "modparam(\"usrloc\", \"db_mode\", 0)\nmodparam(\"tm\", \"auto_inv_100\", 0)\n");
        replace_all(text, "loadmodule \"xlog.so\"\n", "loadmodule \"xlog.so\"\nloadmodule \"cfgutils.so\"\n");
        replace_all(text, "  if (has_totag()) {\n",
            "  if (is_method(\"INVITE\") && has_totag()) { usleep(\"400000\"); }\n  if (has_totag()) {\n");
        return text;
    };
    start("");
    if (HasFatalFailure())
        return;
    // The proxy holds each in-dialog INVITE longer than the phone's first retransmission interval on a
    // loaded machine, so the phone may send its hold or resume re-INVITE again; the proxy answers a
    // retransmission that comes after the 200 with that 200 again, and the phone acknowledges each 200
    // it gets (RFC 3261 13.2.2.4). That second ACK can reach SIPp after its next INVITE, or after its
    // answer to it (taken then as that answer's ACK, whose own ACK follows while the BYE is answered).
    const std::string ack_again = "  <recv request=\"ACK\" optional=\"true\" />\n";
    std::string bye = kCallerBye;  // after the re-INVITE of CSeq 2
    replace_all(bye, "CSeq: 2 BYE", "CSeq: 3 BYE");
    replace_all(bye, "  <recv response=\"200\" />\n", ack_again + "  <recv response=\"200\" />\n");
    auto sipp = sipp_peer(dir, "glare",
        caller_scenario(std::string(kRinging) + kAnswered + kSippGlare + sipp_answer("200 OK", "recvonly") + ack_again +
            "  <recv request=\"INVITE\" />\n" + sipp_answer("200 OK", "sendrecv") + bye),
        phone_port,
        {"127.0.0.1:" + std::to_string(phone_port), "-p", std::to_string(e2e::freeUdpPort()), "-rsa",
            "127.0.0.1:" + std::to_string(proxy_port)});
    ASSERT_TRUE(row_starts(0, "1. To", 30000)) << history() << sipp_messages(dir, "glare");
    hook();
    ASSERT_TRUE(row_starts(0, "1. Connected")) << history() << sipp_messages(dir, "glare");
    keys("/");  // hold
    ASSERT_TRUE(row_starts(0, "1. Hold", 20000)) << history() << sipp_messages(dir, "glare");
    keys("/");  // resume; SIPp answers it, then hangs up at once
    // SIPp ends with 0 only when every message of its scenario came, the phone's 491 among them.
    EXPECT_EQ(sipp->wait(30000), 0) << sipp_messages(dir, "glare");
    EXPECT_TRUE(row_starts(0, "1. Disconnected")) << history();
    hook();
}

// Two re-INVITEs at once: the second reaches the phone before the first is answered and gets 500
// with a Retry-After of 0-10 s (RFC 3261 14.2); the first is answered 200. Both are sent while the
// phone is stopped (SIGSTOP), behind a few OPTIONS, so that its receive thread has read them all
// before call control answers the first. (Should the phone still answer the first before it reads
// the second, the pair is tried again.)
TEST_F(Kx7SipFaults, ReInviteWhileTheFirstIsAnsweredGets500WithRetryAfter)
{
    Udp peer, media;
    Dialog d;
    answered_call(peer, media, d);
    if (HasFatalFailure())
        return;
    int number = 10;
    bool overlapped = false;
    for (int attempt = 0; attempt < 3 && !overlapped; ++attempt, number += 2) {
        const std::string first = "z9hG4bK-pair" + std::to_string(number), second = first + "b";
        // Everything waits in the phone's socket until it runs again; the OPTIONS ahead keep its
        // dispatch busy while its receive thread queues both re-INVITEs.
        ASSERT_TRUE(signal_phone(SIGSTOP));
        for (int i = 0; i < 20; ++i) {
            Dialog other;
            other.call_id = "busy-" + std::to_string(number) + "-" + std::to_string(i);
            peer.send(other.request("OPTIONS", peer.port, phone_port, "z9hG4bK-" + other.call_id, 1), phone_port);
        }
        peer.send(d.request("INVITE", peer.port, phone_port, first, number, "", d.sdp()), phone_port);
        peer.send(d.request("INVITE", peer.port, phone_port, second, number + 1, "", d.sdp()), phone_port);
        ASSERT_TRUE(signal_phone(SIGCONT));
        std::map<int, std::string> finals;
        while (finals.size() < 2) {
            const std::string a = peer.next(final_answer("INVITE"));
            ASSERT_FALSE(a.empty()) << "no answer to " << (finals.count(number) ? number + 1 : number);
            finals.emplace(std::atoi(header(a, "CSeq").c_str()), a);
        }
        EXPECT_EQ(status_of(finals[number]), 200);
        const std::string late = finals[number + 1];
        peer.send(d.request("ACK", peer.port, phone_port, first + "-ack", number), phone_port);
        if (status_of(late) == 200) {
            peer.send(d.request("ACK", peer.port, phone_port, second + "-ack", number + 1), phone_port);
            continue;
        }
        overlapped = true;
        EXPECT_EQ(status_of(late), 500) << late;
        const std::string retry = header(late, "Retry-After");
        ASSERT_FALSE(retry.empty()) << late;
        EXPECT_GE(std::atoi(retry.c_str()), 0);
        EXPECT_LE(std::atoi(retry.c_str()), 10);
        peer.send(d.request("ACK", peer.port, phone_port, second, number + 1), phone_port);
    }
    EXPECT_TRUE(overlapped);
    EXPECT_TRUE(row_starts(0, "1. Connected")) << history();
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-bye", 40), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("BYE"))), 200);
}

// Two kx7 phones, 2001 and 2002, in a call through the proxy press hold at once (RFC 3261 14.1): each
// answers the other's re-INVITE 491 while its own is pending, sends its own again after its wait (the
// callee within 2 s, the caller, which chose the Call-ID, after 2.1-4 s), and both end up holding;
// then each resumes. (When the two re-INVITEs happen not to meet, both resume and press again.)
TEST_F(Kx7SipFaults, TwoPhonesHoldingEachOtherAtOnceSettleTheGlare) { hold_each_other_at_once(false); }

// The same with both calls encrypted (MIKEY in every offer): the re-INVITE that wins the glare is
// answered with a MIKEY response although the phone's own offer had gone out, and the retried one
// then completes a key exchange of its own.
TEST_F(Kx7SipFaults, TwoEncryptedPhonesHoldingEachOtherAtOnceSettleTheGlare) { hold_each_other_at_once(true); }

// The phone stopped with a call up ends the call with a BYE and leaves nothing behind (the
// sanitizer build reports every object still held at the end).
TEST_F(Kx7SipFaults, StoppedWithACallUpSaysByeAndLeavesNothing)
{
    Udp peer, media;
    Dialog d;
    answered_call(peer, media, d, true);  // through the proxy, which relays the phone's BYE
    if (HasFatalFailure())
        return;
    std::thread stopper([&] { expect_clean_exit(pane.stop(), dir); });
    const std::string bye = peer.next([](const std::string& m) { return m.rfind("BYE ", 0) == 0; }, 30000);
    if (!bye.empty())
        peer.send(reply(bye, "200 OK"), phone_port);
    stopper.join();
    EXPECT_FALSE(bye.empty());
    EXPECT_EQ(header(bye, "Call-ID", "i"), d.call_id);
}

// The phone stopped while its unregistration is being retransmitted, a late answer to its earlier
// REGISTER arriving meanwhile (the dispatch thread and the stopping one both at the registration's
// retransmission timer), ends cleanly and leaves nothing behind.
TEST_F(Kx7SipFaults, StoppedWhileItsUnregistrationIsRetransmittedLeavesNothing)
{
    Udp registrar;
    e2e::writeFile(dir + "/data/QelWren.cfg",
        phone_configuration(loopback_network() +
            "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(registrar.port) +
            "\nREGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=" + std::to_string(phone_port) + "\n"));
    pane = Kx7Tmux(dir);
    ASSERT_TRUE(pane.start(dir + "/data", kx7_e2e::kx7_word()));
    auto is_register = [](const std::string& m) { return m.rfind("REGISTER ", 0) == 0; };
    const std::string first = registrar.next(is_register, 60000);
    ASSERT_FALSE(first.empty()) << history();
    std::string ok = reply(first, "200 OK");
    ok.insert(ok.find("Content-Length:"), "Contact: " + header(first, "Contact", "m") + ";expires=600\r\n");
    registrar.send(ok, phone_port);
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon", 90000)) << history();
    std::thread stopper([&] { expect_clean_exit(pane.stop(), dir); });
    // The unregistration, unanswered: it is sent again; each copy meets a repeated 200 of the first.
    const std::string unregister = registrar.next(is_register, 30000);
    EXPECT_FALSE(unregister.empty());
    for (std::string again = unregister; !again.empty(); again = registrar.next(is_register, 5000)) {
        EXPECT_EQ(header(again, "Call-ID", "i"), header(first, "Call-ID", "i"));
        registrar.send(ok, phone_port);
    }
    stopper.join();
}

// A held call meets 10,000 in-dialog requests of its peer, each sent once the last one is answered:
// NOTIFYs of a REFER the phone never sent (481) and re-INVITEs, as keep-alives and with new SDP
// versions (200, acknowledged). The call stays held, then resumes and ends; a real call through the
// proxy then rings and is answered; and the resident size is within 1 MB of its figure after a
// first round of 2,000 (without the sanitizers: their allocator keeps what it once mapped).
TEST_F(Kx7SipFaults, HeldCallSurvivesTenThousandInDialogRequests)
{
    Udp peer, media;
    Dialog d;
    answered_call(peer, media, d, true);
    if (HasFatalFailure())
        return;
    keys("/");  // hold
    const std::string hold = peer.next([](const std::string& m) { return m.rfind("INVITE ", 0) == 0; });
    ASSERT_FALSE(hold.empty()) << history();
    peer.send(reply(hold, "200 OK", d.sdp("recvonly"), peer.port), proxy_port);
    ASSERT_TRUE(row_starts(0, "1. Hold")) << history();
    int number = 1, wrong = 0;
    std::string first_wrong;
    auto round = [&](int requests) {
        for (int i = 0; i < requests; ++i) {
            const std::string branch = "z9hG4bK-soak" + std::to_string(++number);
            int status = 0;
            std::string final;
            if (i % 2 == 0) {
                std::string notify = d.request("NOTIFY", peer.port, phone_port, branch, number);
                notify.replace(notify.find("Content-Length: 0"), std::string::npos,
                    "Event: refer\r\nContent-Type: message/sipfrag\r\nContent-Length: 14\r\n\r\nSIP/2.0 200 OK");
                peer.send(notify, phone_port);
                final = peer.next([&](const std::string& m) {
                    return final_answer("NOTIFY")(m) && header(m, "CSeq") == std::to_string(number) + " NOTIFY";
                });
                status = status_of(final) == 481 ? 0 : status_of(final);
            } else {
                if (i % 4 == 1)
                    d.cseq = number;  // a new SDP version; the others repeat it (keep-alives)
                final = reinvite(peer, d, number, branch, "recvonly");
                status = status_of(final) == 200 ? 0 : status_of(final);
            }
            if (status != 0 || final.empty()) {
                if (wrong++ == 0)
                    first_wrong = "request " + std::to_string(number) + ": " + final;
            }
        }
    };
    round(2000);
    const long before = rss_kb();
    round(10000);
    EXPECT_EQ(wrong, 0) << first_wrong;
    EXPECT_TRUE(row_starts(0, "1. Hold")) << history();
    keys("/");  // resume
    const std::string resume = peer.next([&](const std::string& m) { return m.rfind("INVITE ", 0) == 0; });
    ASSERT_FALSE(resume.empty()) << history();
    peer.send(reply(resume, "200 OK", d.sdp(), peer.port), proxy_port);
    EXPECT_TRUE(row_starts(0, "1. Connected")) << history();
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-soak-bye", ++number), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("BYE"))), 200);
    ASSERT_TRUE(row_starts(0, "1. Disconnected")) << history();
    hook();
    ASSERT_TRUE(row_starts(0, "QelWren SIP Phon")) << history();
    // A real call through the proxy.
    Udp caller;
    Dialog next;
    next.call_id += "-next";
    next.media = media.port;
    call(caller, next, true);
    if (HasFatalFailure())
        return;
    caller.send(next.request("BYE", caller.port, phone_port, "z9hG4bK-next-bye", 2), phone_port);
    EXPECT_EQ(status_of(caller.next(final_answer("BYE"))), 200);
#ifndef __SANITIZE_ADDRESS__
    // Each request's ended transaction waits out its timer (32 s) before it lets its memory go: the
    // size after is taken once they are gone.
    long after = -1;
    const bool within = wait_ms(
        [&] {
            after = rss_kb();
            return after - before <= 1024;
        },
        60000);
    RecordProperty("resident_kb", std::to_string(before) + " before, " + std::to_string(after) + " after");
    EXPECT_TRUE(within) << "resident " << before << " kB before, " << after << " kB after";
#else
    // The sanitizer's allocator keeps about 8 MB of the ended transactions' memory, even with no
    // quarantine and free pages given back, where the build without it is back within 1 MB: the resident
    // size is only reported.
    const long after = rss_kb();
    RecordProperty("resident_kb", std::to_string(before) + " before, " + std::to_string(after) + " after");
    std::printf("resident %ld kB before, %ld kB after\n", before, after);
#endif
}

// A third host that learnt a call's identifiers cannot take the call over with an INVITE carrying
// Replaces: it gets 403, and the call stays with its peer.
TEST_F(Kx7SipFaults, ReplacesFromAThirdHostIsRefusedAndTheCallStays)
{
    Udp peer, media;
    Dialog d;
    answered_call(peer, media, d, true);
    if (HasFatalFailure())
        return;
    Udp stranger(0, INADDR_LOOPBACK + 4);  // 127.0.0.5
    Udp stranger_media(0, INADDR_LOOPBACK + 4);
    Dialog s;
    s.call_id += "-takeover";
    s.from_tag = "intruder";
    s.media = stranger_media.port;
    std::string invite = s.request("INVITE", stranger.port, phone_port, "z9hG4bK-takeover", 1, "", s.sdp());
    invite.insert(invite.find("Content-Type: "),
        "Replaces: " + d.call_id + ";to-tag=" + d.to_tag + ";from-tag=" + d.from_tag + "\r\n");
    stranger.send(invite, phone_port);
    const std::string refused = stranger.next(final_answer("INVITE"));
    EXPECT_EQ(status_of(refused), 403) << refused;
    EXPECT_EQ(refused.find("180 "), std::string::npos);
    EXPECT_TRUE(row_starts(0, "1. Connected")) << history();
    // The call is still the peer's: its BYE ends it with 200, where an ended call would answer 481.
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-takeover-bye", 2), phone_port);
    const std::string bye =
        peer.next([](const std::string& m) { return m.rfind("BYE ", 0) == 0 || final_answer("BYE")(m); });
    EXPECT_EQ(status_of(bye), 200) << "the phone sent: " << bye;
    EXPECT_TRUE(row_starts(0, "1. Disconnected")) << history();
}

// RTP telephone events (event 16, which the phone's digit table refuses with "OnDtmf exception")
// reach the DTMF path only from the call's peer address and port and its SSRC.
TEST_F(Kx7SipFaults, RtpFromOtherSourcesNeverReachesTheDtmfPath)
{
    Udp peer, media, stranger;
    Dialog d;
    answered_call(peer, media, d);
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
        for (size_t at = log.find("OnDtmf exception"); at != std::string::npos;
             at = log.find("OnDtmf exception", at + 1))
            ++n;
        return n;
    };
    // The peer's own stream first: its SSRC is known from then on.
    media.send(event(0x1111, 1), d.phone_media);
    ASSERT_TRUE(wait_for([&] { return exceptions() == 1; }, 10)) << e2e::readFile(dir + "/data/kx7.log");
    // Few enough that the phone's socket buffer holds them all.
    for (uint16_t i = 0; i < 20; ++i) {
        stranger.send(event(0x1111, static_cast<uint16_t>(100 + i)), d.phone_media);  // another port
        media.send(event(0x2222, static_cast<uint16_t>(2 + i)), d.phone_media);  // another SSRC
    }
    media.send(event(0x1111, 2000), d.phone_media);
    // The peer's two packets reached the DTMF path; none of the others.
    EXPECT_TRUE(wait_for([&] { return exceptions() >= 2; }, 10)) << exceptions();
    // The last one came after all the others, so they have all been read by now.
    EXPECT_EQ(exceptions(), 2u);
    peer.send(d.request("BYE", peer.port, phone_port, "z9hG4bK-bye", 2), phone_port);
    EXPECT_EQ(status_of(peer.next(final_answer("BYE"))), 200);
}

// A blind transfer the phone receives (RFC 3515, RFC 5589): the peer in a call with the phone sends a
// REFER naming a third party, with a display name and its Referred-By. The phone accepts it (202),
// tells the peer "100 Trying" and calls the target with the Referred-By.
class Kx7ReceivedTransfer : public Kx7SipFaults {
protected:
    // Made once SetUp has entered the test's network.
    struct Parties {
        Udp peer, media, target;
    };
    std::unique_ptr<Parties> parties;
    Udp& peer() { return parties->peer; }
    Udp& target() { return parties->target; }
    Dialog d;
    std::vector<std::string> got;  // what the peer received and no check took yet, in order
    std::string invite;  // the phone's INVITE to the target

    void begin()
    {
        parties = std::make_unique<Parties>();
        const std::string at = "sip:4000@127.0.0.1:" + std::to_string(target().port);
        start("if ($rU == \"4000\") { $ru = \"" + at + "\"; }");
        if (::testing::Test::HasFatalFailure())
            return;
        d.media = parties->media.port;
        call(peer(), d, true);  // through the proxy, which relays the phone's requests in the call
        if (::testing::Test::HasFatalFailure())
            return;
        std::string refer = d.request("REFER", peer().port, phone_port, "z9hG4bK-refer", 2);
        replace_all(refer, "Max-Forwards: 70\r\n",
            "Max-Forwards: 70\r\nRefer-To: \"Carol\" <" + at + ">\r\nReferred-By: <sip:3001@127.0.0.1>\r\n");
        peer().send(refer, phone_port);
        EXPECT_FALSE(take(answer(202, "REFER")).empty()) << history();
        EXPECT_EQ(notify("SIP/2.0 100 Trying", "active"), "");
        invite = target().next([](const std::string& m) { return m.rfind("INVITE sip:4000@", 0) == 0; });
        ASSERT_FALSE(invite.empty()) << history();
        EXPECT_EQ(header(invite, "Referred-By", "b"), "<sip:3001@127.0.0.1>") << invite;
    }
    // The first datagram the peer received that passes the check, "" when none comes.
    std::string take(const std::function<bool(const std::string&)>& check)
    {
        for (;;) {
            for (auto it = got.begin(); it != got.end(); ++it) {
                if (check(*it)) {
                    const std::string m = *it;
                    got.erase(it);
                    return m;
                }
            }
            const std::string m = peer().receive(10000);
            if (m.empty())
                return m;
            got.push_back(m);
        }
    }
    // The next NOTIFY of the refer event inside the peer's dialog, answered: "" when its sipfrag starts
    // with frag and its subscription is in the state given, else the NOTIFY.
    std::string notify(const std::string& frag, const std::string& state)
    {
        const std::string n = take([](const std::string& m) { return m.rfind("NOTIFY ", 0) == 0; });
        if (n.empty())
            return std::string("no NOTIFY");
        peer().send(reply(n, "200 OK"), proxy_port);
        EXPECT_NE(header(n, "Call-ID", "i").find(d.call_id), std::string::npos) << n;
        EXPECT_EQ(header(n, "Event", "o"), "refer") << n;
        EXPECT_EQ(header(n, "Content-Type", "c"), "message/sipfrag") << n;
        const std::string subscription = header(n, "Subscription-State");
        return n.substr(n.find("\r\n\r\n") + 4).rfind(frag, 0) == 0 && subscription.rfind(state, 0) == 0 ? std::string()
                                                                                                         : n;
    }
};

// The target answers: the phone reports the 200 in the final sipfrag and answers the peer's BYE that
// ends the referring call.
TEST_F(Kx7ReceivedTransfer, BlindTransferCallsTheTargetAndReportsToTheReferrer)
{
    begin();
    if (HasFatalFailure())
        return;
    std::string ok = reply(invite, "200 OK", d.sdp(), target().port);
    const std::string to = header(invite, "To", "t");
    replace_all(ok, "To: " + to + "\r\n", "To: " + to + ";tag=target1\r\n");
    target().send(ok, proxy_port);
    EXPECT_FALSE(target().next([](const std::string& m) { return m.rfind("ACK ", 0) == 0; }).empty());

    EXPECT_EQ(notify("SIP/2.0 200", "terminated"), "");
    // The referrer ends its call on the final report; the phone answers and stays in the new call.
    peer().send(d.request("BYE", peer().port, phone_port, "z9hG4bK-bye-referred", 3), phone_port);
    EXPECT_EQ(status_of(take(final_answer("BYE"))), 200);
    EXPECT_TRUE(row_starts(0, "1. Connected")) << history();
}

// The target refuses: the phone acknowledges the refusal, reports it to the referrer in the final
// sipfrag, and the referring call stays, as the peer's BYE then shows (200, where a call already
// ended would get 481).
TEST_F(Kx7ReceivedTransfer, BusyTargetIsReportedToTheReferrerAndTheCallStays)
{
    begin();
    if (HasFatalFailure())
        return;
    target().send(reply(invite, "486 Busy Here", "", target().port), proxy_port);
    const std::string ack = target().next([](const std::string& m) { return m.rfind("ACK ", 0) == 0; });
    EXPECT_FALSE(ack.empty()) << history();

    EXPECT_EQ(notify("SIP/2.0 486 Busy Here", "terminated"), "");
    EXPECT_TRUE(row_starts(0, "1. Connected")) << history();
    peer().send(d.request("BYE", peer().port, phone_port, "z9hG4bK-bye-kept", 3), phone_port);
    EXPECT_EQ(status_of(take(final_answer("BYE"))), 200);
    EXPECT_TRUE(row_starts(0, "1. Disconnected")) << history();
}

}  // namespace
