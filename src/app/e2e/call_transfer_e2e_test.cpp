// Transfer and park of the wired phone against SIPp as proxy and callee: the blind transfer's
// REFER, the REFER to the park extension and the NOTIFY sipfrags of its outcome (only a final 2xx
// ends the call), the parked call's entry in the call list; each ends with the call-object table empty.
#include "app/e2e/call_peer_scripts.h"
#include "runtime/timer.h"

#include <mutex>

namespace {

// Call control's port that records the parked calls it is given for the call list.
class ParkRecordingBinding : public KX::CallControlBinding {
public:
    using KX::CallControlBinding::CallControlBinding;
    bool IsFromProxy(Sdf_st_callObject*) override { return true; }
    void AddParkedCall(PartyRecord& party) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        parked.push_back(party);
        KX::CallControlBinding::AddParkedCall(party);
    }
    std::mutex mutex;
    std::vector<PartyRecord> parked;
};

// The phone registered with the PBX (park is offered), "*7" as the park extension, and the timer
// service that paces the park confirmation.
class Park : public OutgoingCalls {
protected:
    void SetUp() override
    {
        OutgoingCalls::SetUp();
        if (HasFatalFailure())
            return;
        recording = std::make_unique<ParkRecordingBinding>(&rtp, audio.get());
        KX::SetCallControlPort(recording.get());
        HXL_Singleton<KX::Timer>::instance()->start(1, "parktest");
        manager->SetPrimaryRegistrationStatus(0);
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().call_park_extension = "*7";
    }
    void TearDown() override
    {
        HXL_Singleton<KX::Timer>::instance()->stop();
        KX::SetCallControlPort(binding.get());
        if (recording != nullptr)
            recording->parked.clear();  // their texts go before the string manager
        PhoneCalls::TearDown();
        recording.reset();
    }
    std::unique_ptr<ParkRecordingBinding> recording;
};

// The PBX's NOTIFY of the REFER's progress: its sipfrag, and the park's id when given.
std::string notify(int cseq, const std::string& frag, const std::string& parkId)
{
    const bool final = frag.compare(8, 1, "1") != 0;
    std::string headers = "      Event: refer\n      Subscription-State: " +
        std::string(final ? "terminated;reason=noresource" : "active;expires=60") + "\n";
    if (!parkId.empty())
        headers += "      Parking-ID: " + parkId + "\n";
    const std::string txn = "notify" + std::to_string(cseq);
    return callee_request("NOTIFY", txn, cseq, headers, "message/sipfrag", frag) +
        "  <recv response=\"200\" response_txn=\"" + txn + "\" />\n";
}

// The callee answers; the phone's hold re-INVITE (connection address 0.0.0.0) comes inside the
// dialog and is answered with its own Via and CSeq.
std::string answered_then_held()
{
    return answer("200 OK", true) +
        "  <recv request=\"ACK\" />\n  <recv request=\"INVITE\">\n    <action>\n"
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"via\" />\n"
        "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\" />\n"
        "      <ereg regexp=\"c=IN IP4 0\\.0\\.0\\.0\" search_in=\"body\" check_it=\"true\" assign_to=\"held\" />\n"
        "    </action>\n  </recv>\n  <Reference variables=\"held\" />\n" +
        answer("200 OK", true) + "  <recv request=\"ACK\" />\n";
}

// The REFER whose Refer-To matches `target` (a regular expression), with the phone as Referred-By.
std::string refer_to(const std::string& target)
{
    return "  <recv request=\"REFER\">\n    <action>\n"
           "      <ereg regexp=\"" +
        target +
        "\" search_in=\"hdr\" header=\"Refer-To:\" check_it=\"true\" assign_to=\"target\" />\n"
        "      <ereg regexp=\"sip:2001@\" search_in=\"hdr\" header=\"Referred-By:\" check_it=\"true\" assign_to=\"by\" "
        "/>\n"
        "    </action>\n  </recv>\n  <Reference variables=\"target,by\" />\n";
}

std::string accepted()
{
    std::string text = kOkToRequest;
    replace_all(text, "SIP/2.0 200 OK", "SIP/2.0 202 Accepted");
    return text;
}

// The park key sends a REFER to the park extension at the proxy (with Referred-By); the PBX's
// NOTIFYs are answered 200 each, and only a final 2xx sipfrag ends the call with the phone's BYE:
// a provisional one keeps it waiting, a failure keeps the call (the callee ends it then).
TEST_F(Park, ReferToTheParkExtensionAndTheSipfragsOfItsOutcome)
{
    const std::string P = std::to_string(proxy_port);
    const struct {
        const char* name;
        std::vector<std::string> frags;
        const char* parkId;  // sent with the last NOTIFY
        const char* id;  // as the call list shows it
        bool ended;  // the phone's BYE follows the last NOTIFY
    } rows[] = {
        {"parked", {"SIP/2.0 200 OK"}, " 42 ", "42", true},
        {"trying, then parked", {"SIP/2.0 100 Trying", "SIP/2.0 200 OK"}, "43", "43", true},
        {"refused", {"SIP/2.0 486 Busy Here"}, "", "", false},
        {"trying, then refused", {"SIP/2.0 100 Trying", "SIP/2.0 603 Declined"}, "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string rest = answer("200 OK", true) + "  <recv request=\"ACK\" />\n" +
            refer_to("sip:\\*7@127\\.0\\.0\\.1:" + P + "(&gt;|$)") + accepted();
        for (size_t i = 0; i < row.frags.size(); ++i)
            rest += notify(static_cast<int>(i) + 1, row.frags[i], i + 1 == row.frags.size() ? row.parkId : "");
        if (row.ended)
            rest += "  <recv request=\"BYE\" />\n" + std::string(kOkToRequest);
        else
            rest += "  <pause milliseconds=\"1000\" />\n" + callee_request("BYE", "bye", 9) +
                "  <recv response=\"200\" response_txn=\"bye\" />\n";
        Run run = dial(callee(rest));
        ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << output();
        manager->PostEvent(new ButtonEvent(BN_PARK, -1), false);
        ASSERT_EQ(finish(run), 0) << log << output();
        EXPECT_TRUE(tableEmpties());
        if (row.ended) {
            // The parked call is listed to be called back: its trimmed id with the remote party, and
            // the park extension followed by the id.
            const std::string id = row.id;
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard<std::mutex> lock(recording->mutex);
                return !recording->parked.empty();
            }));
            std::lock_guard<std::mutex> lock(recording->mutex);
            EXPECT_EQ(std::string(recording->parked.back().name_.c_str()), id + " (3000)");
            EXPECT_EQ(std::string(recording->parked.back().number().c_str()), "*7" + id);
            recording->parked.clear();
        } else {
            std::lock_guard<std::mutex> lock(recording->mutex);
            EXPECT_TRUE(recording->parked.empty());
        }
        // A park ends with the line's own key after the confirmation tones, which puts the line
        // down; otherwise the user does, once the call has ended on the phone too.
        auto* hooks = KXMediaHookController::instance();
        if (row.ended) {
            EXPECT_TRUE(waitFor([&] { return !hooks->IsLineParked(1); })) << "the park confirmation did not end";
        }
        EXPECT_TRUE(waitFor([&] { return lineState(1) != S_State_In_Call; })) << lineState(1);
        if (!hooks->is_on_hook())
            manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
        EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle && hooks->is_on_hook(); })) << lineState(1);
    }
}

class Transfer : public OutgoingCalls { };

// The transfer key holds the call and opens a consult line; the key again with a number sends the
// REFER on the held call, naming that number at the proxy, with the phone as Referred-By. The far
// end's 202 ends the transferred call with the phone's BYE.
TEST_F(Transfer, BlindTransferRefersTheHeldCallToTheDialledNumber)
{
    const std::string P = std::to_string(proxy_port);
    const std::string rest = answered_then_held() + refer_to("sip:4000@127\\.0\\.0\\.1:" + P + "(&gt;|$)") + accepted();
    Run run = dial(callee(rest + "  <recv request=\"BYE\" />\n" + kOkToRequest));
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << output();
    manager->PostEvent(new HookEvent(BN_TRANS, nullptr, -1), false);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_On_Hold && lineState(2) == S_State_Dialing; }))
        << lineState(1) << " " << lineState(2) << output();
    manager->PostEvent(new HookEvent(BN_TRANS, "4000", -1), false);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
}

// Attended transfer: the consult call to 4000 is answered, then the transfer key refers the held
// call to it with Replaces naming the consult dialog. The transferred call waits through the
// PBX's provisional sipfrag and ends with the phone's BYE on the final 2xx; the consult call ends
// when its far end (replaced) hangs up.
TEST_F(Transfer, AttendedTransferWaitsForTheFinalSipfrag)
{
    const std::string P = std::to_string(proxy_port);
    const std::string held = answered_then_held() +
        refer_to("sip:4000@127\\.0\\.0\\.1:" + P + "\\?Replaces=[^&]+%3Bto-tag%3D") + accepted() +
        notify(1, "SIP/2.0 100 Trying", "") + notify(2, "SIP/2.0 200 OK", "") +
        "  <recv request=\"BYE\" next=\"end\" />\n";
    const std::string consult = "  <label id=\"consult\" />\n" + answer("200 OK", true) +
        "  <recv request=\"ACK\" />\n" + "  <pause milliseconds=\"4000\" />\n" + callee_request("BYE", "bye", 1) +
        "  <recv response=\"200\" response_txn=\"bye\" next=\"done\" />\n";
    const std::string rest = "  <nop next=\"consult\" test=\"second\" />\n" + held + consult +
        "  <label id=\"end\" />\n" + kOkToRequest + "  <label id=\"done\" />\n";
    Run run = dial(callee(rest, "^INVITE sip:4000@", "second"), "3000", 10000, 2);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_In_Call; })) << output();
    manager->PostEvent(new HookEvent(BN_TRANS, nullptr, -1), false);
    ASSERT_TRUE(waitFor([&] { return lineState(1) == S_State_On_Hold && lineState(2) == S_State_Dialing; }))
        << lineState(1) << " " << lineState(2) << output();
    manager->PostEvent(new HookEvent(BN_SEND, "4000", 3), false);
    ASSERT_TRUE(waitFor([&] { return lineState(2) == S_State_In_Call; })) << lineState(2) << output();
    manager->PostEvent(new HookEvent(BN_TRANS, nullptr, -1), false);
    ASSERT_EQ(finish(run), 0) << log << output();
    EXPECT_TRUE(tableEmpties());
    EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
}

}  // namespace
