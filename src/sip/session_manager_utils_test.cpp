// Small services of the session manager: granted expiries, extension and Alert-Info headers,
// paging groups, the message-waiting state and the talk-time calculator.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/section_guards.h"
#include "runtime/events.h"
#include "runtime/upper_ports.h"
#include "sip/sip_test_env.h"

namespace {

// Each test gets a fresh session manager on top of the SIP test environment and drives its small
// services directly. Messages are written as raw SIP text and parsed by call_from into call
// objects, which the test that made them must free with sdf_ivk_uaFreeCallObject. Results are
// checked twice over: by the value returned or kept in the manager, and by the lines logged
// meanwhile, so output() is called just before a step whose log matters. Settings are changed
// under the configuration guards in short scopes. The message-waiting test puts its own ports in
// place of the global ones, and the talk-time test needs neither SIP nor a real clock.
class ManagerUtils : public SipTest {
protected:
    // Both expiries get known values here: the tests compare grants with 3600 for subscriptions
    // and 60 for the backup registration. The write guard is held until SetUp returns.
    void SetUp() override
    {
        SipTest::SetUp();
        manager = std::make_unique<KXSessionManager>();
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.subscription_expires = 3600;
        c.backup_reg_expires = 60;
    }
    // The manager is destroyed first, while the environment it was created in still stands; the
    // reverse order would leave it alive past the base teardown.
    void TearDown() override
    {
        manager.reset();
        SipTest::TearDown();
    }
    // A response to the phone's request with the extra header lines.
    Sdf_st_callObject* Response(int code, const std::string& method, const std::string& extra)
    {
        // The extra text is spliced in between CSeq and Content-Length, so each header line in it
        // must bring its own CRLF. An empty string adds nothing. The CSeq method must be the one
        // the response is meant to answer.
        return call_from("SIP/2.0 " + std::to_string(code) +
            " X\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
            "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>;tag=2\r\nCall-ID: adj1\r\nCSeq: 1 " +
            method + "\r\n" + extra + "Content-Length: 0\r\n\r\n");
    }
    Sdf_st_callObject* Request(const std::string& extra)
    {
        // The To header has no tag, so this is an INVITE that starts a dialog. Tests read the
        // parsed message from pUasTransaction.
        return call_from("INVITE sip:b@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK2\r\n"
                         "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>\r\nCall-ID: hdr1\r\nCSeq: 1 INVITE\r\n"
                         "Max-Forwards: 70\r\n" +
            extra + "Content-Length: 0\r\n\r\n");
    }
    std::unique_ptr<KXSessionManager> manager;
};

// One exchange: the response to build, the setting in force before it, and the expiry the manager
// must report after it. The expected value is given for unhandled responses too, where it equals
// the configured one.
struct ExpiryRow {
    const char* method;
    int code;
    const char* header;
    uint16_t configured;
    bool handled;
    uint16_t expected;
    const char* logged;  // a line fragment that must be logged ("" none checked)
};

TEST_F(ManagerUtils, AdjustExpirationAdoptsGrantedAndMinimumExpiries)
{
    // A 200 can only shorten the expiry: 1800 of 3600 is adopted, while 3601 and 0 leave 3600. A
    // 423 must raise it: 61 against 60 is adopted, but 60 or 30 is no increase, so 60 seconds are
    // added to the configured value, not to the header's, giving 120 both times. Sums are capped
    // at 65535: 65474 + 60 = 65534 fits, 65475 + 60 = 65535 just fits, and 65500 + 60 = 65560
    // would wrap to 24 in 16 bits. The 202 and 486 rows show that other codes are not handled even
    // for SUBSCRIBE.
    const ExpiryRow rows[] = {
        {"SUBSCRIBE", 200, "Expires: 1800\r\n", 3600, true, 1800, "SUBSCRIBE: Set new expiration time: 1800."},
        {"SUBSCRIBE", 200, "Expires: 3600\r\n", 3600, true, 3600, "Set new expiration time: 3600."},
        {"SUBSCRIBE", 200, "Expires: 3601\r\n", 3600, true, 3600, ""},
        {"SUBSCRIBE", 200, "Expires: 7200\r\n", 3600, true, 3600, ""},
        {"SUBSCRIBE", 200, "Expires: 0\r\n", 3600, true, 3600, ""},
        {"SUBSCRIBE", 200, "", 3600, true, 3600, "SUBSCRIBE: Unable to retrive Expires header from response."},
        {"SUBSCRIBE", 423, "Min-Expires: 120\r\n", 60, true, 120, "Set new expiration time: 120."},
        {"SUBSCRIBE", 423, "Min-Expires: 61\r\n", 60, true, 61, "Set new expiration time: 61."},
        {"SUBSCRIBE", 423, "Min-Expires: 60\r\n", 60, true, 120,
            "Wrong time in Min-Expires header 60. Increasing by 60 seconds."},
        {"SUBSCRIBE", 423, "Min-Expires: 30\r\n", 60, true, 120, "Wrong time in Min-Expires header 30."},
        {"SUBSCRIBE", 423, "", 60, true, 60, "SUBSCRIBE: Unable to retrive Min-Expires header from response."},
        // The expiry stays within its 16-bit setting: a larger minimum gets the largest one.
        {"SUBSCRIBE", 423, "Min-Expires: 65535\r\n", 60, true, 65535, "Set new expiration time: 65535."},
        {"SUBSCRIBE", 423, "Min-Expires: 65536\r\n", 60, true, 65535, "Set new expiration time: 65535."},
        {"SUBSCRIBE", 423, "Min-Expires: 4294967295\r\n", 60, true, 65535, "Set new expiration time: 65535."},
        {"SUBSCRIBE", 423, "Min-Expires: 0\r\n", 65500, true, 65535, "Wrong time in Min-Expires header 0."},
        {"SUBSCRIBE", 423, "Min-Expires: 0\r\n", 65475, true, 65535, "Increasing by 60 seconds."},
        {"SUBSCRIBE", 423, "Min-Expires: 0\r\n", 65474, true, 65534, "Increasing by 60 seconds."},
        {"SUBSCRIBE", 486, "Expires: 10\r\n", 60, false, 60, ""},
        {"SUBSCRIBE", 202, "Expires: 10\r\n", 60, false, 60, ""},
        {"NOTIFY", 200, "Expires: 10\r\n", 60, false, 60, "Adjusting expiration time: wrong method NOTIFY"},
        {"INVITE", 423, "Min-Expires: 120\r\n", 60, false, 60, "Adjusting expiration time: wrong method INVITE"},
        // A registrar's grant in the Contact's expires parameter (the only binding listed here) holds
        // over the Expires header, up to the ask and not 0.
        {"REGISTER", 200, "Contact: <sip:b@192.0.2.9>;expires=59\r\nExpires: 30\r\n", 60, true, 59,
            "REGISTER: Set new expiration time from Contact: 59."},
        {"REGISTER", 200, "Contact: <sip:b@192.0.2.9>;expires=60\r\n", 60, true, 60,
            "REGISTER: Set new expiration time from Contact: 60."},
        {"REGISTER", 200, "Contact: <sip:b@192.0.2.9>;expires=61\r\n", 60, true, 60, ""},
        {"REGISTER", 200, "Contact: <sip:b@192.0.2.9>;expires=0\r\nExpires: 30\r\n", 60, true, 60, ""},
        {"REGISTER", 200, "Contact: <sip:b@192.0.2.9>\r\nExpires: 30\r\n", 60, true, 30,
            "REGISTER: Set new expiration time: 30."},
    };
    for (const ExpiryRow& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + std::to_string(r.code) + " " + r.header);
        // A granted expiry lives on in the manager, so a new one per row keeps the grant of one
        // row out of the next.
        manager = std::make_unique<KXSessionManager>();
        // A REGISTER of no primary registration call is the backup's.
        const bool reg = std::string(r.method) == "REGISTER";
        {
            // The conditional yields the setting itself, so one assignment writes whichever of the
            // two fields the row is about. The block ends the write guard before the manager is
            // called.
            sip_config_WA guard;
            (reg ? KXConfigManager::instance()->sip_config().backup_reg_expires
                 : KXConfigManager::instance()->sip_config().subscription_expires) = r.configured;
        }
        Sdf_st_callObject* call = Response(r.code, r.method, r.header);
        // Called only to take away what was logged up to here, so that the log read after the call
        // belongs to this row.
        output();
        EXPECT_EQ(manager->AdjustExpiration(call, r.method, static_cast<uint16_t>(r.code)), r.handled);
        const std::string log = output();
        EXPECT_EQ(
            manager->CurrentExpires(reg ? KXSessionManager::kExpiresBackup : KXSessionManager::kExpiresSubscription),
            r.expected);
        // An empty fragment still checks something: no new expiry may have been announced. This
        // covers rows where the header is present but the old value stays, such as 3601 against
        // 3600.
        if (*r.logged)
            EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("Set new expiration time"), std::string::npos) << log;
        sdf_ivk_uaFreeCallObject(&call);
    }
    // With neither a call nor a method the answer is a plain false, even for a code that is
    // otherwise handled.
    EXPECT_FALSE(manager->AdjustExpiration(nullptr, nullptr, 200));
}

TEST_F(ManagerUtils, GrantedExpiryIsKeptForTheRunAndNeverStored)
{
    // A REGISTER call that is not the primary's: the backup proxy's expiry.
    Sdf_st_callObject* call = Response(423, "REGISTER", "Min-Expires: 300\r\n");
    // 300 is above the 60 set in SetUp, so it is adopted as it stands.
    EXPECT_TRUE(manager->AdjustExpiration(call, "REGISTER", 423));
    EXPECT_EQ(manager->CurrentExpires(KXSessionManager::kExpiresBackup), 300);
    // The two expiries are kept apart: a grant to the backup registration leaves the
    // subscription's value alone.
    EXPECT_EQ(manager->CurrentExpires(KXSessionManager::kExpiresSubscription), 3600);
    {
        sip_config_RA guard;
        EXPECT_EQ(KXConfigManager::instance()->sip_config().backup_reg_expires, 60)
            << "the stored setting is untouched";
    }
    // The user sets another expiry: the server's grant for the old one no longer applies.
    {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().backup_reg_expires = 900;
    }
    // The grant of 300 held only while the setting was 60; once the setting differs, the new
    // setting wins.
    EXPECT_EQ(manager->CurrentExpires(KXSessionManager::kExpiresBackup), 900);
    sdf_ivk_uaFreeCallObject(&call);
}

TEST_F(ManagerUtils, ExtensionHeadersAndKorvanDataPairs)
{
    // Two traps sit in this message: the key "xa" ends in "a" and comes first, and another header
    // carries its own "b".
    Sdf_st_callObject* call = Request("korvan-data: xa=5;a=1;b=2;\r\nX-Other: b=9\r\n");
    SipMessage* msg = call->pUasTransaction->pSipMsg;
    Sdf_st_error err;
    KX::String value;
    // The name is asked for in other letter case than the message has, so the lookup must ignore
    // case.
    EXPECT_TRUE(manager->GetUnknownHeader(msg, "KORVAN-DATA", value, &err));
    EXPECT_STREQ(value.c_str(), "xa=5;a=1;b=2;");
    EXPECT_EQ(err.errCode, Sdf_en_noUaError);
    EXPECT_FALSE(manager->GetUnknownHeader(msg, "X-Missing", value, &err));
    // A header that is absent is an ordinary outcome: the result is false but the error code stays
    // clear. Only a null message, as below, sets invalidParamError.
    EXPECT_EQ(err.errCode, Sdf_en_noUaError);
    EXPECT_FALSE(manager->GetUnknownHeader(nullptr, "X-Other", value, &err));
    EXPECT_EQ(err.errCode, Sdf_en_invalidParamError);
    EXPECT_FALSE(manager->GetUnknownHeader(msg, nullptr, value, &err));
    EXPECT_FALSE(manager->GetUnknownHeader(msg, "X-Other", value, nullptr));

    // Only a whole key counts: "a" is not read from "xa=".
    const struct {
        // The key "b=2" must find nothing: a key is compared with the text before the equals sign,
        // not with the whole pair. The value of "b" is 2 and not 9, since X-Other is not
        // consulted.
        const char* key;
        const char* value;
    } pairs[] = {{"a", "1"}, {"b", "2"}, {"xa", "5"}, {"c", ""}, {"b=2", ""}};
    for (const auto& p : pairs)
        EXPECT_STREQ(manager->getKorvanDataKeyValue(msg, p.key).c_str(), p.value) << p.key;
    sdf_ivk_uaFreeCallObject(&call);

    call = Request("Korvan-Data: line=1;mode=off\r\n");
    EXPECT_STREQ(manager->getKorvanDataKeyValue(call->pUasTransaction->pSipMsg, "mode").c_str(), "off")
        << "last pair without ';'";
    EXPECT_STREQ(manager->getKorvanDataKeyValue(call->pUasTransaction->pSipMsg, "line").c_str(), "1");
    sdf_ivk_uaFreeCallObject(&call);

    call = Request("");
    output();
    EXPECT_STREQ(manager->getKorvanDataKeyValue(call->pUasTransaction->pSipMsg, "a").c_str(), "");
    EXPECT_NE(output().find("getKorvanDataKeyValue - no such key"), std::string::npos);
    EXPECT_STREQ(manager->getKorvanDataKeyValue(nullptr, "a").c_str(), "");
    sdf_ivk_uaFreeCallObject(&call);
}

TEST_F(ManagerUtils, AlertInfoAsksForAutoAnswer)
{
    // The request for auto-answer is recognised by the info parameter inside the angle brackets.
    // The result is then the word "default", not the URL; a plain ring tone URL gives an empty
    // string.
    const struct {
        const char* header;
        const char* result;
    } rows[] = {
        {"Alert-Info: <http://127.0.0.1/ring;info=alert-autoanswer>\r\n", "default"},
        {"Alert-Info: <http://127.0.0.1/ring.wav>\r\n", ""},
        {"", ""},
    };
    for (const auto& r : rows) {
        Sdf_st_callObject* call = Request(r.header);
        EXPECT_STREQ(manager->getAlertInfoHeader(call->pUasTransaction->pSipMsg).c_str(), r.result) << r.header;
        sdf_ivk_uaFreeCallObject(&call);
    }
    EXPECT_STREQ(manager->getAlertInfoHeader(nullptr).c_str(), "");
}

TEST_F(ManagerUtils, PagingGroupsMatchTheExactNameFirst)
{
    EXPECT_STREQ(manager->GetPagingGroupExtension("All").c_str(), "");
    // "all" stands before "All" and "All" is there twice, so 803 proves both that case counts and
    // that the first of equal names wins.
    manager->SetPagingGroups({{"Sales", "801"}, {"all", "802"}, {"All", "803"}, {"All", "804"}});
    output();
    EXPECT_STREQ(manager->GetPagingGroupExtension("All").c_str(), "803");
    EXPECT_NE(output().find("Found paging group extension 803 by name All"), std::string::npos);
    // There is no fallback to a match that ignores case: "Sales" is listed, yet "sales" finds
    // nothing.
    EXPECT_STREQ(manager->GetPagingGroupExtension("sales").c_str(), "");
    EXPECT_NE(output().find("Paging group not found by name sales"), std::string::npos);
}

// Stands in for the user interface and keeps only what the test compares: the event types in
// order, how many were posted to the front, and how many carried a session.
struct UiSink : KX::UIPort {
    bool HandsetOffHook() override { return false; }
    void Post(KXEvent* event, bool front) override
    {
        auto* t = dynamic_cast<TelephonyEvent*>(event);
        // An event of another class is recorded as -1, so it would show up in the comparison
        // rather than vanish.
        types.push_back(t ? t->getType() : -1);
        fronts += front;
        if (t && t->getSession() != nullptr)
            ++with_session;
        // The receiver of a posted event has to release it; nothing may touch the event after
        // this.
        event->release();
    }
    std::vector<int> types;
    int fronts = 0;
    int with_session = 0;
};

// Reports its link as active and stores each trace line as code and text, for example "19
// MSG_WAITING:ON".
struct TracedSignalling : KX::SignallingPort {
    bool utm_link_active() override { return true; }
    void UTLog(unsigned code, const char* text) override { lines.push_back(std::to_string(code) + " " + text); }
    std::vector<std::string> lines;
};

TEST_F(ManagerUtils, MessageWaitingPostsEveryChange)
{
    UiSink ui;
    TracedSignalling signalling;
    KX::SetUIPort(&ui);
    KX::SetSignallingPort(&signalling);
    EXPECT_FALSE(manager->IsMessageWaiting());
    manager->SetMessageWaiting(true);
    EXPECT_TRUE(manager->IsMessageWaiting());
    // Setting the same state again is deliberate: it must post and trace once more, which is why
    // 24 and the ON line are expected twice.
    manager->SetMessageWaiting(true);
    manager->SetMessageWaiting(false);
    EXPECT_FALSE(manager->IsMessageWaiting());
    // Both ports are locals of this test, so the global pointers are cleared before they go out of
    // scope. The checks above are EXPECTs, which do not leave the function, so this is reached
    // even when one fails.
    KX::SetUIPort(nullptr);
    KX::SetSignallingPort(nullptr);
    EXPECT_EQ(ui.types, (std::vector<int> {24, 24, 25}));
    EXPECT_EQ(ui.fronts, 0);
    EXPECT_EQ(ui.with_session, 0);
    EXPECT_EQ(
        signalling.lines, (std::vector<std::string> {"19 MSG_WAITING:ON", "19 MSG_WAITING:ON", "19 MSG_WAITING:OFF"}));
}

// The clock and the sink handed to the calculator are lambdas without captures, so their data has
// to live at namespace scope. The test resets both before use.
time_t g_now = 0;
std::vector<int> g_added;

TEST_F(ManagerUtils, TalkTimeCountsWhileAnyLineIsActive)
{
    g_now = 1000;
    g_added.clear();
    // The first function supplies the current time, the second receives the seconds of a finished
    // stretch of talk.
    TalkTimeCalculator calc([] { return g_now; }, [](int s) { g_added.push_back(s); });
    calc.start_calc();  // first line at 1000
    g_now = 1050;
    calc.start_calc();  // second line: the start stays
    g_now = 1100;
    calc.stop_calc();
    // One of two lines is still active, so nothing is reported yet.
    EXPECT_TRUE(g_added.empty());
    g_now = 1160;
    calc.stop_calc();
    // Overlapping lines count once: 1160 - 1000 = 160, not the sum of both calls.
    EXPECT_EQ(g_added, std::vector<int> {160});

    // Five starts: one error, the count held at 4; the time starts with the first.
    output();
    g_now = 2000;
    for (int i = 0; i < 5; ++i)
        calc.start_calc();
    EXPECT_EQ(calc.ActiveLines(), 4);
    std::string log = output();
    const std::string over = "TalkTimeCalculator::start_calc: number of active lines > 4";
    ASSERT_NE(log.find(over), std::string::npos);
    EXPECT_EQ(log.find(over, log.find(over) + 1), std::string::npos) << "logged once";
    g_now = 2030;
    // Four stops are enough after five starts, because the fifth was not counted. The stretch is
    // 2030 - 2000 = 30.
    for (int i = 0; i < 4; ++i)
        calc.stop_calc();
    EXPECT_EQ(g_added, (std::vector<int> {160, 30}));
    // One stop too many: logged, held at 0, nothing added.
    calc.stop_calc();
    EXPECT_EQ(calc.ActiveLines(), 0);
    EXPECT_NE(output().find("TalkTimeCalculator::stop_calc: number of active lines < 0"), std::string::npos);
    EXPECT_EQ(g_added.size(), 2u);
}

}  // namespace
