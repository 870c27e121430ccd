// Calls between the phone and baresip through Kamailio by registered user name: baresip calls the
// phone, the call is answered from the speaker, G.711 flows both ways, and the phone's BYE follows
// the recorded route to baresip.
#include "app/e2e/baresip_calls_fixture.h"

namespace {

// baresip 3001 dials 2001: Kamailio finds the phone's registered contact, the phone rings and is
// answered; each side's RTP reaches the other; the phone hangs up, its BYE goes through Kamailio
// and baresip answers it.
TEST_F(BaresipCalls, BaresipCallsThePhoneByUserNameAndThePhoneHangsUp)
{
    auto caller = Agent("3001");
    ASSERT_TRUE(caller->Command("dial", "sip:2001@127.0.0.1:" + std::to_string(kamailio->port))) << caller->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_Ringing; })) << lineState(1) << kamailio->Log() << caller->Log();
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 0), false);
    ASSERT_TRUE(caller->WaitEvent("CALL_ESTABLISHED", 5000)) << caller->Log();
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << lineState(1);
    ASSERT_TRUE(Receives(1, 25)) << "no RTP from baresip reached the phone";
    const auto [phone_media, far_media] = MediaPorts(1);
    ASSERT_NE(far_media, 0);
    manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
    EXPECT_TRUE(caller->WaitEvent("CALL_CLOSED", 5000)) << caller->Log();
    EXPECT_TRUE(CallsGone()) << manager->HashTableLength();
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
    // Both media directions, and the BYE: phone → Kamailio → baresip, and baresip's 200 back.
    EXPECT_GE(Datagrams(phone_media, far_media), 25u);
    EXPECT_GE(Datagrams(far_media, phone_media), 25u);
    const std::string bye = "sip.CSeq.method == \"BYE\" && ";
    EXPECT_EQ(Frames(bye + "sip.Method == \"BYE\" && udp.srcport == " + std::to_string(PhonePort()) + " && udp.dstport == " +
                     std::to_string(kamailio->port)),
              1u);
    EXPECT_EQ(Frames(bye + "sip.Method == \"BYE\" && udp.srcport == " + std::to_string(kamailio->port) + " && udp.dstport == " +
                     std::to_string(caller->port)),
              1u);
    EXPECT_EQ(Frames(bye + "sip.Status-Code == 200 && udp.srcport == " + std::to_string(caller->port)), 1u);
}

}  // namespace
