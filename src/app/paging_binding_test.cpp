// Paging over the real RTP manager: RTP from the paging server on loopback starts and ends an
// announcement; a stranger's stream on the paging port is never played.
#include "app/paging_binding.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_manager.h"
#include "board/hardware.h"
#include "call/session_controller.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "net/net_ports.h"
#include "rtp/rtp_media_ports.h"
#include "runtime/runtime_test_library.h"

namespace {

// The phone at 127.0.0.1.
class LoopbackAddress : public NetLocalAddressPort {
public:
    uint32_t GetLocalAddress() override { return 0x7F000001; }
};

// The real RTP side with the audio and hardware calls recorded.
class RecordingBinding : public KX::PagingMediaBinding {
public:
    explicit RecordingBinding(KX::RTPManager* rtp)
        : PagingMediaBinding(rtp, nullptr)
    {
    }
    void CodecVolume(int output, int volume) override
    {
        note("volume " + std::to_string(output) + " " + std::to_string(volume));
    }
    bool IsAnalogConnected() override { return false; }
    void ReplaceAnalogSourceByRtp(int32_t id) override { note("replace " + std::to_string(id)); }
    // Held, the RTP thread stays in the call that starts the announcement (at most 10 s): half a
    // second of silence cannot end it before the test has looked.
    void ConnectRtpToAnalog(int32_t id) override
    {
        note("connect " + std::to_string(id));
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return !held; });
    }
    void DiscRtp(int32_t id) override { note("disc " + std::to_string(id)); }
    uint8_t GetFirstActiveLine() override { return 0; }

    void note(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(s);
        cv.notify_all();
    }
    // Lets the RTP thread go on from the start of the announcement.
    void let_play()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            held = false;
        }
        cv.notify_all();
    }
    // Waits until n calls were recorded; their copy.
    std::vector<std::string> wait_calls(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
        return calls;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    bool held = true;
};

// A UDP sender bound to one loopback address.
class Sender {
public:
    explicit Sender(const char* address)
        : ssrc_(0x5A000000u | (::inet_addr(address) >> 24))
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
    }
    ~Sender() { ::close(fd_); }
    uint32_t ssrc() const { return ssrc_; }
    // count PCMU packets of 20 ms to the address (127.0.0.1 unless given; a group goes out on loopback).
    void send(uint16_t port, int count, const char* address = "127.0.0.1")
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        in_addr loopback {};
        loopback.s_addr = htonl(0x7F000001);
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        for (int i = 0; i < count; ++i, ++seq_, ts_ += 160) {
            uint8_t p[12 + 160];
            std::fill(std::begin(p), std::end(p), 0xFF);
            p[0] = 0x80;
            p[1] = 0;
            p[2] = static_cast<uint8_t>(seq_ >> 8);
            p[3] = static_cast<uint8_t>(seq_);
            for (int b = 0; b < 4; ++b) {
                p[4 + b] = static_cast<uint8_t>(ts_ >> (24 - 8 * b));
                p[8 + b] = static_cast<uint8_t>(ssrc_ >> (24 - 8 * b));
            }
            ::sendto(fd_, p, sizeof p, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }

private:
    int fd_ = -1;
    uint32_t ssrc_;
    uint16_t seq_ = 100;
    uint32_t ts_ = 1000;
};

class PagingBindingTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        net_ports::install(&address_);
        const uint16_t base = static_cast<uint16_t>(20000 + (::getpid() % 1000) * 32);
        paging_port_ = static_cast<uint16_t>(base + 16);
        {
            sip_config_WA guard;
            sip_config& c = KXConfigManager::instance()->sip_config();
            c.rtp_start_port = base;  // the line pairs from here, the encrypted ones 1000 higher
            c.page_mode = 0;
            c.page_server_addr = "127.0.0.2";
            c.proxy_addr = KX::String();
            c.srv_proxy_addr = KX::String();
            c.backup_proxy_addr = KX::String();
        }
        {
            hw_config_WA guard;
            KXConfigManager::instance()->hw_config().paging_volume = 12;
            KXConfigManager::instance()->hw_config().ring_volume = 4;
        }
        manager_ = std::make_unique<KX::KoRTPManager>(false, paging_port_);
        manager_->SetStartPort(base);
        manager_->Start();
        binding_ = std::make_unique<RecordingBinding>(manager_.get());
        KX::install_paging_binding(binding_.get());
    }
    void TearDown() override
    {
        if (binding_)
            binding_->let_play();
        if (manager_)
            manager_->Shutdown();
        manager_.reset();
        KX::install_paging_binding(nullptr);
        KX::SetPagingMediaPort(nullptr);
        rtp_ports::install_paging_source_filter(nullptr);
        rtp_ports::install_listener_classifier(nullptr);
        binding_.reset();
        net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
        Runtime_Test::TearDown();
    }

    LoopbackAddress address_;
    uint16_t paging_port_ = 0;
    std::unique_ptr<KX::KoRTPManager> manager_;
    std::unique_ptr<RecordingBinding> binding_;
};

TEST_F(PagingBindingTest, ServerStreamIsPlayedUntilItStops)
{
    auto receiver = std::make_unique<KXPageReceiver>();
    ASSERT_EQ(receiver->GetSessionId(), 0);
    EXPECT_EQ(manager_->GetMediaPort(0, false), paging_port_);
    Sender server("127.0.0.2");
    server.send(paging_port_, 5);
    EXPECT_EQ(binding_->wait_calls(2), (std::vector<std::string> {"volume 3 12", "connect 0"}));
    EXPECT_TRUE(receiver->IsActive());
    EXPECT_EQ(manager_->GetRtpInfo(0).remote_ssrc, server.ssrc());
    binding_->let_play();
    // Half a second without packets ends the stream.
    EXPECT_EQ(binding_->wait_calls(4), (std::vector<std::string> {"volume 3 12", "connect 0", "disc 0", "volume 3 4"}));
    EXPECT_FALSE(receiver->IsActive());
    EXPECT_EQ(manager_->GetPayloadType(0, true), -1);  // reception reset for the next announcement
    receiver.reset();
    EXPECT_THROW(manager_->GetRtpInfo(0), KX::RTPException);  // the session went with the receiver
}

TEST_F(PagingBindingTest, SessionControllerOwnsAReceiverOfThePagingSession)
{
    {
        KXSessionController controller;
        controller.Initialize();
        // The line sessions take no slot here (no call-control binding is installed).
        EXPECT_EQ(manager_->GetMediaPort(0, false), paging_port_);
        Sender server("127.0.0.2");
        server.send(paging_port_, 3);
        EXPECT_EQ(binding_->wait_calls(2), (std::vector<std::string> {"volume 3 12", "connect 0"}));
        binding_->let_play();
    }
    EXPECT_THROW(manager_->GetRtpInfo(0), KX::RTPException);  // gone with the controller
}

TEST_F(PagingBindingTest, StrangerOnThePagingPortIsNotPlayed)
{
    KXPageReceiver receiver;
    Sender stranger("127.0.0.3");
    Sender server("127.0.0.2");
    // The stranger's packets reach the socket first; only the server's may start the announcement.
    stranger.send(paging_port_, 20);
    server.send(paging_port_, 3);
    EXPECT_EQ(binding_->wait_calls(2), (std::vector<std::string> {"volume 3 12", "connect 0"}));
    EXPECT_EQ(manager_->GetRtpInfo(0).remote_ssrc, server.ssrc());
    binding_->let_play();
}

// An audio manager of the test's own whose ports move silence; the sources the analog port (the phone's
// handset, speaker or headset) is given are kept in order.
class Switchboard : public AudioManager {
public:
    Switchboard()
    {
        for (int p = 0; p < AP_TOTAL; ++p)
            port(p).Register(p, silence, swallow, nullptr, p == AP_RTP_PAGE ? 2 : 0, this);
    }
    void AnalogCodecSelect(int) override { }
    void SetAnalogCodec(int) override { }
    void RestoreVolumesWhenIdle() override { }
    void notify_connect(int port, int, int new_src, int, int, int) override
    {
        if (port != AP_ANALOG)
            return;
        std::lock_guard<std::mutex> lock(m);
        analog.push_back(new_src);
        cv.notify_all();
    }
    // Waits until the analog port was given n sources; their copy.
    std::vector<int> wait_analog(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return analog.size() >= n; });
        return analog;
    }

private:
    static int silence(void*, int, uint8_t* buffer, int, uint8_t*)
    {
        std::fill(buffer, buffer + 160, uint8_t(0xFF));
        return 160;
    }
    static bool swallow(void*, int, const uint8_t*, int, const uint8_t*) { return true; }
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> analog;
};

// The board, with the codec volumes it is given kept in order.
class VolumeBoard : public TRealHardware {
public:
    void CodecVolume(int codec, int volume) override
    {
        std::lock_guard<std::mutex> lock(m);
        volumes.emplace_back(codec, volume);
        cv.notify_all();
    }
    // Waits until n volumes were given since the last call; their copy.
    std::vector<std::pair<int, int>> take_volumes(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return volumes.size() >= n; });
        std::vector<std::pair<int, int>> given;
        given.swap(volumes);
        return given;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> volumes;
};

class NoListener : public KX::RTPSessionListener {
public:
    void OnDtmf(char) override { }
    void OnSilence(bool) override { }
    void OnRtpStream(bool) override { }
};

// The binding's own audio and board side: the paging session (the third after the two lines') over the audio
// manager and the board of the test.
class PagingAudioTest : public PagingBindingTest {
protected:
    void SetUp() override
    {
        PagingBindingTest::SetUp();
        switchboard_ = std::make_unique<Switchboard>();
        board_ = std::make_unique<VolumeBoard>();
        audible_ = std::make_unique<Audible>(manager_.get(), switchboard_.get(), board_.get());
        KX::install_paging_binding(audible_.get());
        ASSERT_EQ(manager_->CreateSession(&line_), 0);
        ASSERT_EQ(manager_->CreateSession(&line_), 1);
    }
    void TearDown() override
    {
        // The RTP thread ends before what it reaches goes.
        manager_->Shutdown();
        manager_.reset();
        KX::install_paging_binding(nullptr);
        audible_.reset();
        board_.reset();
        switchboard_.reset();
        PagingBindingTest::TearDown();
    }
    // The binding as the phone has it, but for the calls on the lines, of which there are none.
    class Audible : public KX::PagingMediaBinding {
    public:
        using PagingMediaBinding::PagingMediaBinding;
        uint8_t GetFirstActiveLine() override { return 0; }
    };
    std::unique_ptr<Switchboard> switchboard_;
    std::unique_ptr<VolumeBoard> board_;
    NoListener line_;
    std::unique_ptr<Audible> audible_;
};

// A page with the handset idle is heard there at the paging volume, until it stops; a page during a call's
// audio takes the handset over for as long as it lasts (the frames going on meanwhile), then the call's audio
// is back, and the ringer's own volume.
TEST_F(PagingAudioTest, APageIsHeardOnTheHandsetForAsLongAsItLastsThenWhatWasThereIsBack)
{
    KXPageReceiver receiver;
    ASSERT_EQ(receiver.GetSessionId(), 2);
    Sender server("127.0.0.2");
    for (const bool in_call : {false, true}) {
        SCOPED_TRACE(in_call ? "during a call's audio" : "idle");
        const size_t before = in_call ? 3 : 0;
        if (in_call)
            switchboard_->ConnectRtpToAnalog(0);
        server.send(paging_port_, 3);
        std::vector<int> given = switchboard_->wait_analog(before + 1);
        ASSERT_GT(given.size(), before) << output();
        EXPECT_EQ(given[before], AP_RTP_PAGE);
        for (int frame = 0; frame < 5; ++frame)
            switchboard_->Sync();
        // Half a second without packets ends the page.
        given = switchboard_->wait_analog(before + (in_call ? 3 : 2));
        const std::vector<int> expected = in_call ? std::vector<int> {AP_RTP0, AP_RTP_PAGE, AP_IDLE, AP_RTP0}
                                                  : std::vector<int> {AP_RTP_PAGE, AP_IDLE};
        EXPECT_EQ(std::vector<int>(given.end() - std::min(given.size(), expected.size()), given.end()), expected);
        EXPECT_EQ(switchboard_->IsConnectedTo(AP_RTP0, 0, AP_ANALOG, 0), in_call);
        EXPECT_EQ(board_->take_volumes(2), (std::vector<std::pair<int, int>> {{CODEC_RINGER, 12}, {CODEC_RINGER, 4}}));
    }
}

// The same over a loopback of its own: the test's thread moves into a new network namespace before
// the RTP manager opens its sockets there, and returns to its own afterwards.
class PagingGroupTest : public PagingBindingTest {
protected:
    void SetUp() override
    {
        own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(own_, 0);
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "a network namespace needs CAP_SYS_ADMIN";
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        PagingBindingTest::SetUp();
    }
    void TearDown() override
    {
        if (manager_)
            PagingBindingTest::TearDown();
        if (own_ >= 0) {
            EXPECT_EQ(::setns(own_, CLONE_NEWNET), 0);
            ::close(own_);
        }
    }
    int own_ = -1;
};

TEST_F(PagingGroupTest, StreamToTheConfiguredGroupIsPlayedOthersAreNot)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().page_server_addr = "239.1.2.3";
    }
    KXPageReceiver receiver;
    ASSERT_EQ(receiver.GetGroup(), 0xEF010203u);
    // Another socket of the host joins a second group: its datagrams reach the paging socket too (it
    // listens on any address), and the group check must refuse them.
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreq join {};
    ::inet_pton(AF_INET, "239.1.2.4", &join.imr_multiaddr);
    join.imr_interface.s_addr = htonl(0x7F000001);
    ASSERT_EQ(::setsockopt(other, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
    Sender stranger("127.0.0.3");
    stranger.send(paging_port_, 20, "239.1.2.4");
    stranger.send(paging_port_, 20);  // to the phone itself: the sender check still holds
    Sender pager("127.0.0.4");
    pager.send(paging_port_, 3, "239.1.2.3");
    EXPECT_EQ(binding_->wait_calls(2), (std::vector<std::string> {"volume 3 12", "connect 0"}));
    EXPECT_EQ(manager_->GetRtpInfo(0).remote_ssrc, pager.ssrc());
    binding_->let_play();
    ::close(other);
}

// Whether the loopback of this thread's namespace is a member of the group (the kernel's own list,
// which prints each group's address bytes as one hexadecimal word in host order).
bool loopback_member(const char* group)
{
    char word[16];
    std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(::inet_addr(group)));
    std::ifstream igmp("/proc/thread-self/net/igmp");
    std::string line;
    bool on_lo = false;
    while (std::getline(igmp, line)) {
        if (!line.empty() && line[0] != '\t' && line[0] != ' ')
            on_lo = line.find("\tlo") != std::string::npos || line.find(" lo") != std::string::npos;
        else if (on_lo && line.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// A changed paging server moves the live receiver: the old group is left (nothing sent to it is
// played), the new one joined and played, and a unicast server leaves it in no group.
TEST_F(PagingGroupTest, AChangedGroupIsLeftAndTheNewOneJoined)
{
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().page_server_addr = "239.1.2.3";
    }
    KXPageReceiver receiver;
    ASSERT_TRUE(loopback_member("239.1.2.3"));
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().page_server_addr = "239.1.2.5";
    }
    EXPECT_EQ(receiver.GetGroup(), 0xEF010205u);
    EXPECT_FALSE(loopback_member("239.1.2.3"));
    EXPECT_TRUE(loopback_member("239.1.2.5"));
    Sender old_pager("127.0.0.3");
    old_pager.send(paging_port_, 20, "239.1.2.3");
    Sender pager("127.0.0.4");
    pager.send(paging_port_, 3, "239.1.2.5");
    EXPECT_EQ(binding_->wait_calls(2), (std::vector<std::string> {"volume 3 12", "connect 0"}));
    EXPECT_EQ(manager_->GetRtpInfo(0).remote_ssrc, pager.ssrc());
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().page_server_addr = "127.0.0.2";
    }
    EXPECT_EQ(receiver.GetGroup(), 0u);
    EXPECT_FALSE(loopback_member("239.1.2.5"));
    binding_->let_play();
}

}  // namespace
