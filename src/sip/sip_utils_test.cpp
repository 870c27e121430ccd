// SDP and message utilities: payload choice and answer trimming, the peer's media, MIKEY lines,
// hold and resume, URL escaping.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/section_guards.h"
#include "runtime/runtime_test_library.h"
#include "sip/sip_utils.h"

namespace {

// Exercises the SIP layer's SDP and message helpers by feeding them literal protocol text and
// comparing what comes back. Small helpers turn text into kit objects and back again, so most
// checks compare whole serialised messages, in which line order counts as well as content. Most
// tests walk a table of rows, and each row builds its own objects, calls the helper and releases
// what it got. Codec and rport settings live in the shared configuration singleton, so a test must
// set them before the call that depends on them. This header text is the session part put before
// the media lines in the trimming and MIKEY tests.
const char* const kHead = "v=0\r\no=peer 1 2 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n";

// The caller owns the result and releases it with sip_freeSdpMessage. The length is passed
// explicitly, so the parser gets the size of the string rather than searching for its end.
SdpMessage* Parse(const std::string& text)
{
    SdpMessage* sdp = nullptr;
    SipError err;
    sdp_parseSdpMessage(text.c_str(), static_cast<Sdf_ty_u32bit>(text.size()), &sdp, &err);
    return sdp;
}

// The kit allocates the formed text, so it is copied into a std::string before sdf_memfree. If no
// text was formed the result is an empty string, which shows up as a failed comparison instead of
// a null dereference.
std::string Text(SdpMessage* sdp)
{
    Sdf_ty_s8bit* text = nullptr;
    SipError err;
    sdp_formSdpMessage(sdp, &text, &err);
    std::string s = text ? text : "";
    sdf_memfree(text);
    return s;
}

// Wraps the SDP in a message body. The local SDP handle is released once the body has been given
// it, and the body is still read afterwards, so the caller has just the body to free, with
// sip_freeSipMsgBody.
SipMsgBody* Body(const std::string& sdp_text)
{
    SdpMessage* sdp = Parse(sdp_text);
    SipMsgBody* body = nullptr;
    SipError err;
    sip_initSipMsgBody(&body, SipSdpBody, &err);
    sip_setSdpInMsgBody(body, sdp, &err);
    sip_freeSdpMessage(sdp);
    return body;
}

// Fixture for the tests in this file. SetCodec changes the global audio settings and does not
// restore them, so a test that loops over codecs calls it for each row before the helper runs.
class Utils : public Runtime_Test {
protected:
    void SetCodec(int codec, bool local_preferred)
    {
        // Must be a reference: the payload helpers look at the configuration itself, and a local
        // copy would leave their choice unchanged.
        audio_info& a = KXConfigManager::instance()->audio_info();
        a.codec = codec;
        a.local_preferred = local_preferred;
    }
};

TEST_F(Utils, PayloadTests)
{
    for (long p : {0L, 8L, 18L})
        EXPECT_TRUE(IsSupportedPayload(p)) << p;
    // Neighbours of the accepted values (1, 9, 19), a negative number, and 101, which is common
    // for telephone-event but is not a codec of the phone.
    for (long p : {-1L, 1L, 3L, 9L, 19L, 101L})
        EXPECT_FALSE(IsSupportedPayload(p)) << p;
    // Pairs of configured codec number and expected payload type. Codecs 2 and 3 both map to
    // payload 18, so the mapping cannot be reversed. For each codec exactly one of the three
    // payloads may be reported as preferred.
    const std::pair<int, long> preferred[] = {{0, 0}, {1, 8}, {2, 18}, {3, 18}};
    for (const auto& row : preferred) {
        SetCodec(row.first, false);
        for (long p : {0L, 8L, 18L})
            EXPECT_EQ(IsPreferredCodecPayload(p), p == row.second) << row.first << " " << p;
    }
    // The dynamic range is 96 to 127 inclusive, hence 95 and 128 as the nearest misses. Both parts
    // must hold: "101 PCMU/8000" has a fitting number but the wrong name, and
    // "telephone-event/8000" has the name but no leading number.
    const std::pair<const char*, bool> rtpmaps[] = {{"101 telephone-event/8000", true},
        {"96 telephone-event/8000", true}, {"127 telephone-event/8000", true}, {"95 telephone-event/8000", false},
        {"128 telephone-event/8000", false}, {"101 PCMU/8000", false}, {"", false}, {"telephone-event/8000", false}};
    for (const auto& r : rtpmaps)
        EXPECT_EQ(IsTelephoneEventRtpmap(r.first), r.second) << r.first;
    EXPECT_FALSE(IsTelephoneEventRtpmap(nullptr));
    // An empty text counts as all digits, so a caller that needs a real number has to test for
    // emptiness separately.
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_TRUE(IsAllDigits("0123456789"));
    EXPECT_FALSE(IsAllDigits("12a"));
    EXPECT_FALSE(IsAllDigits("1 2"));
    EXPECT_TRUE(IsNotNull(this));
    EXPECT_FALSE(IsNotNull(nullptr));
}

// Offer (as matched media formats and the answer the kit made) -> trimmed first media line.
TEST_F(Utils, PayloadChoiceAndAnswerTrimming)
{
    // Attributes of the shared answer, covering every format on its media line. In the expected
    // results the lines of dropped formats go, and so does a=sendrecv; a=ptime:20 stays unless
    // payload 18 is chosen.
    const std::string attrs =
        "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\na=rtpmap:96 opus/48000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=fmtp:18 annexb=no\r\na=ptime:20\r\na=sendrecv\r\n";
    // One case: the settings, the payload formats matched from the offer in their order, and the
    // answer's media part before and after trimming.
    struct Row {
        const char* name;
        int codec;
        bool local_preferred;
        std::vector<const char*> matched;
        std::string media;  // the answer's media lines
        std::string expected;  // the answer's media lines afterwards
    };
    const std::string m0 = "m=audio 4000 RTP/AVP 0 8 18 96 101\r\n" + attrs;
    // The first supported format is the starting choice, and the configured codec replaces it if
    // its bit rate is not higher. With codec 2 and formats 8, 18, G.729 at 8 kbit/s replaces PCMA
    // at 64. With codec 0 and formats 18, 0, PCMU would raise the rate, so 18 stays; the same list
    // with local_preferred set gives 0. A refused line (port 0) is removed entirely, and of two
    // live lines just the first is trimmed. In the last row the kept formats follow the order of
    // their rtpmap lines: "8 97 101" becomes "97 8".
    const Row rows[] = {
        {"preferred with lower rate replaces", 2, false, {"8", "18"}, m0,
            "m=audio 4000 RTP/AVP 18 101\r\na=rtpmap:18 G729/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 "
            "0-15\r\na=fmtp:18 annexb=no\r\n"},
        {"preferred with higher rate does not", 0, false, {"18", "0"}, m0,
            "m=audio 4000 RTP/AVP 18 101\r\na=rtpmap:18 G729/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 "
            "0-15\r\na=fmtp:18 annexb=no\r\n"},
        {"preferred with the same rate replaces", 1, false, {"0", "8"}, m0,
            "m=audio 4000 RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 "
            "0-15\r\na=ptime:20\r\n"},
        {"first supported kept", 2, false, {"0", "8"}, m0,
            "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 "
            "0-15\r\na=ptime:20\r\n"},
        {"local preferred wins", 0, true, {"18", "0"}, m0,
            "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 "
            "0-15\r\na=ptime:20\r\n"},
        {"unsupported skipped", 1, false, {"96", "3", "8"}, m0,
            "m=audio 4000 RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 "
            "0-15\r\na=ptime:20\r\n"},
        {"nothing supported", 0, false, {"96"}, m0,
            "m=audio 4000 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n"},
        {"first line refused", 0, false, {"0"},
            "m=audio 0 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\nm=audio 4002 RTP/AVP 0 8\r\na=rtpmap:0 "
            "PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n",
            "m=audio 4002 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"},
        {"two live lines", 0, false, {"0"},
            "m=audio 4000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\nm=audio 4002 RTP/SAVP 0 "
            "8\r\na=rtpmap:8 PCMA/8000\r\n",
            "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\nm=audio 4002 RTP/SAVP 0 8\r\na=rtpmap:8 PCMA/8000\r\n"},
        {"second telephone-event dropped", 1, false, {"8"},
            "m=audio 4000 RTP/AVP 8 97 101\r\na=rtpmap:97 telephone-event/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 "
            "telephone-event/8000\r\na=fmtp:97 0-16\r\na=fmtp:101 0-15\r\n",
            "m=audio 4000 RTP/AVP 97 8\r\na=rtpmap:97 telephone-event/8000\r\na=rtpmap:8 PCMA/8000\r\na=fmtp:97 "
            "0-16\r\n"},
    };
    for (const Row& r : rows) {
        // Set per row, because the settings of the previous row would otherwise still decide the
        // choice.
        SetCodec(r.codec, r.local_preferred);
        Sdf_ty_slist list;
        Sdf_st_error err;
        // The list gets the kit's element destructor, so the media appended below are released by
        // sdf_listDeleteAll and must not be freed one by one.
        sdf_listInit(&list, sip_freeSdpMediaListElem, &err);
        std::string matched = kHead;
        // Each format gets a media line of its own, so element i of the list carries exactly
        // format i and the list order equals the order in the row.
        for (const char* f : r.matched)
            matched += std::string("m=audio 5000 RTP/AVP ") + f + "\r\n";
        SdpMessage* source = Parse(matched);
        for (size_t i = 0; i < r.matched.size(); ++i) {
            SdpMedia* m = nullptr;
            SipError serr;
            sdp_getMediaAtIndex(source, &m, static_cast<Sdf_ty_u32bit>(i), &serr);
            sdf_listAppend(&list, m, &err);
        }
        SdpMessage* answer = Parse(kHead + r.media);
        SelectMediaPayload(&list, answer);
        // Comparing the full text also proves that the session part before the media lines was
        // left untouched.
        EXPECT_EQ(Text(answer), kHead + r.expected) << r.name;
        sip_freeSdpMessage(answer);
        sdf_listDeleteAll(&list, &err);
        sip_freeSdpMessage(source);
    }
}

TEST_F(Utils, PeerMediaIsRead)
{
    // One SDP text and the values expected from it; the address is in text form and the port in
    // host order.
    struct Row {
        const char* name;
        std::string sdp;
        // -1 asks for the first line with a port; other values name a media line counted from 0.
        int index;
        bool ok;
        const char* address;
        // A payload or dtmf of -1 means none was found. The packet time falls back to 20 when
        // ptime is missing, 0 or not a number. Direction is 0 for sendonly, 1 for recvonly, 2 for
        // inactive and 3 when the SDP names none.
        int port, payload, dtmf, ptime, direction;
        bool encrypted;
        const char* mikey;
    };
    // Stops before the connection line, since the rows vary that line themselves.
    const std::string o = "v=0\r\no=peer 7 9 IN IP4 192.0.2.5\r\ns=-\r\n";
    // A dynamic type counts as telephone-event just when its own rtpmap says so: with formats 97
    // and 101, whichever has the line is taken. A connection line under the media line overrides
    // the session's, giving 192.0.2.6. Octets with leading zeros are read as decimal, so 010 is 10
    // and not octal 8. If all ports are 0 the last line is used, hence payload 8. RTP/SAVP and
    // MIKEY are matched in upper case. A bad address makes the call fail, yet port and payload are
    // still filled in.
    const Row rows[] = {
        {"plain",
            o +
                "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 18 0 97 101\r\na=rtpmap:101 "
                "telephone-event/8000\r\na=ptime:30\r\na=sendonly\r\n",
            -1, true, "192.0.2.5", 4000, 18, 101, 30, 0, false, ""},
        {"first dynamic with telephone-event",
            o +
                "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 18 0 97 101\r\na=rtpmap:97 "
                "telephone-event/8000\r\n",
            -1, true, "192.0.2.5", 4000, 18, 97, 20, 3, false, ""},
        {"no telephone-event",
            o +
                "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 8 97\r\na=rtpmap:97 "
                "opus/48000\r\na=ptime:0\r\na=inactive\r\n",
            -1, true, "192.0.2.5", 4000, 8, -1, 20, 2, false, ""},
        {"leading zeros, secure, mikey",
            o +
                "c=IN IP4 010.001.000.005\r\nt=0 0\r\nm=audio 4000 RTP/SAVP "
                "0\r\na=keymgmt-prot:MIKEY\r\na=keymgmt-data:QUJD\r\na=recvonly\r\n",
            -1, true, "10.1.0.5", 4000, 0, -1, 20, 1, true, "QUJD"},
        {"mikey lower case ignored",
            o +
                "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 rtp/savp "
                "0\r\na=keymgmt-prot:mikey\r\na=keymgmt-data:QUJD\r\na=ptime:x\r\n",
            -1, true, "192.0.2.5", 4000, 0, -1, 20, 3, false, ""},
        {"first line with a port",
            o +
                "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 0 RTP/SAVP 0\r\nm=audio 4002 RTP/AVP 8\r\nc=IN IP4 "
                "192.0.2.6\r\n",
            -1, true, "192.0.2.6", 4002, 8, -1, 20, 3, false, ""},
        {"all ports 0", o + "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\nm=audio 0 RTP/AVP 8\r\n", -1, true,
            "192.0.2.5", 0, 8, -1, 20, 3, false, ""},
        {"given index", o + "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\nm=audio 4002 RTP/AVP 8\r\n", 1,
            true, "192.0.2.5", 4002, 8, -1, 20, 3, false, ""},
        {"index too big", o + "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", 1, false, "0.0.0.0", 0, -1,
            -1, 20, 3, false, ""},
        {"host name is no address", o + "c=IN IP4 media.example\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", -1, false,
            "0.0.0.0", 4000, 0, -1, 20, 3, false, ""},
        {"broadcast text is kept out", o + "c=IN IP4 1.2.3\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", -1, false,
            "0.0.0.0", 4000, 0, -1, 20, 3, false, ""},
    };
    for (const Row& r : rows) {
        SipMsgBody* body = Body(r.sdp);
        SdpMediaInfo info;
        info.address.sin_addr.s_addr = 0;
        info.address.sin_port = 0;
        EXPECT_EQ(GetMediaAddressFromTransaction(&info, body, r.index), r.ok) << r.name;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &info.address.sin_addr, text, sizeof text);
        EXPECT_STREQ(text, r.address) << r.name;
        // The port is kept in network byte order, as sockaddr_in requires, and is converted for
        // the comparison.
        EXPECT_EQ(ntohs(info.address.sin_port), r.port) << r.name;
        EXPECT_EQ(info.payload_type, r.payload) << r.name;
        EXPECT_EQ(info.dtmf_payload_type, r.dtmf) << r.name;
        EXPECT_EQ(info.packet_time, r.ptime) << r.name;
        EXPECT_EQ(info.direction, r.direction) << r.name;
        EXPECT_EQ(info.encrypted, r.encrypted) << r.name;
        EXPECT_STREQ(info.mikey.c_str(), r.mikey) << r.name;
        // The origin is compared just for successful reads; it is the complete line without its
        // line end.
        if (r.ok) {
            EXPECT_STREQ(info.origin.c_str(), "o=peer 7 9 IN IP4 192.0.2.5") << r.name;
        }
        sip_freeSipMsgBody(body);
    }
}

TEST_F(Utils, MikeyLinesReplaced)
{
    SdpMessage* sdp = Parse(std::string(kHead) +
        "m=audio 4000 RTP/SAVP 0\r\na=rtpmap:0 "
        "PCMU/8000\r\na=keymgmt-prot:MIKEY\r\na=keymgmt-data:OLD\r\na=ptime:20\r\n");
    // The old pair of lines is removed and the new pair is put in front of the other attributes,
    // data line before protocol line. The remaining attributes keep their order.
    ASSERT_TRUE(SetMikeyMsgInSdpMessage(sdp, "NEW", 0));
    EXPECT_EQ(Text(sdp),
        std::string(kHead) +
            "m=audio 4000 RTP/SAVP 0\r\na=keymgmt-data:NEW\r\na=keymgmt-prot:MIKEY\r\na=rtpmap:0 "
            "PCMU/8000\r\na=ptime:20\r\n");
    // An empty message is a valid request to remove both lines, and it returns true.
    ASSERT_TRUE(SetMikeyMsgInSdpMessage(sdp, "", 0));
    EXPECT_EQ(Text(sdp), std::string(kHead) + "m=audio 4000 RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\n");
    // The SDP has a single media line, so index 1 names nothing and the call must fail.
    EXPECT_FALSE(SetMikeyMsgInSdpMessage(sdp, "X", 1));
    sip_freeSdpMessage(sdp);
}

TEST_F(Utils, HoldAndResumeRewriteTheConnection)
{
    const std::string sdp = "v=0\r\no=b 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 "
                            "RTP/AVP 0\r\na=sendrecv\r\n";
    // Content-Length is computed from the body, because a wrong value would make the decoder cut
    // the SDP short or look for more of it.
    const std::string invite =
        "INVITE sip:a@192.0.2.5 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: "
        "<sip:b@127.0.0.1>;tag=1\r\n"
        "To: <sip:a@192.0.2.5>\r\nCall-ID: hold-1\r\nCSeq: 2 INVITE\r\nContact: <sip:b@127.0.0.1>\r\n"
        "Content-Type: application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    SipMessage* message = nullptr;
    SipError err;
    ASSERT_EQ(
        sip_decodeMessage(invite.c_str(), static_cast<Sdf_ty_u32bit>(invite.size()), &message, &err), Sdf_co_success);
    // A bare transaction is enough here: the helpers reach the SDP through its message pointer.
    // The test keeps the message and frees it after the last check.
    Sdf_st_transaction transaction;
    transaction.pSipMsg = message;
    // Fetches the body and its SDP from the message again on each call, so a change made to a
    // detached copy but not written back would be noticed. Both handles are released once the text
    // is taken.
    const auto connection = [&] {
        SipMsgBody* body = nullptr;
        sip_getMsgBodyAtIndex(message, &body, 0, &err);
        SdpMessage* sdp = nullptr;
        sip_getSdpFromMsgBody(body, &sdp, &err);
        std::string text = Text(sdp);
        sip_freeSdpMessage(sdp);
        sip_freeSipMsgBody(body);
        return text;
    };
    ASSERT_TRUE(SendOnHold(&transaction));
    EXPECT_NE(connection().find("c=IN IP4 0.0.0.0\r\n"), std::string::npos);
    // Hold is signalled by the zero address alone; the direction attribute stays as it was.
    EXPECT_NE(connection().find("a=sendrecv"), std::string::npos);
    ASSERT_TRUE(SendOffHold(&transaction));
    EXPECT_NE(connection().find("c=IN IP4 127.0.0.1\r\n"), std::string::npos);
    sip_freeSipMessage(message);
    // Without a message there is nothing to rewrite, and the helper has to report that instead of
    // dereferencing null.
    Sdf_st_transaction empty;
    EXPECT_FALSE(SendOnHold(&empty));
}

TEST_F(Utils, UrlEscaping)
{
    // Escapes are written with two upper-case hex digits, so a tab (byte 9) becomes %09. The
    // percent sign is itself escaped to %25; otherwise text that already holds something like %41
    // would change on the way back. Characters with a role in SIP addresses, such as @ ; = ? and
    // &, pass unchanged.
    const std::pair<std::string, std::string> rows[] = {
        {"plain-text_1@host.example;a=b?c&d", "plain-text_1@host.example;a=b?c&d"},
        {" \"#%<>[]\\^`{|}\x7f", "%20%22%23%25%3C%3E%5B%5D%5C%5E%60%7B%7C%7D%7F"},
        {"\x01\t\x20!~", "%01%09%20!~"},
        {"", ""},
    };
    for (const auto& r : rows) {
        char* escaped = EscapeUrl(r.first.c_str());
        ASSERT_NE(escaped, nullptr) << r.first;
        EXPECT_EQ(std::string(escaped), r.second);
        KX::String back;
        UnescapeUrl(back, escaped);
        EXPECT_EQ(std::string(back.c_str()), r.first);
        std::free(escaped);
    }
    // One byte of 0x80 or above rejects the whole text; no partly escaped result is returned, so
    // callers must check for null.
    EXPECT_EQ(EscapeUrl("caf\xc3\xa9"), nullptr);
    // Hex digits of either case are accepted, and a percent sign without two hex digits after it
    // is copied as it stands. In "%%41" the first percent is followed by "%4", so it is kept, and
    // reading resumes at the second one: "%A".
    const std::pair<const char*, const char*> unescape[] = {
        {"%41%62", "Ab"}, {"%4", "%4"}, {"%", "%"}, {"%zz1", "%zz1"}, {"a%3b%3D", "a;="}, {"%%41", "%A"}};
    for (const auto& r : unescape) {
        KX::String out;
        UnescapeUrl(out, r.first);
        EXPECT_STREQ(out.c_str(), r.second) << r.first;
    }
}

}  // namespace

namespace {

// A request or response decoded into a server transaction of a fresh call object.
Sdf_st_callObject* Received(const std::string& text)
{
    Sdf_st_error err;
    Sdf_st_callObject* call = nullptr;
    sdf_ivk_uaInitCall(&call, &err);
    // Bodies are decoded along with the headers so that helpers can read the SDP from the call.
    // The caller releases the call, and the message with it, through sdf_ivk_uaFreeCallObject.
    sdf_ivk_uaDecodeMessage(
        call, text.data(), static_cast<Sdf_ty_u32bit>(text.size()), Sdf_en_optDecodeBodies, nullptr, &err);
    return call;
}

// The second argument is pasted between two header lines, so it must be empty or consist of
// complete lines that each end in CRLF.
std::string Refer(const std::string& refer_to, const std::string& extra)
{
    return "REFER sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKr1\r\nFrom: "
           "<sip:peer@127.0.0.1>;tag=a\r\n"
           "To: <sip:phone@127.0.0.1>;tag=b\r\nCall-ID: refer-1\r\nCSeq: 5 REFER\r\nContact: "
           "<sip:peer@127.0.0.1:5999>\r\n"
           "Refer-To: " +
        refer_to + "\r\n" + extra + "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(Utils, ReferToTable)
{
    struct Row {
        std::string refer_to, extra;
        bool ok;
        const char* url;
        const char* name;
        std::vector<std::string> headers;  // "kind|text"
    };
    // The target loses its password but keeps a port, and a URI without a user gives the bare
    // host. A Replaces in the URI's header part is matched in any case, unescaped and written as a
    // regular header: "x%3bto-tag%3d1" becomes "x;to-tag=1". Other URI headers such as Subject are
    // dropped, while a Referred-By of the request itself is carried over. A tel: target gives
    // null.
    const Row rows[] = {
        {"<sip:200@pbx.example>", "", true, "200@pbx.example", "", {}},
        {"\"Desk 2\" <sip:200:secret@pbx.example:5062>", "", true, "200@pbx.example:5062", "Desk 2", {}},
        {"Carol <sip:300@pbx.example>", "", true, "300@pbx.example", "Carol", {}},
        {"<sip:pbx.example>", "Referred-By: <sip:peer@127.0.0.1>\r\n", true, "pbx.example", "",
            {"32|Referred-By: <sip:peer@127.0.0.1>"}},
        {"<sip:200@pbx.example?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>", "", true, "200@pbx.example", "",
            {"63|Replaces: abc@h;to-tag=1;from-tag=2"}},
        {"<sip:200@pbx.example?replaces=x%3bto-tag%3d1>", "", true, "200@pbx.example", "", {"63|Replaces: x;to-tag=1"}},
        {"<sip:200@pbx.example?Subject=hi>", "", true, "200@pbx.example", "", {}},
        {"<tel:+15551234>", "", false, "", "", {}},
    };
    for (const Row& r : rows) {
        Sdf_st_callObject* call = Received(Refer(r.refer_to, r.extra));
        ReferToInfo* info = ExtractReferToInfo(call);
        // Stops the test on a mismatch; the null check below then covers the row where null is the
        // right answer.
        ASSERT_EQ(info != nullptr, r.ok) << r.refer_to;
        if (info) {
            EXPECT_STREQ(info->url.c_str(), r.url) << r.refer_to;
            EXPECT_STREQ(info->display_name.c_str(), r.name) << r.refer_to;
            std::vector<std::string> headers;
            // Kind and text are joined into one string, so a single comparison covers number,
            // order, kind and wording of the headers.
            for (const SipHeaderText* h : info->headers)
                headers.push_back(std::to_string(h->kind) + "|" + h->text.c_str());
            EXPECT_EQ(headers, r.headers) << r.refer_to;
        }
        // The result belongs to the caller; for the tel: row this deletes null, which does
        // nothing.
        delete info;
        sdf_ivk_uaFreeCallObject(&call);
    }
    EXPECT_EQ(ExtractReferToInfo(nullptr), nullptr);
}

TEST_F(Utils, RedirectTargetTable)
{
    const std::pair<const char*, const char*> rows[] = {
        {"<sip:300@gw.example>", "300@gw.example"},
        {"<sip:300@gw.example:5070;transport=udp>", "300@gw.example:5070"},
        {"<sip:300:pw@gw.example>", "300:pw@gw.example"},
        {"\"Fwd\" <sip:gw.example:5080>", "gw.example:5080"},
        {"*", nullptr},
        {"<tel:+15551234>", nullptr},
    };
    for (const auto& r : rows) {
        const std::string response =
            std::string("SIP/2.0 302 Moved Temporarily\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKm1\r\n"
                        "From: <sip:phone@127.0.0.1>;tag=a\r\nTo: <sip:200@127.0.0.1>;tag=b\r\nCall-ID: moved-1\r\n"
                        "CSeq: 1 INVITE\r\nContact: ") +
            r.first + "\r\nContent-Length: 0\r\n\r\n";
        SipMessage* message = nullptr;
        SipError err;
        ASSERT_EQ(sip_decodeMessage(response.c_str(), static_cast<Sdf_ty_u32bit>(response.size()), &message, &err),
            Sdf_co_success)
            << r.first;
        Sdf_st_transaction transaction;
        transaction.pSipMsg = message;
        char* target = GetCallRedirectUrl(&transaction);
        if (r.second) {
            ASSERT_NE(target, nullptr) << r.first;
            EXPECT_STREQ(target, r.second);
        } else {
            EXPECT_EQ(target, nullptr) << r.first;
        }
        // Allocated with the C heap, so free and not delete; free accepts the null of the rows
        // without a target.
        std::free(target);
        sip_freeSipMessage(message);
    }
    Sdf_st_transaction empty;
    EXPECT_EQ(GetCallRedirectUrl(&empty), nullptr);
}

TEST_F(Utils, ReferredByFromTheCallsFrom)
{
    // The tag belongs to the dialog and not to the address, so it is left out. A From without a
    // display name still yields a pair of quotes.
    const std::pair<std::string, std::string> rows[] = {
        {"From: \"Front Desk\" <sip:2001@pbx.example:5070>;tag=x",
            "Referred-By: \"Front Desk\" <sip:2001@pbx.example:5070>"},
        {"From: <sip:2001@pbx.example>;tag=x", "Referred-By: \"\" <sip:2001@pbx.example:0>"},
    };
    for (const auto& r : rows) {
        Sdf_st_callObject* call = Received(
            "INVITE sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKf1\r\n" + r.first +
            "\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: rb-1\r\nCSeq: 1 INVITE\r\nContact: <sip:a@127.0.0.1>\r\n"
            "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        char* text = ConstructReferredBy(call);
        ASSERT_NE(text, nullptr) << r.first;
        EXPECT_EQ(std::string(text), r.second);
        std::free(text);
        sdf_ivk_uaFreeCallObject(&call);
    }
    EXPECT_EQ(ConstructReferredBy(nullptr), nullptr);
}

}  // namespace

namespace {

// Returns the topmost Via as a full header line. The kit's buffer is copied before it is released,
// and a missing header gives an empty string.
std::string ViaLine(SipMessage* message)
{
    Sdf_ty_s8bit* line = nullptr;
    SipError err;
    sip_getHeaderLineAtIndex(message, SipHdrTypeVia, 0, &line, &err);
    std::string s = line ? line : "";
    sdf_memfree(line);
    return s;
}

// The steps build on each other: one message is rewritten in turn, so each expected Via includes
// the changes made before it.
TEST_F(Utils, ViaAddressRportAndOrigin)
{
    const std::string sdp =
        "v=0\r\no=peer 7 9 IN IP4 192.0.2.5\r\ns=-\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
    const std::string request =
        "INVITE sip:a@192.0.2.5 SIP/2.0\r\nVia: SIP/2.0/UDP 10.1.2.3:5070;branch=z9hG4bKv1\r\nFrom: "
        "<sip:b@10.1.2.3>;tag=1\r\n"
        "To: <sip:a@192.0.2.5>\r\nCall-ID: via-1\r\nCSeq: 1 INVITE\r\nContact: <sip:b@10.1.2.3>\r\nMax-Forwards: 70\r\n"
        "Content-Type: application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    Sdf_st_callObject* call = Received(request);
    ASSERT_NE(call, nullptr);
    KX::String origin;
    EXPECT_TRUE(GetSdpOriginFromTransaction(0, call, origin));
    EXPECT_STREQ(origin.c_str(), "o=peer 7 9 IN IP4 192.0.2.5");
    // The string still holds the origin from the previous call, so this also proves that a read
    // without SDP clears it and still returns true.
    EXPECT_TRUE(GetSdpOriginFromTransaction(1, call, origin));  // nothing sent yet
    EXPECT_STREQ(origin.c_str(), "");
    EXPECT_FALSE(GetSdpOriginFromTransaction(0, nullptr, origin));

    // The received request stands in for one the phone formed.
    SipMessage* message = call->pUasTransaction->pSipMsg;
    // Both transactions will point at this message, and freeing the call releases it through each
    // of them. The extra reference balances the second release; without it the message would be
    // released once too often.
    sip_addRefSipMessage(message);
    call->pUacTransaction->pSipMsg = message;
    KX::String host;
    ASSERT_TRUE(GetViaAddressFromMessage(message, host));
    EXPECT_STREQ(host.c_str(), "10.1.2.3");
    // An empty sent-by is refused, and the next check starts from the Via as it was received.
    EXPECT_FALSE(SetViaAddressInMessage(message, ""));
    // Host and port are replaced together; the transport and the branch, which identifies the
    // transaction, must survive.
    ASSERT_TRUE(SetViaAddressInMessage(message, "198.51.100.7:40000"));
    EXPECT_EQ(ViaLine(message), "Via: SIP/2.0/UDP 198.51.100.7:40000;branch=z9hG4bKv1");

    // With the setting off the check still succeeds; it merely adds nothing.
    KXConfigManager::instance()->sip_config().add_rport = false;
    EXPECT_TRUE(CheckVIAHdr(call));
    EXPECT_EQ(ViaLine(message).find("rport"), std::string::npos);
    KXConfigManager::instance()->sip_config().add_rport = true;
    EXPECT_TRUE(CheckVIAHdr(call));
    EXPECT_EQ(ViaLine(message), "Via: SIP/2.0/UDP 198.51.100.7:40000;rport;branch=z9hG4bKv1");
    // Asking again when rport is already present returns true and must not add a second one.
    EXPECT_TRUE(AddRportToVia(call));
    EXPECT_EQ(ViaLine(message), "Via: SIP/2.0/UDP 198.51.100.7:40000;rport;branch=z9hG4bKv1");
    sdf_ivk_uaFreeCallObject(&call);
    // Null arguments are reported as failure.
    EXPECT_FALSE(GetViaAddressFromMessage(nullptr, host));
    EXPECT_FALSE(AddRportToVia(nullptr));
}

}  // namespace
