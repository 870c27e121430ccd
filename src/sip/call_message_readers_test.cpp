// The readers of a call object's messages: Replaces, extension headers, "Korvan-Data" pairs,
// Alert-Info, status line and To tag, over well-formed and hostile header values.
#include "sip/call_message_readers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sip/session_manager.h"
#include "sip/sip_test_env.h"
#include "sipkit/sipkit.h"

namespace {

// KX::String needs the support library running.
class CallMessageReaders : public SipTest { };

// A decoded message, freed when it goes.
class Decoded {
public:
    explicit Decoded(const std::string& text)
    {
        Sdf_st_error e;
        EXPECT_TRUE(sip_decodeMessage(text.data(), static_cast<Sdf_ty_u32bit>(text.size()), &message, &e))
            << e.ErrMsg << "\n"
            << text;
    }
    ~Decoded()
    {
        if (message != nullptr)
            sip_freeSipMessage(message);
    }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    SipMessage* message = nullptr;
};

std::string invite(const std::string& extra)
{
    return "INVITE sip:desk@192.0.2.4 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK77\r\n"
           "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:desk@192.0.2.4>\r\nCall-ID: c1@h\r\nCSeq: 2 INVITE\r\n"
           "Max-Forwards: 70\r\n" +
        extra + "Content-Length: 0\r\n\r\n";
}

std::string response(const std::string& status, const std::string& to)
{
    return "SIP/2.0 " + status +
        "\r\nVia: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bK1\r\nFrom: <sip:desk@192.0.2.4>;tag=a\r\n" + "To: " + to +
        "\r\nCall-ID: c2@h\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(CallMessageReaders, ReplacesPartsAndMissingOrHostileValues)
{
    const struct {
        const char* header;
        bool found;
        const char* id;
        const char* to;
        const char* from;
    } rows[] = {
        {"Replaces: 98asjd8@pc33;to-tag=12345;from-tag=54321\r\n", true, "98asjd8@pc33", "12345", "54321"},
        {"Replaces: 98asjd8@pc33;from-tag=54321;to-tag=12345\r\n", true, "98asjd8@pc33", "12345", "54321"},
        {"Replaces: 98asjd8@pc33;from-tag=54321\r\n", true, "98asjd8@pc33", "", "54321"},
        {"Replaces: 98asjd8@pc33;to-tag=12345\r\n", true, "98asjd8@pc33", "12345", ""},
        {"Replaces: 98asjd8@pc33\r\n", true, "98asjd8@pc33", "", ""},
        {"Replaces: x;to-tag=;from-tag=\r\n", true, "x", "", ""},
        {"Replaces: x;TO-TAG=1;FROM-TAG=2\r\n", true, "x", "1", "2"},
        {"", false, "", "", ""},
    };
    for (const auto& r : rows) {
        Decoded m(invite(r.header));
        KX::String id("-"), to("-"), from("-");
        EXPECT_EQ(ReadReplaces(m.message, id, to, from), r.found) << r.header;
        if (!r.found)
            continue;
        EXPECT_STREQ(id.c_str(), r.id) << r.header;
        EXPECT_STREQ(to.c_str(), r.to) << r.header;
        EXPECT_STREQ(from.c_str(), r.from) << r.header;
    }
    // A long tag is read whole.
    const std::string tag(900, 't');
    Decoded m(invite("Replaces: x;to-tag=" + tag + ";from-tag=2\r\n"));
    KX::String id(""), to(""), from("");
    ASSERT_TRUE(ReadReplaces(m.message, id, to, from));
    EXPECT_EQ(std::string(to.c_str()), tag);
    EXPECT_FALSE(ReadReplaces(nullptr, id, to, from));
}

TEST_F(CallMessageReaders, ExtensionHeaderIsTheFirstOfItsNameInAnyCase)
{
    Decoded m(
        invite("X-First: 1\r\nkorvan-data: a=1\r\nKorvan-Data: a=2\r\nX-Long: " + std::string(2000, 'v') + "\r\n"));
    const struct {
        const char* name;
        bool found;
        const char* value;
    } rows[] = {
        {"Korvan-Data", true, "a=1"},
        {"KORVAN-DATA", true, "a=1"},
        {"x-first", true, "1"},
        {"Korvan", false, "-"},
        {"Korvan-Data-X", false, "-"},
        {"", false, "-"},
    };
    for (const auto& r : rows) {
        KX::String value("-");
        Sdf_st_error err;
        EXPECT_EQ(KXSessionManager::GetUnknownHeader(m.message, r.name, value, &err), r.found) << r.name;
        EXPECT_STREQ(value.c_str(), r.value) << r.name;
        EXPECT_EQ(err.errCode, Sdf_en_noUaError) << r.name;
    }
    KX::String value("");
    Sdf_st_error err;
    ASSERT_TRUE(KXSessionManager::GetUnknownHeader(m.message, "X-Long", value, &err));
    EXPECT_EQ(std::string(value.c_str()), std::string(2000, 'v'));
    EXPECT_FALSE(KXSessionManager::GetUnknownHeader(nullptr, "X-Long", value, &err));
    EXPECT_EQ(err.errCode, Sdf_en_invalidParamError);
    EXPECT_FALSE(KXSessionManager::GetUnknownHeader(m.message, nullptr, value, &err));
    EXPECT_EQ(err.errCode, Sdf_en_invalidParamError);
    EXPECT_FALSE(KXSessionManager::GetUnknownHeader(m.message, "X-Long", value, nullptr));
}

TEST_F(CallMessageReaders, KorvanDataValueOfAWholeKeyAmongThePairs)
{
    const struct {
        const char* header;
        const char* key;
        const char* value;
    } rows[] = {
        {"talon_call_id=77; answer_call=speaker; call_type=third_party", "answer_call", "speaker"},
        {"talon_call_id=77; answer_call=speaker; call_type=third_party", "call_type", "third_party"},
        {"talon_call_id=77;answer_call=speaker", "talon_call_id", "77"},
        {"  call_type = third_party_conference ;", "call_type", "third_party_conference"},
        {"call_type_x=1; call_type=2", "call_type", "2"},
        {"xa=5;a=1", "a", "1"},
        {"xa=5;a=1", "xa", "5"},
        {"a=1;a=2", "a", "1"},
        {"a=1", "a=1", ""},
        {"a==b", "a", "=b"},
        {"answer_call=", "answer_call", ""},
        {"answer_call", "answer_call", ""},
        {";;;=;", "", ""},
        {"=x", "", "x"},
        {"", "call_type", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(KorvanDataValue(r.header, r.key), r.value) << r.header << " / " << r.key;
    EXPECT_EQ(KorvanDataValue(nullptr, "call_type"), "");
    EXPECT_EQ(KorvanDataValue("a=1", nullptr), "");
    const std::string many = std::string(5000, ';') + "k=v";
    EXPECT_EQ(KorvanDataValue(many.c_str(), "k"), "v");
}

TEST_F(CallMessageReaders, AlertInfoAsksForAutoAnswerInItsUriOrItsParameters)
{
    const struct {
        const char* header;
        const char* result;
    } rows[] = {
        {"Alert-Info: <http://127.0.0.1/ring;info=alert-autoanswer>\r\n", "default"},
        {"Alert-Info: <http://127.0.0.1>;info=alert-autoanswer\r\n", "default"},
        {"Alert-Info: <http://127.0.0.1>;Info=Alert-AutoAnswer\r\n", "default"},
        {"Alert-Info: <http://a/ring.wav>\r\nAlert-Info: <http://b>;info=alert-autoanswer\r\n", "default"},
        {"Alert-Info: <http://a/ring.wav>, <http://b>;info=alert-autoanswer\r\n", "default"},
        {"Alert-Info: <http://127.0.0.1/ring.wav>\r\n", ""},
        {"Alert-Info: <http://127.0.0.1>;info=ring2\r\n", ""},
        {"Alert-Info: <http://127.0.0.1>;info=alert-autoanswe\r\n", ""},
        {"X-Alert-Info: <http://127.0.0.1>;info=alert-autoanswer\r\n", ""},
        {"", ""},
    };
    for (const auto& r : rows) {
        Decoded m(invite(r.header));
        EXPECT_STREQ(KXSessionManager::getAlertInfoHeader(m.message).c_str(), r.result) << r.header;
    }
    EXPECT_STREQ(KXSessionManager::getAlertInfoHeader(nullptr).c_str(), "");
}

TEST_F(CallMessageReaders, ResponseStatusLineAndToTag)
{
    const struct {
        std::string text;
        bool status;
        const char* line;
        bool tagged;
        const char* tag;
    } rows[] = {
        {response("486 Busy Here", "<sip:bob@192.0.2.9>;tag=dlg2"), true, "SIP/2.0 486 Busy Here\r\n", true, "dlg2"},
        {response("200 OK", "<sip:bob@192.0.2.9>;tag=x;tag=y"), true, "SIP/2.0 200 OK\r\n", true, "x"},
        {response("100 Trying", "<sip:bob@192.0.2.9>"), true, "SIP/2.0 100 Trying\r\n", false, ""},
        {invite(""), false, "", false, ""},
    };
    for (const auto& r : rows) {
        Decoded m(r.text);
        KX::String line(""), tag("");
        EXPECT_EQ(ReadStatusLine(m.message, line), r.status) << r.text;
        EXPECT_STREQ(line.c_str(), r.line) << r.text;
        EXPECT_EQ(ReadToTag(m.message, tag), r.tagged) << r.text;
        EXPECT_STREQ(tag.c_str(), r.tag) << r.text;
    }
    KX::String out("");
    EXPECT_FALSE(ReadStatusLine(nullptr, out));
    EXPECT_FALSE(ReadToTag(nullptr, out));
    EXPECT_FALSE(ReadNotifyBody(nullptr, out));
}

// A request received from the given address into a fresh call object, freed when it goes.
class Received {
public:
    Received(const std::string& text, const char* ip, uint16_t port)
    {
        Sdf_st_error e;
        EXPECT_TRUE(sdf_ivk_uaInitCall(&call, &e));
        SipTranspAddr from;
        std::snprintf(from.dIpv4, sizeof from.dIpv4, "%s", ip);
        from.dPort = port;
        EXPECT_TRUE(sdf_ivk_uaSetReceivedFrom(call, &from, &e));
        EXPECT_EQ(
            sdf_ivk_uaDecodeMessage(call, text.data(), static_cast<Sdf_ty_u32bit>(text.size()), 0x20, nullptr, &e),
            Sdf_en_valid);
    }
    ~Received() { sdf_ivk_uaFreeCallObject(&call); }
    // The peer's Contact as the dialog records it once established.
    void target(const char* uri) const
    {
        SipError e;
        sip_freeSipAddrSpec(call->pCommonInfo->pRemoteTarget);
        call->pCommonInfo->pRemoteTarget = nullptr;
        EXPECT_TRUE(sip_parseAddrSpec(uri, &call->pCommonInfo->pRemoteTarget, &e));
    }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
    Sdf_st_callObject* call = nullptr;
};

TEST_F(CallMessageReaders, RequestFromTheDialogsPeerByItsSourceOnly)
{
    // The dialog's INVITE came through 192.0.2.1:5070; the peer's Contact is 192.0.2.50:5062.
    const Received dialog(invite("Contact: <sip:alice@192.0.2.50:5062>\r\n"), "192.0.2.1", 5070);
    dialog.target("sip:alice@192.0.2.50:5062");
    // A Contact without a port means 5060.
    const Received portless(invite("Contact: <sip:alice@192.0.2.60>\r\n"), "192.0.2.1", 5070);
    portless.target("sip:alice@192.0.2.60");
    const struct {
        const Received* dialog;
        const char* ip;
        uint16_t port;
        bool peer;
    } cases[] = {
        {&dialog, "192.0.2.50", 5062, true},  // the remote target
        {&dialog, "192.0.2.1", 5070, true},  // where the dialog's request came from
        {&dialog, "192.0.2.50", 5060, false},
        {&dialog, "192.0.2.51", 5062, false},
        {&dialog, "192.0.2.1", 5071, false},
        {&dialog, "192.0.2.2", 5070, false},
        {&portless, "192.0.2.60", 5060, true},
        {&portless, "192.0.2.60", 5062, false},
    };
    // The new request names another host in its own Via and Contact: only the datagram's source counts.
    const std::string replacing = invite("Contact: <sip:alice@192.0.2.50:5062>\r\n");
    for (const auto& c : cases) {
        const Received request(replacing, c.ip, c.port);
        EXPECT_EQ(RequestFromDialogPeer(CallReceivedRequest(request.call), c.dialog->call), c.peer)
            << c.ip << ":" << c.port;
    }
    // A message with no known source, or no dialog.
    const Decoded unsourced(replacing);
    EXPECT_FALSE(RequestFromDialogPeer(unsourced.message, dialog.call));
    const Received request(replacing, "192.0.2.50", 5062);
    EXPECT_FALSE(RequestFromDialogPeer(CallReceivedRequest(request.call), nullptr));
}

TEST_F(CallMessageReaders, CallWithoutTransactionsHasNoMessages)
{
    Sdf_st_callObject call;
    EXPECT_EQ(CallServerMessage(&call), nullptr);
    EXPECT_EQ(CallClientMessage(&call), nullptr);
    EXPECT_EQ(CallReceivedRequest(&call), nullptr);
    EXPECT_EQ(CallReceivedRequest(nullptr), nullptr);
    EXPECT_EQ(ReadOfferMedia(&call), nullptr);
    EXPECT_EQ(ReadOfferMedia(nullptr), nullptr);
    const CallKeyCopy none(nullptr);
    EXPECT_EQ(none.get(), nullptr);
}

}  // namespace
