// The phone's SIP layer against real peers on loopback: the RFC 4475 torture messages as datagrams,
// SIPp's OPTIONS and in-dialog BYE, a short OPTIONS flood without memory growth, and the senders'
// calls, hold, resume, offers, redirects and MESSAGE refusals as SIPp sees them.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>

#include <strings.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "sip/sender_test_env.h"
#include "sip/sip_timer.h"
#include "sipkit/call_internal.h"
#include "sipkit/e2e/process_group.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#endif
#ifdef KX_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

std::string source(const std::string& relative)
{
    const char* root = std::getenv("KX_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Bytes of live heap (the sanitizer's count when it replaces malloc).
size_t live_heap()
{
#ifdef KX_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Runs a program to its end with its output in a file; its exit status (-1 when it could not run).
int run(const std::vector<std::string>& argv, const std::string& log)
{
    std::vector<char*> args = test_peers::exec_argv(argv);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SipE2E : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        manager_ = new KXSessionManager;
        manager_->Start();
        port_ = manager_->GetPublicSipPort();
        char dir[] = "/tmp/kx_sip_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        delete manager_;
        if (!HasFailure())
            run({"rm", "-rf", dir_}, "/dev/null");
        SipTest::TearDown();
    }
    // SIPp with a scenario of this folder: count calls at rate per second, to the phone. Its requests
    // are retransmitted as a UDP client's are (a datagram dropped under load is sent again), and SIPp
    // gives up with an error after 150 s, so that a lost answer fails the test instead of hanging it.
    int sipp(const std::string& scenario, int count, int rate)
    {
        return run({"sipp", "127.0.0.1:" + std::to_string(port_), "-sf", source("src/sip/testdata/" + scenario), "-m",
                       std::to_string(count), "-r", std::to_string(rate), "-i", "127.0.0.1", "-p",
                       std::to_string(free_udp_port()), "-timeout", "150s", "-timeout_error", "-nostdin", "-trace_err",
                       "-error_file", dir_ + "/errors.log"},
            dir_ + "/sipp.log");
    }
    std::string sipp_log() const { return read_file(dir_ + "/sipp.log") + read_file(dir_ + "/errors.log"); }

    KXSessionManager* manager_ = nullptr;
    uint16_t port_ = 0;
    std::string dir_;
};

TEST_F(SipE2E, SippOptionsIsAnswered200) { EXPECT_EQ(sipp("sipp-options.xml", 5, 10), 0) << sipp_log(); }

TEST_F(SipE2E, SippByeForAnUnknownCallIsAnswered481)
{
    EXPECT_EQ(sipp("sipp-bye-unknown.xml", 3, 10), 0) << sipp_log();
}

TEST_F(SipE2E, OptionsFloodKeepsServiceAndMemory)
{
    // The transactions of a flood are kept 32 s to absorb retransmissions, then go with their
    // lifetime timer: after a second flood, once its transactions have gone as well, the memory is
    // what it was after the first. The timer table alone is no sign of that: the lifetime timer is
    // out of it while it runs, with entries still waiting.
    auto transactions_gone = [] {
        const auto gone = [] { return sipkit::serverEntries() == 0 && KXSipTimer::instance().Count() == 0; };
        for (int i = 0; i < 600 && !gone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return gone();
    };
    ASSERT_EQ(sipp("sipp-options.xml", 2200, 1000), 0) << sipp_log();
    ASSERT_TRUE(transactions_gone());
    output();  // the test's own capture of the log lines is no part of the phone's memory
    const size_t before = live_heap();
    ASSERT_EQ(sipp("sipp-options.xml", 1000, 500), 0) << sipp_log();
    ASSERT_TRUE(transactions_gone());
    output();
    const size_t after = live_heap();
    EXPECT_LT(after, before + 512 * 1024) << before << " -> " << after;
    EXPECT_EQ(manager_->HashTableLength(), 0u);
}

// The Call-ID value of a message ("" when it has none).
std::string call_id_of(const std::string& text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && line != "\r";) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        if (::strcasecmp(name.c_str(), "Call-ID") == 0 || ::strcasecmp(name.c_str(), "i") == 0) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    }
    return {};
}

// What a conforming element does with each torture message: answer with this status, or nothing.
struct Torture {
    const char* file;
    int status;  // 0: no answer
};

// Valid requests get the answer of a phone without call control: 503 for a new INVITE, 200 for
// OPTIONS, 603 for MESSAGE, 405 for methods it does not allow, 481 inside an unknown dialog, 415
// and 406 for an INVITE body or Accept it cannot serve, 420 for a Require it lacks; a TCP or TLS
// Via on a UDP datagram and an INVITE without Contact (RFC 2543 style) are valid. A From or To the
// parser cannot read and every invalid request get 400; an unknown Request-URI scheme 416; another SIP version 505;
// responses nothing; a request without any Via cannot be answered. A bad Date is forgiven.
const Torture kTorture[] = {
    {"wsinv.dat", 481},
    {"intmeth.dat", 405},
    {"esc01.dat", 503},
    {"escnull.dat", 405},
    {"esc02.dat", 405},
    {"lwsdisp.dat", 200},
    {"longreq.dat", 503},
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
    {"baddate.dat", 503},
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
    {"inv2543.dat", 503},
    {"test.dat", 0},
};

TEST_F(SipE2E, TortureMessagesGetTheConformingAnswer)
{
    // Answers go where the top Via says (the sender's address with the Via's port): listen there too.
    UdpPeer peer;
    UdpPeer via_5060(5060), via_5050(5050);
    ASSERT_TRUE(via_5060.ok && via_5050.ok) << "the Via ports 5060 and 5050 of 127.0.0.1 are taken";
    int sentinel = 0;
    bool first_kdjuw = true;
    for (const Torture& t : kTorture) {
        std::string text = read_file(source("fuzz/inputs/sip_datagram/") + t.file);
        ASSERT_FALSE(text.empty()) << t.file;
        // Several messages share the branch "z9hG4bKkdjuw" from different senders; the stack
        // matches server transactions by branch and method only, so a repeated branch is made
        // unique here (its own transaction, as the sender differs).
        const size_t branch = text.find("branch=z9hG4bKkdjuw");
        if (branch != std::string::npos && !first_kdjuw) {
            text.insert(branch + 19, "-" + std::to_string(sentinel));
        } else if (branch != std::string::npos) {
            first_kdjuw = false;
        }
        peer.send(text, port_);
        const std::string call_id = "sentinel-" + std::to_string(++sentinel);
        peer.send("OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                ";branch=z9hG4bK" + call_id +
                "\r\nFrom: <sip:s@127.0.0.1>;tag=s\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: " + call_id +
                "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
            port_);
        // The loop answers in order: the message's answer (by its Call-ID; retransmitted answers to
        // earlier messages carry theirs) came before the sentinel's.
        const std::string id = call_id_of(text);
        std::vector<std::string> answers;
        for (;;) {
            const std::string answer = peer.receive(5000);
            ASSERT_FALSE(answer.empty()) << "the phone stopped answering after " << t.file;
            if (answer.find("Call-ID: " + call_id) != std::string::npos)
                break;
            answers.push_back(answer);
        }
        for (UdpPeer* other : {&via_5060, &via_5050})
            for (std::string answer = other->receive(0); !answer.empty(); answer = other->receive(0))
                answers.push_back(answer);
        std::string first;
        for (const std::string& a : answers)
            if (first.empty() && call_id_of(a) == id)
                first = a;
        const int status = first.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(first.c_str() + 8) : 0;
        EXPECT_EQ(status, t.status) << t.file << "\n" << first;
        EXPECT_EQ(first.find('\0'), std::string::npos) << t.file;
    }
    EXPECT_TRUE(manager_->IsRunning());
}

// A datagram longer than the receive buffer is never read cut: 513 when its first 4000 bytes hold a
// request line and a Via, nothing when they don't; 4000 bytes are still read whole.
TEST_F(SipE2E, DatagramLongerThanTheBufferIsRefused)
{
    UdpPeer peer;
    auto options = [&](const std::string& id, size_t size, bool via_late) {
        const std::string via =
            "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-" + id + "\r\n";
        const std::string head = "OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\n" + (via_late ? "" : via) +
            "From: <sip:s@127.0.0.1>;tag=big\r\n" + "To: <sip:phone@127.0.0.1>\r\nCall-ID: " + id +
            "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
        const std::string tail = (via_late ? via : "") + "Content-Length: 0\r\n\r\n";
        return head + "X-Pad: " + std::string(size - head.size() - tail.size() - 9, 'a') + "\r\n" + tail;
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
        peer.send(text, port_);
        const std::string after = std::string("after-") + c.id;
        peer.send(options(after, 600, false), port_);
        int status = 0;
        for (std::string a = peer.receive(5000); !a.empty(); a = peer.receive(5000)) {
            if (call_id_of(a) == after)
                break;
            if (call_id_of(a) == c.id)
                status = std::atoi(a.c_str() + 8);
        }
        EXPECT_EQ(status, c.status) << c.id;
    }
}

// The senders against SIPp: the phone's own call, and requests SIPp sends it.
class SenderE2E : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        char dir[] = "/tmp/kx_sender_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        if (sipp_.joinable())
            sipp_.join();
        if (!HasFailure())
            run({"rm", "-rf", dir_}, "/dev/null");
        SenderTest::TearDown();
    }
    // Starts SIPp with a scenario of this folder on its port, towards the phone unless it answers.
    void StartSipp(
        const std::string& scenario, bool towards_phone, int calls = 1, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {"sipp"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (towards_phone)
            argv.push_back("127.0.0.1:" + std::to_string(port));
        for (const std::string& a : {std::string("-sf"), source("src/sip/testdata/" + scenario), std::string("-m"),
                 std::to_string(calls), std::string("-i"), std::string("127.0.0.1"), std::string("-p"),
                 std::to_string(sipp_port), std::string("-timeout"), std::string("30"), std::string("-recv_timeout"),
                 std::string("10000"), std::string("-nostdin"), std::string("-trace_err"), std::string("-error_file"),
                 dir_ + "/errors.log", std::string("-trace_logs"), std::string("-log_file"), dir_ + "/logs.log"})
            argv.push_back(a);
        if (sipp_.joinable())
            sipp_.join();
        sipp_ = std::thread([this, argv] { status_ = run(argv, dir_ + "/sipp.log"); });
    }
    int WaitSipp()
    {
        sipp_.join();
        return status_;
    }
    std::string Log() const
    {
        return read_file(dir_ + "/sipp.log") + read_file(dir_ + "/errors.log") + read_file(dir_ + "/logs.log");
    }

    uint16_t sipp_port = free_udp_port();
    std::string dir_;
    std::thread sipp_;
    int status_ = -1;
};

TEST_F(SenderE2E, PhoneCallsHoldsResumesOffersAndHangsUp)
{
    StartSipp("sipp-uas-phone-call.xml", false);
    Sdf_st_callObject* call = NewCall(sipp_port);
    ASSERT_TRUE(manager->MakeCall(CallObjectRef::Adopt(call), 40000, nullptr, "RTP/AVP", "", nullptr));
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Ok)) << Log();
    delete GetMediaAddressFromCallObject(call, profiles);
    ASSERT_TRUE(manager->SendAck(call));
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_HOLD, nullptr, nullptr, nullptr));
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_ReInvt_Ok)) << Log();
    ASSERT_TRUE(manager->SendAck(call));
    StubSession session;
    session.address = "127.0.0.1";
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_RESUME, &session, nullptr, nullptr));
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_ReInvt_Ok)) << Log();
    ASSERT_TRUE(manager->SendAck(call));
    ASSERT_TRUE(manager->SendRequest(call, KXSessionManager::RK_ENCRYPT_ON, &session, nullptr, nullptr));
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Call_Failed))
        << Log();  // a refused re-INVITE is reported as a failed call
    ASSERT_TRUE(manager->SendAck(call));  // the refused offer's ACK, as call control sends it
    // The BYE's answer takes the call out of the table on the dispatch thread, maybe while this
    // thread is still sending: the test holds a reference of its own meanwhile.
    AddCallObjectRef(call);
    ASSERT_TRUE(manager->SendRequest(call));
    EXPECT_EQ(WaitSipp(), 0) << Log();
    // Each offer is one origin version above the one before it.
    std::istringstream logs(read_file(dir_ + "/logs.log"));
    std::vector<unsigned long> versions;
    for (std::string line; std::getline(logs, line);) {
        const size_t at = line.find("offer o=");
        if (at == std::string::npos)
            continue;
        std::istringstream origin(line.substr(at + 8));
        std::string user, id, version;
        origin >> user >> id >> version;
        versions.push_back(std::stoul(version));
    }
    ASSERT_EQ(versions.size(), 4u) << Log();
    for (size_t i = 1; i < versions.size(); ++i)
        EXPECT_EQ(versions[i], versions[i - 1] + 1) << i;
    // The final response to the phone's BYE takes the call out of the table.
    for (int i = 0; i < 500 && manager->HashTableLength() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->HashTableLength(), 0u);
    sdf_ivk_uaFreeCallObject(&call);
}

TEST_F(SenderE2E, ForwardedCallAndRefusedMessage)
{
    profiles->SetOutboundProxy(0, "192.0.2.1", 5070);
    StartSipp("sipp-uac-redirect.xml", true);
    ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Invite)) << Log();
    Sdf_st_callObject* call = controller->last_call;
    Sdf_st_error err;
    // Sent from this thread, as call control answers from the UI's: the peer's ACK may be decoded on the
    // dispatch thread before the send returns, and still finds the transaction answered. That ACK takes
    // the call out of the table, so the test holds a reference of its own while it sends, as call
    // control does.
    AddCallObjectRef(call);
    const bool sent = manager->Send302Response(call, "INVITE", "2002", err);
    sdf_ivk_uaFreeCallObject(&call);
    ASSERT_TRUE(sent);
    EXPECT_EQ(WaitSipp(), 0) << Log();
    // The peer's ACK of the 302 takes the call out of the table.
    for (int i = 0; i < 500 && manager->HashTableLength() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->HashTableLength(), 0u);
    StartSipp("sipp-uac-message.xml", true);
    EXPECT_EQ(WaitSipp(), 0) << Log();
}

// SIPp plays the Talon PBX: the phone registers, finds the PBX by its Server header and subscribes;
// the PBX's events reach call control and are answered (capabilities, key presses, DND, mute, an
// unknown key's error body).
TEST_F(SenderE2E, PbxDetectedSubscribedAndItsEventsAnswered)
{
    UseProxyAt(sipp_port);
    manager->GetProxyList(true).Lookup();
    // The bodies' section headers, one line for each of the two calls (registration, subscription).
    const std::string sections = dir_ + "/sections.csv";
    std::ofstream(sections)
        << "SEQUENTIAL\n[event];[capabilities];[action];[dnd];[mute];\n[event];[capabilities];[action];[dnd];[mute];\n";
    StartSipp("sipp-pbx-events.xml", false, 2, {"-inf", sections});
    ASSERT_EQ(manager->SendRegister(3600, true), 1);
    EXPECT_EQ(WaitSipp(), 0) << Log();
    EXPECT_EQ(manager->GetPrimaryRegistrationStatus(), 0) << "the Talon PBX";
    EXPECT_EQ(manager->GetSubscriptionState(), SUB_STATE_ACTIVE) << "its answer to the status activates";
    std::vector<std::string> features;
    for (const std::string& note : controller->snapshot())
        if (note.rfind("press", 0) == 0 || note.rfind("dnd", 0) == 0 || note.rfind("mute", 0) == 0)
            features.push_back(note);
    EXPECT_EQ(features, (std::vector<std::string> {"press 25", "press 4", "dnd 1", "mute 1"})) << Log();
    manager->ForgetRegistrations();
}

}  // namespace
