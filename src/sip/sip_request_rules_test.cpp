// Request rules one alternative at a time: every type of the Accept list that serves SDP, the 513 for
// an oversized request and the ACK's exemption from it, and a CANCEL that carries a branch of its own.
#include <cstring>

#include "sip/sender_test_env.h"
#include "sip/sip_msg_decoder.h"

namespace {

const std::string kHead = "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\nCall-ID: c\r\n";

uint16_t rule_code(const std::string& request)
{
    return KXSipMsgDecoder::RequestRuleCode(request.data(), static_cast<uint32_t>(request.size()));
}

// An INVITE's answer carries SDP (RFC 3261 8.2.3): an Accept list is served when any of its types
// covers application/sdp, each of the three on its own, the last in a list as well as the first.
TEST(SipRequestRules, EachAcceptTypeThatCoversSdp)
{
    const struct {
        const char* accept;
        uint16_t code;
    } rows[] = {
        {"application/sdp", 0},
        {"application/*", 0},
        {"*/*", 0},
        {"text/plain, application/*", 0},
        {"text/plain, */*", 0},
        {"text/plain, application/sdp", 0},
        {"text/*", 406},
        {"application/pidf+xml", 406},
        {"text/plain, application/json", 406},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rule_code("INVITE sip:x SIP/2.0\r\n" + kHead + "Accept: " + row.accept + "\r\n\r\n"), row.code)
            << row.accept;
}

// A request longer than the phone reads is answered 513 (RFC 3261 18.1.1), from its whole lines only;
// an ACK is never answered (RFC 3261 17.1.1.3), a response neither, nor text without a Via.
TEST(SipRequestRules, OversizedRequestsAre513ButAnAckIsNot)
{
    const std::string pad = "X-Pad: " + std::string(200, 'a') + "\r\n";
    const std::string via = "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKbig\r\nCall-ID: big\r\nCSeq: 1 ";
    const struct {
        std::string text;
        bool answered;
    } rows[] = {
        {"OPTIONS sip:x SIP/2.0\r\n" + via + "OPTIONS\r\n" + pad + "X-Cut: aaa", true},
        {"INVITE sip:x SIP/2.0\r\n" + via + "INVITE\r\n" + pad, true},
        {"ACK sip:x SIP/2.0\r\n" + via + "ACK\r\n" + pad, false},
        {"  ACK sip:x SIP/2.0\r\n" + via + "ACK\r\n" + pad, false},
        {"ACKNOWLEDGE sip:x SIP/2.0\r\n" + via + "ACKNOWLEDGE\r\n" + pad, true},
        {"SIP/2.0 200 OK\r\n" + via + "INVITE\r\n" + pad, false},
        {"OPTIONS sip:x SIP/2.0\r\nCall-ID: big\r\n" + pad, false},
        {"OPTIONS sip:x SIP/2.0 without any line end", false},
    };
    for (const auto& row : rows) {
        const std::string answer =
            KXSipMsgDecoder::TooLargeAnswer(row.text.data(), static_cast<uint32_t>(row.text.size()));
        if (!row.answered) {
            EXPECT_EQ(answer, "") << row.text.substr(0, 30);
            continue;
        }
        EXPECT_EQ(answer.rfind("SIP/2.0 513 Message Too Large\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKbig\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("X-Cut"), std::string::npos) << "the cut line is left out";
    }
}

// A request the receive queue has no room for is refused 503 with Retry-After (RFC 3261 21.5.4),
// when it has a Via to answer along (the compact form too); never an ACK, a response or junk.
TEST(SipRequestRules, OverloadAnswerIs503ForRequestsWithAVia)
{
    const std::string rest = "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: full\r\nCSeq: 7 ";
    const struct {
        std::string text;
        bool answered;
    } rows[] = {
        {"OPTIONS sip:x SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKq\r\n" + rest + "OPTIONS\r\n\r\n", true},
        {"INVITE sip:x SIP/2.0\r\nv : SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKq\r\n" + rest + "INVITE\r\n\r\n", true},
        {"ACK sip:x SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKq\r\n" + rest + "ACK\r\n\r\n", false},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKq\r\n" + rest + "OPTIONS\r\n\r\n", false},
        {"JUNK 1 " + std::string(80, 'x') + "\r\n\r\n", false},
        {"OPTIONS sip:x SIP/2.0\r\n" + rest + "OPTIONS\r\n\r\nVia: SIP/2.0/UDP in.the.body\r\n", false},
        {"OPTIONS sip:x SIP/2.0\r\nVias: SIP/2.0/UDP 10.0.0.1\r\n" + rest + "OPTIONS\r\n\r\n", false},
    };
    for (const auto& row : rows) {
        const std::string answer =
            KXSipMsgDecoder::OverloadAnswer(row.text.data(), static_cast<uint32_t>(row.text.size()));
        if (!row.answered) {
            EXPECT_EQ(answer, "") << row.text.substr(0, 30);
            continue;
        }
        EXPECT_EQ(answer.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKq\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nCall-ID: full\r\n"), std::string::npos) << answer;
        const std::string tail = "\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(answer.substr(answer.size() - std::min(answer.size(), tail.size())), tail) << answer;
    }
}

class CancelRules : public SenderTest {
protected:
    // A request of the peer in the call's dialog, with the given branch, CSeq and To tag.
    std::string Request(const std::string& method, const std::string& call_id, const std::string& branch, int cseq,
        const std::string& to_tag)
    {
        return method + " sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
            ";branch=" + branch + "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:phone@127.0.0.1>" +
            (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) +
            " " + method + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }
    // The phone's answer to a request of that CSeq method.
    std::string AnswerTo(const std::string& method)
    {
        for (int i = 0; i < 20; ++i) {
            const std::string m = peer.receive(5000);
            if (m.empty())
                return "";
            if (m.rfind("SIP/2.0 ", 0) == 0 && HeaderOf(m, "CSeq").find(method) != std::string::npos)
                return m;
        }
        return "";
    }
};

// A CANCEL in the dialog of a ringing INVITE with a branch of its own (not the INVITE's) is heard when
// its CSeq number is the INVITE's; with another number it names no transaction and is answered 481.
TEST_F(CancelRules, CancelWithItsOwnBranchNeedsTheInvitesCSeq)
{
    const struct {
        const char* call_id;
        int cseq;
        int status;
        bool heard;
    } rows[] = {{"own-branch-same-cseq", 1, 200, true}, {"own-branch-other-cseq", 2, 481, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call_id);
        Sdf_st_callObject* call = Incoming(row.call_id);
        ASSERT_NE(call, nullptr);
        Sdf_st_error err;
        ASSERT_TRUE(manager->SendResponse(call, "INVITE", 180, err));
        const std::string ringing = Next("SIP/2.0 180");
        const std::string to = HeaderOf(ringing, "To");
        const std::string tag = to.substr(to.find(";tag=") + 5);
        ASSERT_FALSE(tag.empty()) << ringing;
        const size_t before = controller->snapshot().size();
        peer.send(Request("CANCEL", row.call_id, std::string("z9hG4bKown-") + row.call_id, row.cseq, tag), port);
        const std::string answer = AnswerTo("CANCEL");
        EXPECT_EQ(answer.rfind("SIP/2.0 " + std::to_string(row.status), 0), 0u) << answer;
        EXPECT_EQ(HeaderOf(answer, "CSeq"), std::to_string(row.cseq) + " CANCEL");
        if (row.heard) {
            ASSERT_EQ(NextEvent(), "sip " + std::to_string(KX_Sip_Cancel));
            EXPECT_EQ(controller->last_call, call);
        } else {
            // An OPTIONS after it is answered first: call control heard nothing of the CANCEL.
            peer.send(Request("OPTIONS", std::string("after-") + row.call_id, "z9hG4bKafter", 1, ""), port);
            EXPECT_FALSE(AnswerTo("OPTIONS").empty());
            EXPECT_EQ(controller->snapshot().size(), before);
        }
        manager->DeleteCallFromHash(call);
        events = controller->snapshot().size();
    }
}

}  // namespace
