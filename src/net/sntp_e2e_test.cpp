// SNTP, the time service and the phase-locked clock against chrony and a scripted NTP peer on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "net/net_test_support.h"
#include "net/ntp_packet.h"
#include "net/phaselock.h"
#include "net/sntp_client.h"
#include "net/socket_error.h"
#include "net/time_config.h"
#include "net/time_service.h"

namespace {

constexpr uint16_t SERVER_PORT = 11123;
const uint32_t LOOPBACK = 0x7F000001;

int64_t us_of(const timeval& tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

// Runs in a private network namespace: the SNTP client binds its real port 123, the servers listen on
// SERVER_PORT of 127.0.0.1.
class Ntp_E2E : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        // A fatal assertion inside a called function returns only from that function, so the macro
        // is needed to end SetUp here as well.
        ASSERT_NO_FATAL_FAILURE(enter_private_network());
        ntp_set_ports(SERVER_PORT, 123);
    }
    // The ports are shared by the whole process, so they go back to 123 for later tests. chrony is
    // stopped before its folder is removed, since its pid and drift files are in there.
    void TearDown() override
    {
        ntp_set_ports(123, 123);
        chrony_.stop();
        // Empty when the test did not call start_chrony. The error_code overload keeps a failed
        // removal from throwing out of the teardown.
        if (!chrony_dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(chrony_dir_, ec);
        }
        Net_Test::TearDown();
    }

    // Uses fatal assertions, so tests call it through ASSERT_NO_FATAL_FAILURE.
    void start_chrony()
    {
        // chrony's files go to a folder of this test's own; its program is the one ./test unpacked
        // into the build tree (the package itself would replace the host's time daemon), else the
        // host's own.
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the X characters in place and so needs a writable buffer. An empty
        // TMPDIR counts as unset.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-chrony-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        chrony_dir_ = pattern;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // chronyd reads it. "local stratum 8" lets chrony serve time with no source of its own,
        // and the two command settings turn its control sockets off.
        std::ofstream(chrony_dir_ + "/chrony.conf")
            << "port " << SERVER_PORT
            << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\nbindcmdaddress /\npidfile "
            << chrony_dir_ << "/chronyd.pid\ndriftfile " << chrony_dir_ << "/drift\n";
        std::string chronyd = "/usr/sbin/chronyd";
        if (const char* src = std::getenv("KX_SOURCE_DIR")) {
            std::string unpacked = std::string(src) + "/build/peers/chrony/usr/sbin/chronyd";
            if (access(unpacked.c_str(), X_OK) == 0)
                chronyd = unpacked;
        }
        // -x: chrony never touches the clock either.
        ASSERT_TRUE(chrony_.start({chronyd, "-d", "-x", "-u", "root", "-f", chrony_dir_ + "/chrony.conf"}))
            << "chrony is not there: ./test unpacks it into build/peers/chrony";
        // Starting the process does not mean that its port is open yet; a request sent too early
        // would go unanswered.
        ASSERT_TRUE(wait_for_port("udp", SERVER_PORT));
    }

    std::string chrony_dir_;
    Child_Process chrony_;
};

// An NTP server played by the test: each request goes to the script, which fills the answer (or
// leaves it empty to stay silent); answers leave from the socket the script names.
class Ntp_Peer {
public:
    // Raw bytes, sent in this order, so a script can send cut-off packets or several answers to
    // one request.
    struct Answer {
        std::vector<std::vector<uint8_t>> datagrams;
        bool from_other_address = false;
    };
    using Script = std::function<Answer(const Ntp_Packet& request, int index)>;

    explicit Ntp_Peer(Script script)
        : script_(std::move(script))
    {
        main_ = bound_socket(LOOPBACK, SERVER_PORT);
        other_ = bound_socket(0x7F000002, 0);
        thread_ = std::thread([this] { run(); });
    }
    // run() notices the flag within its 20 ms poll. The descriptors are closed only after the
    // join, as the thread may still be using them.
    ~Ntp_Peer()
    {
        done_ = true;
        thread_.join();
        close(main_);
        close(other_);
    }
    // Counts silent exchanges too, which lets a test see that a request came in although nothing
    // was sent back.
    int requests() const { return requests_.load(); }

    // A server answer to the request: version 3, mode 4, stratum 2, times `offset_us` ahead of ours.
    static Ntp_Packet answer_to(const Ntp_Packet& request, int64_t offset_us)
    {
        timeval now;
        gettimeofday(&now, nullptr);
        // Adding the offset to one microsecond count makes the carry come out by itself: 1000.7 s
        // plus 2500000 gives 1003200000, that is 1003 s and 200000 us.
        int64_t us = us_of(now) + offset_us;
        timeval server {time_t(us / 1000000), suseconds_t(us % 1000000)};
        Ntp_Packet a;
        a.version = 3;
        a.mode = 4;
        a.stratum = 2;
        // NTP's short format has 16 fraction bits, so this is 256/65536 s, about 4 ms.
        a.root_dispersion = 0x00000100;
        a.reference_id = 0x7F000001;
        a.reference = ntp_stamp(server);
        // The echo by which the client matches an answer to its request; scripts change it to make
        // an answer look foreign.
        a.originate = request.transmit;
        a.receive = ntp_stamp(server);
        a.transmit = ntp_stamp(server);
        return a;
    }
    static std::vector<uint8_t> bytes_of(const Ntp_Packet& p)
    {
        std::vector<uint8_t> b(NTP_PACKET_SIZE);
        ntp_encode(p, b.data());
        return b;
    }

private:
    static int bound_socket(uint32_t address, uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        return fd;
    }
    void run()
    {
        while (!done_) {
            pollfd p {main_, POLLIN, 0};
            // The short timeout is what lets the loop look at done_ while no requests come in.
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buffer[512];
            sockaddr_in from {};
            socklen_t n = sizeof(from);
            ssize_t got = recvfrom(main_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &n);
            // ntp_decode gets no length, so anything below 48 bytes is dropped here, uncounted.
            if (got < ssize_t(NTP_PACKET_SIZE))
                continue;
            // The script sees index 0 for the first request, and the count has already risen
            // before the answer is sent.
            Answer a = script_(ntp_decode(buffer), requests_++);
            for (const std::vector<uint8_t>& d : a.datagrams)
                sendto(a.from_other_address ? other_ : main_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from),
                    n);
        }
    }

    Script script_;
    int main_;
    int other_;
    std::atomic<bool> done_ {false};
    std::atomic<int> requests_ {0};
    std::thread thread_;
};

TEST_F(Ntp_E2E, SntpTimeFromChrony)
{
    ASSERT_NO_FATAL_FAILURE(start_chrony());
    timeval result {};
    // chrony runs with -x on the same host, so its time is this machine's own and the result must
    // agree with gettimeofday to within 200 ms.
    ASSERT_TRUE(sntp_get_time(LOOPBACK, &result)) << trace();
    timeval now;
    gettimeofday(&now, nullptr);
    EXPECT_NEAR(double(us_of(now)), double(us_of(result)), 200000.0);
}

TEST_F(Ntp_E2E, TimeServiceSyncsFromChronyAndStopsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_chrony());
    // A recognisable value stored before the service starts: it must show up as the running
    // frequency and still be stored after Shutdown.
    pll_store_frequency(1234);
    KX::TimeServiceImpl service;
    service.Initialize("127.0.0.1");
    EXPECT_EQ(KX::NTP_OK, service.GetNtpStatus()) << trace();
    EXPECT_TRUE(service.IsTimeSet());
    EXPECT_TRUE(service.PhaselockRunning());
    EXPECT_LT(std::fabs(double(service.WallOffsetUs())), 200000.0);

    // The phase lock's first poll follows at once; then it pauses for about 30 s.
    for (int i = 0; i < 300 && service.ReportCount() == 0; ++i)
        usleep(10000);
    // The loop above allows 300 steps of 10 ms, about 3 s. Exactly one report is expected, since
    // the next poll is some 30 s away.
    ASSERT_EQ(1u, service.ReportCount()) << trace();
    EXPECT_LT(std::fabs(double(service.PllSkewUs())), 50000.0);
    EXPECT_EQ(1234, service.PllFrequency());
    EXPECT_EQ(KX::NTP_OK, service.GetNtpStatus());

    // The service is now in its long pause, so a stop within 1 s shows that Shutdown interrupts
    // the pause and does not sit it out.
    const long long before = monotonic_ms();
    service.Shutdown();
    EXPECT_LT(monotonic_ms() - before, 1000);
    EXPECT_EQ(KX::NTP_UNDEFINED, service.GetNtpStatus());
    EXPECT_EQ(1234, pll_load_frequency());
    // Clears the stored frequency so that other tests do not start from 1234.
    pll_store_frequency(0);
}

TEST_F(Ntp_E2E, SilentServerGivesErrnosyncAndThePhaseLockStillRuns)
{
    // An answer without datagrams: the request is counted, nothing goes back, and the start-up
    // sync runs into its 1500 ms timeout.
    Ntp_Peer peer([](const Ntp_Packet&, int) { return Ntp_Peer::Answer {}; });
    KX::TimeServiceImpl service;
    service.Initialize("127.0.0.1");
    EXPECT_EQ(KX::NTP_ERRNOSYNC, service.GetNtpStatus());
    EXPECT_TRUE(service.NtpFailed());
    EXPECT_TRUE(service.PhaselockRunning());
    EXPECT_TRUE(traced("timeout while waiting for response from 127.0.0.1"));
    // The phase lock waits 5 s for its first answer; the stop ends that wait.
    for (int i = 0; i < 200 && peer.requests() < 2; ++i)
        usleep(10000);
    // The first request was the start-up sync's, the second is the phase lock's. Once it is seen,
    // Shutdown is timed in the middle of the 5 s wait.
    const long long before = monotonic_ms();
    service.Shutdown();
    EXPECT_LT(monotonic_ms() - before, 1000);
}

TEST_F(Ntp_E2E, SntpRejections)
{
    // Each case starts from a valid answer and spoils one thing, so the expected trace text names
    // the only reason for a refusal.
    struct Case {
        const char* name;
        std::function<void(Ntp_Packet&)> change;
        bool other_address;
        unsigned length;
        bool accepted;
        const char* traced;
    };
    const Case cases[] = {
        {"valid", [](Ntp_Packet&) {}, false, 48, true, ""},
        {"symmetric passive", [](Ntp_Packet& p) { p.mode = 2; }, false, 48, true, ""},
        {"version 4", [](Ntp_Packet& p) { p.version = 4; }, false, 48, false, "resp, invalid NTP version 4"},
        {"broadcast", [](Ntp_Packet& p) { p.mode = 5; }, false, 48, false, "resp, invalid mode 5"},
        {"stratum 16", [](Ntp_Packet& p) { p.stratum = 16; }, false, 48, false, "resp, invalid stratum 16"},
        {"kiss-o'-death", [](Ntp_Packet& p) { p.stratum = 0; }, false, 48, false, "resp, invalid stratum 0"},
        {"unsynchronised", [](Ntp_Packet& p) { p.li = 3; }, false, 48, false, "server not synchronized (LI 3)"},
        {"zero originate", [](Ntp_Packet& p) { p.originate = Ntp_Stamp(); }, false, 48, false, "resp.org != req.xmit"},
        {"short", [](Ntp_Packet&) {}, false, 47, false, "packet is too short 47"},
        {"other sender", [](Ntp_Packet&) {}, true, 48, false,
            "got response from unknown server 127.0.0.2 (expected 127.0.0.1)"},
    };
    // Most refusals are warnings, but the short packet is traced at HXL_DL_INFO and must be
    // visible here as well.
    trace_all("sntp");
    for (const Case& c : cases) {
        // Capturing the case by reference works because the peer is joined at the end of the same
        // loop pass, which also frees the port for the next peer.
        Ntp_Peer peer([&c](const Ntp_Packet& request, int) {
            Ntp_Packet a = Ntp_Peer::answer_to(request, 3000000);
            c.change(a);
            Ntp_Peer::Answer answer {{Ntp_Peer::bytes_of(a)}, c.other_address};
            // 48 leaves the packet whole; 47 cuts off its last byte.
            answer.datagrams[0].resize(c.length);
            return answer;
        });
        timeval result {};
        const long long before = monotonic_ms();
        EXPECT_EQ(c.accepted, sntp_get_time(LOOPBACK, &result)) << c.name;
        // Below the client's 1500 ms timeout, so a refusal must come from the answer itself and
        // not from waiting in vain.
        EXPECT_LT(monotonic_ms() - before, 1000) << c.name;
        if (c.accepted) {
            timeval now;
            gettimeofday(&now, nullptr);
            // The peer's clock is 3 s ahead, far more than the 100 ms tolerance, so a result taken
            // from the local clock would fail.
            EXPECT_NEAR(double(us_of(now) + 3000000), double(us_of(result)), 100000.0) << c.name;
        } else {
            EXPECT_TRUE(traced(c.traced)) << c.name << "\n" << trace();
        }
    }
}

// The start-up sync gets an unsynchronised answer; the phase lock's poll gets an answer to another
// request and a short one before the good one, 2.5 s ahead, which then becomes the wall time.
TEST_F(Ntp_E2E, PhaseLockTakesOnlyCheckedAnswers)
{
    Ntp_Peer peer([](const Ntp_Packet& request, int) {
        Ntp_Packet a = Ntp_Peer::answer_to(request, 2500000);
        // sntp_get_time sends leap indicator 3, which tells its request from the phase lock's. The
        // same value in the answer marks the server as unsynchronised and gets it refused.
        if (request.li == 3) {  // the start-up SNTP request
            a.li = 3;
            return Ntp_Peer::Answer {{Ntp_Peer::bytes_of(a)}};
        }
        Ntp_Packet stale = a;
        // Flips a single bit, a shift of about 1 us, so a match that is merely close must fail
        // too.
        stale.originate.fraction ^= 0x1000;
        std::vector<uint8_t> shortened = Ntp_Peer::bytes_of(a);
        shortened.resize(40);
        // The good answer comes last: a report is possible only if the client goes on reading
        // after the two refused datagrams.
        return Ntp_Peer::Answer {{Ntp_Peer::bytes_of(stale), shortened, Ntp_Peer::bytes_of(a)}};
    });
    trace_all("TIME");
    KX::TimeServiceImpl service;
    service.Initialize("127.0.0.1");
    EXPECT_EQ(KX::NTP_ERRNOSYNC, service.GetNtpStatus());
    EXPECT_FALSE(service.IsTimeSet());
    for (int i = 0; i < 300 && service.ReportCount() == 0; ++i)
        usleep(10000);
    ASSERT_EQ(1u, service.ReportCount()) << trace();
    EXPECT_TRUE(traced("resp.org != req.xmit"));
    EXPECT_TRUE(traced("packet is too short 40"));
    EXPECT_EQ(KX::NTP_OK, service.GetNtpStatus());
    EXPECT_TRUE(service.IsTimeSet());
    EXPECT_NEAR(2500000.0, double(service.WallOffsetUs()), 50000.0);
    // The first accepted answer moves the wall offset by the full 2.5 s, and nothing is left over
    // as skew.
    EXPECT_EQ(0, service.PllSkewUs());
    timeval now, corrected;
    gettimeofday(&now, nullptr);
    // Read after `now`, so the difference also contains the time between the two calls; the
    // tolerance covers it.
    service.GetTimeOfDay(&corrected);
    EXPECT_NEAR(2500000.0, double(us_of(corrected) - us_of(now)), 60000.0);
    service.Shutdown();
}

}  // namespace
