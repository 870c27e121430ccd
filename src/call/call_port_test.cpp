// Tests of the installed call-control port: each role reaches the installed binding, and the idle
// port stands in while none is installed.
#include "call/call_port.h"

#include <gtest/gtest.h>

#include <memory>

#include "call/call_test_base.h"
#include "runtime/event.h"
#include "runtime/runtime_test_library.h"
#include "runtime/timer_event.h"

namespace {

class CallPortTest : public Runtime_Test {
protected:
    void TearDown() override
    {
        KX::SetCallControlPort(nullptr);
        Runtime_Test::TearDown();
    }
};

// Each role accessor answers the installed port seen as that role, and installing null brings
// the idle port back for every role.
TEST_F(CallPortTest, EachRoleReachesTheInstalledPort)
{
    TestCallPort port;
    KX::CallControlPort* idle = KX::GetCallControlPort();
    ASSERT_NE(idle, &port);
    KX::SetCallControlPort(&port);
    EXPECT_EQ(KX::GetCallControlPort(), &port);
    EXPECT_EQ(KX::CallAudio(), static_cast<KX::CallAudioPort*>(&port));
    EXPECT_EQ(KX::CallRtp(), static_cast<KX::CallRtpPort*>(&port));
    EXPECT_EQ(KX::CallSip(), static_cast<KX::CallSipPort*>(&port));
    EXPECT_EQ(KX::CallMessages(), static_cast<KX::CallMessagePort*>(&port));
    EXPECT_EQ(KX::CallDispatch(), static_cast<KX::CallDispatchPort*>(&port));
    EXPECT_EQ(KX::CallLog(), static_cast<KX::CallLogPort*>(&port));
    EXPECT_EQ(KX::CallSettings(), static_cast<KX::CallSettingsPort*>(&port));
    EXPECT_EQ(KX::CallPhone(), static_cast<KX::CallPhonePort*>(&port));
    KX::SetCallControlPort(nullptr);
    EXPECT_EQ(KX::GetCallControlPort(), idle);
    EXPECT_EQ(KX::CallSettings(), static_cast<KX::CallSettingsPort*>(idle));
    EXPECT_EQ(KX::CallPhone(), static_cast<KX::CallPhonePort*>(idle));
}

// An event that counts its releases.
class CountedEvent : public KXEvent {
public:
    explicit CountedEvent(int& released)
        : KXEvent(KX_Session_Event)
        , released_(released)
    {
    }
    ~CountedEvent() override { ++released_; }

private:
    int& released_;
};

// A timer that does nothing when due.
class IdleTimer : public KX::TimerEvent {
public:
    IdleTimer()
        : KX::TimerEvent(10)
    {
    }
    void fire() override { }
};

// The idle port: a phone with SIP down and no audio. Nothing is sent, events and dispatch timers
// handed over are freed (the sanitizer sees no leak), and the answers are those of an idle line.
TEST_F(CallPortTest, IdlePortAnswersAsAnIdlePhoneAndFreesWhatItTakes)
{
    int released = 0;
    KX::CallDispatch()->PostSessionEvent(new CountedEvent(released));
    EXPECT_EQ(released, 1);
    KX::CallDispatch()->PostSessionEvent(nullptr);
    KX::CallDispatch()->AddDispatchTimer(new IdleTimer);
    EXPECT_EQ(KX::CallPhone()->LineSessionState(1), -1);
    EXPECT_EQ(KX::CallPhone()->MonitoringSessionAttached(), -1);
    EXPECT_EQ(KX::CallPhone()->GetLineSession(1), nullptr);
    EXPECT_TRUE(KX::CallAudio()->IsAudioIdle());
    EXPECT_FALSE(KX::CallSip()->SendRequest(nullptr, 4, nullptr));
    EXPECT_EQ(KX::CallDispatch()->GetRegistrationStatus(), 2);
    EXPECT_EQ(KX::CallSettings()->EncryptionSetting(), 1);
    EXPECT_STREQ(KX::CallSettings()->MediaProto(false).c_str(), "RTP/AVP");
    EXPECT_STREQ(KX::CallSettings()->MediaProto(true).c_str(), "RTP/SAVP");
    std::unique_ptr<KX::MikeyAssociation> mikey = KX::CallRtp()->CreateMikey();
    ASSERT_NE(mikey, nullptr);
    KX::String out("x");
    EXPECT_FALSE(mikey->CreateRequest(1, 0, out));
    EXPECT_EQ(mikey->Key(), nullptr);
}

}  // namespace
