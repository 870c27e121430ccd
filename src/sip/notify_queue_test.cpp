// The queue of the phone's own NOTIFYs on the PBX event dialog against a UDP peer: a challenge of
// either kind answered once and given up the second time, and the hand-over from an answered NOTIFY
// to the next one interleaved with a NOTIFY queued from another thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "config/kx_config_manager.h"
#include "sip/pending_notify.h"
#include "sip/sender_test_env.h"

namespace {

class NotifyQueue : public SenderTest {
protected:
    void SetUp() override
    {
        SenderTest::SetUp();
        KXConfigManager::instance()->sip_config().subscription_expires = 1800;
        profiles->SetOutboundProxy(3, "127.0.0.1", peer.port);
        profiles->SetOutboundProxy(0, "127.0.0.1", peer.port);
    }
    void TearDown() override
    {
        PendingNotifyQueue::SetHandOverHook(nullptr);
        SenderTest::TearDown();
    }
    // The SUBSCRIBE answered 200, the subscription active.
    void Subscribe()
    {
        manager->SetPrimaryRegistrationStatus(0);
        ASSERT_TRUE(manager->SendSubscribe());
        Reply(Next("SUBSCRIBE "), 200, "OK");
        ASSERT_EQ(NextEvent(), "completed");
        manager->SetSubscriptionState(SUB_STATE_ACTIVE);
    }
    // Waits up to 5 s for the queue to hold n records.
    bool QueueHolds(size_t n)
    {
        for (int i = 0; i < 500 && manager->PendingNotifies().Size() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return manager->PendingNotifies().Size() == n;
    }
    static constexpr const char* kLogin = "[event]\nname=korvan.event.user.login\n";
};

// Either challenge (401 with WWW-Authenticate, 407 with Proxy-Authenticate) sends the NOTIFY once more
// with the matching credentials; challenged again it is given up, and the NOTIFY queued behind it goes
// out; the given-up one is not sent a third time.
struct Challenge {
    int code;
    const char* reason;
    const char* challenge;
    const char* credentials;
};

void PrintTo(const Challenge& c, std::ostream* os) { *os << c.code; }

class ChallengedNotify : public NotifyQueue, public ::testing::WithParamInterface<Challenge> { };

TEST_P(ChallengedNotify, TwiceIsGivenUpAndTheNextGoesOut)
{
    const Challenge& row = GetParam();
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().device_id = KX::String("2001");
        KXConfigManager::instance()->sip_config().auth_password = KX::String("pw");
    }
    Subscribe();
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    ASSERT_TRUE(manager->SendLoginNotify(false, kLogin));
    auto challenge = [&](const std::string& request, const char* nonce) {
        std::string r = Answer(request, row.code, row.reason);
        r.replace(r.find("PORT"), 4, std::to_string(peer.port));
        r.replace(r.find("Content-Length: 0"), 17,
            std::string(row.challenge) + ": Digest realm=\"pbx\", nonce=\"" + nonce + "\"\r\nContent-Length: 0");
        peer.send(r, port);
    };
    const std::string first = Next("NOTIFY ");
    ASSERT_NE(BodyOf(first).find("phone.status"), std::string::npos) << first;
    challenge(first, "n1");
    const std::string again = Next("NOTIFY ");
    EXPECT_NE(HeaderOf(again, row.credentials).find("username=\"2001\""), std::string::npos) << again;
    EXPECT_EQ(BodyOf(again), BodyOf(first));
    challenge(again, "n2");
    const std::string next = Next("NOTIFY ");
    EXPECT_NE(BodyOf(next).find("user.login"), std::string::npos) << next;
    EXPECT_EQ(HeaderOf(next, row.credentials), "") << "the next NOTIFY starts without credentials";
    Reply(next, 200, "OK");
    EXPECT_TRUE(QueueHolds(0));
    EXPECT_EQ(peer.receive(200), "") << "nothing is sent a third time";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChallengedNotify,
    ::testing::Values(Challenge {401, "Unauthorized", "WWW-Authenticate", "Authorization"},
        Challenge {407, "Proxy Authentication Required", "Proxy-Authenticate", "Proxy-Authorization"}),
    [](const ::testing::TestParamInfo<Challenge>& i) { return std::to_string(i.param.code); });

// Whether the thread is waiting in the kernel on a lock (futex, system call 202 on x86-64).
bool waits_on_a_lock(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    in >> number;
    return number == "202";
}

// A NOTIFY queued by another thread while the answer path hands over (the answered record taken,
// the next not yet sent) waits for the hand-over to end, and then goes out exactly once.
TEST_F(NotifyQueue, NotifyQueuedDuringTheHandOverGoesOutOnce)
{
    Subscribe();
    ASSERT_TRUE(manager->UpdatePhoneStatus(false));
    const std::string status = Next("NOTIFY ");
    ASSERT_FALSE(status.empty());

    std::thread queuer;
    std::atomic<pid_t> queuer_tid {0};
    std::atomic<bool> queued {false};
    std::atomic<int> hand_overs {0};
    PendingNotifyQueue::SetHandOverHook([&] {
        if (hand_overs++ != 0)
            return;
        queuer = std::thread([&] {
            queuer_tid = static_cast<pid_t>(syscall(SYS_gettid));
            manager->SendLoginNotify(false, kLogin);
            queued = true;
        });
        // On until the other thread has queued its NOTIFY, or waits for a lock (the queue's).
        for (int i = 0; i < 20000 && !queued && !(queuer_tid != 0 && waits_on_a_lock(queuer_tid)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Reply(status, 200, "OK");
    const std::string login = Next("NOTIFY ");
    EXPECT_NE(BodyOf(login).find("user.login"), std::string::npos) << login;
    ASSERT_TRUE(QueueHolds(1));
    Reply(login, 200, "OK");
    EXPECT_TRUE(QueueHolds(0));
    EXPECT_EQ(peer.receive(200), "") << "the queued NOTIFY went out twice";
    PendingNotifyQueue::SetHandOverHook(nullptr);
    if (queuer.joinable())
        queuer.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(hand_overs, 2);
}

}  // namespace
