// Tests of message decoding and encoding, header kinds and typed accessors.
#include <gtest/gtest.h>
#include <osipparser2/osip_parser.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sipkit/fake_app.h"
#include "sipkit/sipkit.h"

namespace {

// Holds one decoded message for the length of a test: the constructor decodes, encode() writes it
// back as text, and the destructor releases it. Keep it in place, since a copy would share the
// bare pointer and release it a second time.
struct Msg {
    SipMessage* m = nullptr;
    // A failed decode is reported with EXPECT because the ASSERT macros return from the function,
    // which a constructor cannot do. The test therefore runs on after a failure, and its next
    // ASSERT on the message is what stops it.
    explicit Msg(const std::string& text)
    {
        Sdf_st_error e;
        EXPECT_TRUE(sip_decodeMessage(text.data(), (Sdf_ty_u32bit)text.size(), &m, &e)) << e.ErrMsg;
    }
    ~Msg() { sip_freeSipMessage(m); }
    std::string encode()
    {
        char* t = nullptr;
        Sdf_ty_u32bit len = 0;
        Sdf_st_error e;
        EXPECT_TRUE(sip_formMessage(m, &t, &len, &e)) << e.ErrMsg;
        // The text is copied by its reported length, so a body with a NUL byte would come through
        // whole. When encoding fails and leaves t null, the empty literal with length 0 avoids
        // building a string from a null pointer.
        std::string s(t ? t : "", len);
        sdf_memfree(t);
        return s;
    }
};

// The base request that most tests edit by searching for exact pieces of it: the request line,
// From, Contact and Content-Length. Rewording one of those lines makes find() return npos, and
// replace() then throws std::out_of_range. Korvan-Data is its one header without a kind of its
// own, which the counts below rely on.
const char* kInvite = "INVITE sip:bob@192.0.2.4 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds\r\n"
                      "Max-Forwards: 70\r\n"
                      "To: Bob <sip:bob@192.0.2.4>\r\n"
                      "From: \"Alice\" <sip:alice@192.0.2.1>;tag=1928301774\r\n"
                      "Call-ID: a84b4c76e66710@pc33\r\n"
                      "CSeq: 314159 INVITE\r\n"
                      "Contact: <sip:alice@192.0.2.1>\r\n"
                      "Event: refer;id=3\r\n"
                      "Expires: 120\r\n"
                      "Korvan-Data: a=1;b=2\r\n"
                      "Content-Type: application/sdp\r\n"
                      "Content-Length: 0\r\n\r\n";

// Valid RFC 4475 messages parse, survive a round trip, and keep their identity.
TEST(SipMessage, Rfc4475ValidMessagesRoundTrip)
{
    for (const char* f : {"wsinv.dat", "esc01.dat", "escnull.dat", "esc02.dat", "lwsdisp.dat", "longreq.dat",
             "dblreq.dat", "semiuri.dat", "transports.dat", "mpart01.dat", "unreason.dat", "noreason.dat"}) {
        std::string text = fake::testdata(f);
        // Stops here when no text was read, so that a missing data file is not mistaken for a
        // parser failure.
        ASSERT_FALSE(text.empty()) << f;
        SipMessage* m = nullptr;
        Sdf_st_error e;
        ASSERT_TRUE(sip_decodeMessage(text.data(), (Sdf_ty_u32bit)text.size(), &m, &e)) << f << ": " << e.ErrMsg;
        char* out = nullptr;
        Sdf_ty_u32bit len = 0;
        ASSERT_TRUE(sip_formMessage(m, &out, &len, &e)) << f;
        SipMessage* again = nullptr;
        // The second decode reads what the encoder wrote. The two decodes are compared, not the
        // bytes, because an encoder may legitimately change folding, spacing or compact header
        // names.
        ASSERT_TRUE(sip_decodeMessage(out, len, &again, &e)) << f << ": " << e.ErrMsg << "\n" << out;
        Sdf_ty_s8bit *m1 = nullptr, *m2 = nullptr;
        ASSERT_TRUE(sdf_ivk_uaGetMethodFromSipMessage(m, &m1, &e));
        ASSERT_TRUE(sdf_ivk_uaGetMethodFromSipMessage(again, &m2, &e));
        // The list also holds responses, such as unreason.dat and noreason.dat, for which the
        // getter must succeed too. EXPECT_STREQ treats two null strings as equal, so the check
        // holds whether or not a response yields a method text.
        EXPECT_STREQ(m1, m2) << f;
        Sdf_ty_u32bit b1 = 0, b2 = 0;
        sip_getMsgBodyCount(m, &b1, &e);
        sip_getMsgBodyCount(again, &b2, &e);
        EXPECT_EQ(b1, b2) << f;
        // Freed only after the second decode and its failure message, which prints this text, are
        // done with it.
        sdf_memfree(out);
        sip_freeSipMessage(again);
        sip_freeSipMessage(m);
    }
}

// Every torture message, valid or not, is decoded or refused without a crash. intmeth.dat is
// valid but carries a NUL byte inside a quoted display name, which osip refuses.
TEST(SipMessage, Rfc4475AllMessagesNoCrash)
{
    for (const char* f : {"intmeth.dat", "badinv01.dat", "clerr.dat", "ncl.dat", "scalar02.dat", "scalarlg.dat",
             "quotbal.dat", "ltgtruri.dat", "lwsruri.dat", "lwsstart.dat", "trws.dat", "escruri.dat", "baddate.dat",
             "regbadct.dat", "badaspec.dat", "badvers.dat", "mismatch01.dat", "bigcode.dat", "test.dat",
             "badbranch.dat", "bcast.dat", "bext01.dat", "baddn.dat"}) {
        std::string text = fake::testdata(f);
        SipMessage* m = nullptr;
        Sdf_st_error e;
        // Either outcome passes: an accepted message must also get through the encoder, whose
        // result is not checked, and a refused one must leave an error code.
        if (sip_decodeMessage(text.data(), (Sdf_ty_u32bit)text.size(), &m, &e)) {
            char* out = nullptr;
            // The length pointer may be null when the caller does not want the length. Since out
            // starts as null, the free below has a defined argument even if encoding fails.
            sip_formMessage(m, &out, nullptr, &e);
            sdf_memfree(out);
            sip_freeSipMessage(m);
        } else {
            EXPECT_NE(e.errCode, Sdf_en_noUaError) << f;
        }
    }
}

TEST(SipMessage, HeaderKindsCountAndKnownness)
{
    Msg msg(kInvite);
    // Expected counts for kInvite. Unknown is 1, for Korvan-Data alone, so Content-Type and
    // Content-Length must not be counted there. The two rows with 0 show that an absent kind is a
    // successful answer and not an error.
    struct Case {
        en_HeaderType kind;
        Sdf_ty_u32bit count;
    } cases[] = {{SipHdrTypeVia, 1}, {SipHdrTypeFrom, 1}, {SipHdrTypeTo, 1}, {SipHdrTypeCallId, 1}, {SipHdrTypeCseq, 1},
        {SipHdrTypeContactAny, 1}, {SipHdrTypeEvent, 1}, {SipHdrTypeExpires, 1}, {SipHdrTypeMaxforwards, 1},
        {SipHdrTypeUnknown, 1}, {SipHdrTypeRoute, 0}, {SipHdrTypeReplaces, 0}};
    for (const auto& c : cases) {
        // Starts at a count no row expects, so a call that succeeds without writing its result
        // fails the comparison, the zero rows included.
        Sdf_ty_u32bit n = 99;
        Sdf_st_error e;
        ASSERT_TRUE(sip_getHeaderCount(msg.m, c.kind, &n, &e));
        EXPECT_EQ(n, c.count) << c.kind;
    }
    // A standardised name still maps to Unknown when the kit has no kind for it, just like a
    // vendor's own header.
    EXPECT_EQ(sip_getTypeFromName("P-Asserted-Identity"), SipHdrTypeUnknown);
    EXPECT_EQ(sip_getTypeFromName("Parking-ID"), SipHdrTypeUnknown);
    // The one-letter compact form of Event must give the same kind as the full name.
    EXPECT_EQ(sip_getTypeFromName("o"), SipHdrTypeEvent);
    EXPECT_EQ(sip_getTypeFromName("Subscription-State"), SipHdrTypeSubscriptionState);
}

TEST(SipMessage, SetInsertDeleteByKind)
{
    Msg msg(kInvite);
    Sdf_st_error e;
    // The string is a whole header line, name included, and the name has to agree with the kind
    // passed beside it. Index 0 replaces the Content-Type that kInvite already has.
    ASSERT_TRUE(sip_setHeaderFromStringAtIndex(msg.m, SipHdrTypeContentType, "Content-Type: message/sipfrag", 0, &e))
        << e.ErrMsg;
    // Inserting at index 0 puts the new header ahead of Korvan-Data among the unknown ones, which
    // is why the read at index 0 below must find Parking-ID and 77.
    ASSERT_TRUE(sip_insertHeaderFromStringAtIndex(msg.m, SipHdrTypeUnknown, "Parking-ID: 77", 0, &e));
    ASSERT_TRUE(
        sip_insertHeaderFromStringAtIndex(msg.m, SipHdrTypeVia, "Via: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bKx", 0, &e));
    EXPECT_FALSE(
        sip_setHeaderFromStringAtIndex(msg.m, SipHdrTypeFrom, "To: <sip:x@y>", 0, &e));  // name does not fit the kind
    SipHeader* h = nullptr;
    ASSERT_TRUE(sip_getHeaderAtIndex(msg.m, SipHdrTypeUnknown, &h, 0, &e));
    char *name = nullptr, *value = nullptr;
    // The name and value are not freed by the test, and they are compared before the header they
    // were read from is released.
    ASSERT_TRUE(sip_getNameFromUnknownHdr(h, &name, &e));
    ASSERT_TRUE(sip_getBodyFromUnknownHdr(h, &value, &e));
    EXPECT_STREQ(name, "Parking-ID");
    EXPECT_STREQ(value, "77");
    // Released before h is used again, because the next lookup overwrites the pointer.
    sip_freeSipHeader(h);
    ASSERT_TRUE(sip_getHeaderAtIndex(msg.m, SipHdrTypeVia, &h, 0, &e));
    char* sentBy = nullptr;
    ASSERT_TRUE(sip_getSentByFromViaHdr(h, &sentBy, &e));
    // The inserted Via is now the first one. Its sent-by comes back as the bare host, since the
    // line names no port.
    EXPECT_STREQ(sentBy, "10.0.0.9");
    sip_freeSipHeader(h);
    ASSERT_TRUE(sip_deleteAllHeaderType(msg.m, SipHdrTypeContactAny, &e));
    std::string out = msg.encode();
    // A search for the bare word is enough because no other header of this message contains it.
    EXPECT_EQ(out.find("Contact"), std::string::npos);
    EXPECT_NE(out.find("Content-Type: message/sipfrag"), std::string::npos);
    EXPECT_NE(out.find("Parking-ID: 77"), std::string::npos);
}

// Each step takes a header, reads a typed value from it, compares, and only then frees the header,
// as the returned strings are not freed on their own.
TEST(SipMessage, TypedValues)
{
    Msg msg(kInvite);
    Sdf_st_error e;
    SipHeader* h = nullptr;
    ASSERT_TRUE(sip_getHeader(msg.m, SipHdrTypeCseq, &h, &e));
    Sdf_ty_u32bit seq = 0;
    ASSERT_TRUE(sip_getSeqNumFromCseqHdr(h, &seq, &e));
    EXPECT_EQ(seq, 314159u);
    sip_freeSipHeader(h);
    ASSERT_TRUE(sip_getHeader(msg.m, SipHdrTypeEvent, &h, &e));
    char* ev = nullptr;
    ASSERT_TRUE(sip_getEventTypeFromEventHdr(h, &ev, &e));
    // The event type ends at the first parameter: "refer;id=3" gives "refer".
    EXPECT_STREQ(ev, "refer");
    sip_freeSipHeader(h);
    ASSERT_TRUE(sip_getHeader(msg.m, SipHdrTypeExpires, &h, &e));
    Sdf_ty_u32bit secs = 0;
    ASSERT_TRUE(sip_getSecondsFromExpiresHdr(h, &secs, &e));
    EXPECT_EQ(secs, 120u);
    sip_freeSipHeader(h);
    ASSERT_TRUE(sip_getHeader(msg.m, SipHdrTypeFrom, &h, &e));
    char* tag = nullptr;
    ASSERT_TRUE(sip_getTagAtIndexFromFromHdr(h, &tag, 0, &e));
    EXPECT_STREQ(tag, "1928301774");
    char* disp = nullptr;
    ASSERT_TRUE(sip_getDispNameFromFromHdr(h, &disp, &e));
    // A quoted display name keeps its quotation marks. An unquoted one, such as Bob in the To
    // header, comes back as plain text.
    EXPECT_STREQ(disp, "\"Alice\"");
    sip_freeSipHeader(h);
}

// An address header names an address unless it is the Contact "*"; a header that holds no address is
// refused, not answered.
TEST(SipMessage, AddressPresenceIsReadInPlace)
{
    const std::string contact = "Contact: <sip:alice@192.0.2.1>";
    // Each line takes the place of the Contact in kInvite, and the question is then put to the
    // first header of the given kind. The last row leaves the Contact unchanged and asks the Via,
    // which holds no address, so the call itself must fail.
    const struct {
        const char* line;
        en_HeaderType kind;
        bool ok;
        Sdf_ty_bool has;
    } cases[] = {
        {"Contact: <sip:alice@192.0.2.1>", SipHdrTypeContactAny, true, Sdf_co_true},
        {"Contact: *", SipHdrTypeContactAny, true, Sdf_co_false},
        {"Contact: <tel:+15551234>", SipHdrTypeContactAny, true, Sdf_co_true},
        {"Refer-To: <sip:carol@192.0.2.9>", SipHdrTypeReferTo, true, Sdf_co_true},
        {"Contact: <sip:alice@192.0.2.1>", SipHdrTypeVia, false, Sdf_co_false},
    };
    for (const auto& c : cases) {
        std::string text = kInvite;
        text.replace(text.find(contact), contact.size(), c.line);
        Msg msg(text);
        Sdf_st_error e;
        SipHeader* h = nullptr;
        ASSERT_TRUE(sip_getHeader(msg.m, c.kind, &h, &e)) << c.line;
        // A start value that the call has to overwrite. It is compared only where the call is
        // expected to succeed.
        Sdf_ty_bool has = 7;
        EXPECT_EQ(sip_hasAddrSpecInHdr(h, &has, &e) == Sdf_co_success, c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(has, c.has) << c.line;
        } else {
            EXPECT_EQ(e.errCode, Sdf_en_invalidParamError) << c.line;
        }
        sip_freeSipHeader(h);
    }
}

// Looks-ups that miss fail with "no such thing", and the next one that finds clears the error; tags are
// counted and indexed among the other parameters, the name in any case.
TEST(SipMessage, LookupsThatMissReportNoExist)
{
    std::string text = kInvite;
    const std::string from = "From: \"Alice\" <sip:alice@192.0.2.1>;tag=1928301774";
    // The new From has no display name, and an unrelated parameter stands between two tags, the
    // second in capitals. The count must therefore be 2, and tag index 1 must skip x=1 and give
    // b2.
    text.replace(text.find(from), from.size(), "From: <sip:alice@192.0.2.1>;tag=a1;x=1;TAG=b2");
    Msg msg(text.c_str());
    Sdf_st_error e;
    SipHeader* h = nullptr;
    EXPECT_FALSE(sip_getHeaderAtIndex(msg.m, SipHdrTypeRoute, &h, 0, &e));
    EXPECT_EQ(e.errCode, Sdf_en_noExist);
    // The message has one CSeq, so index 1 is the first past the end and fails in the same way as
    // a kind that is absent.
    EXPECT_FALSE(sip_getHeaderAtIndex(msg.m, SipHdrTypeCseq, &h, 1, &e));
    EXPECT_EQ(e.errCode, Sdf_en_noExist);
    ASSERT_TRUE(sip_getHeader(msg.m, SipHdrTypeFrom, &h, &e));
    EXPECT_EQ(e.errCode, Sdf_en_noUaError);
    Sdf_ty_u32bit count = 0;
    ASSERT_TRUE(sip_getTagCountFromHdr(h, &count, &e));
    EXPECT_EQ(count, 2u);
    const char* const tags[] = {"a1", "b2"};
    for (Sdf_ty_u32bit i = 0; i < 2; ++i) {
        char* tag = nullptr;
        ASSERT_TRUE(sip_getTagAtIndexFromHdr(h, &tag, i, &e)) << i;
        EXPECT_STREQ(tag, tags[i]);
    }
    char* tag = nullptr;
    // An index equal to the count is already a miss.
    EXPECT_FALSE(sip_getTagAtIndexFromHdr(h, &tag, 2, &e));
    EXPECT_EQ(e.errCode, Sdf_en_noExist);
    char* name = nullptr;
    EXPECT_FALSE(sip_getDispNameFromHdr(h, &name, &e));
    EXPECT_EQ(e.errCode, Sdf_en_noExist);
    sip_freeSipHeader(h);
    // The To header is the opposite case, with a display name but no tag. The count still holds 2
    // from the From header, so reading 0 shows that it was written anew.
    ASSERT_TRUE(sip_getHeader(msg.m, SipHdrTypeTo, &h, &e));
    ASSERT_TRUE(sip_getTagCountFromHdr(h, &count, &e));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(sip_getTagAtIndexFromHdr(h, &tag, 0, &e));
    EXPECT_EQ(e.errCode, Sdf_en_noExist);
    ASSERT_TRUE(sip_getDispNameFromHdr(h, &name, &e));
    EXPECT_STREQ(name, "Bob");
    sip_freeSipHeader(h);
}

// A Contact that does not parse is forgiven by the hook (value blanked, header dropped); a bad From is not.
TEST(SipMessage, HeaderErrorsGoThroughTheHook)
{
    fake::reset();
    std::string bad = kInvite;
    // The 30 characters replaced are the whole Contact line without its line end, so the header
    // after it stays on a line of its own. Msg also checks that decoding succeeds despite the bad
    // value.
    bad.replace(bad.find("Contact: <sip:alice@192.0.2.1>"), 30, "Contact: <sip:alice@@>;;;");
    Msg msg(bad);
    Sdf_ty_u32bit n = 9;
    Sdf_st_error e;
    ASSERT_TRUE(sip_getHeaderCount(msg.m, SipHdrTypeContactAny, &n, &e));
    EXPECT_EQ(n, 0u);
    std::string badFrom = kInvite;
    // Only the six characters of the header's name, colon and space are replaced, which leaves
    // stray opening brackets in front of an otherwise good value.
    badFrom.replace(badFrom.find("From: "), 6, "From: <<<");
    SipMessage* m = nullptr;
    EXPECT_FALSE(sip_decodeMessage(badFrom.data(), (Sdf_ty_u32bit)badFrom.size(), &m, &e));
}

TEST(SipMessage, SdpBodyIsCompletedAndRoundTrips)
{
    std::string text =
        std::string(kInvite).replace(std::string(kInvite).find("Content-Length: 0"), 17, "Content-Length: 45");
    // The body has only a connection line and a media line. With no origin line in the text, the
    // origin read below can come only from the kit filling it in.
    text += "c=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP 0 8\r\n";
    Msg msg(text);
    Sdf_st_error e;
    ASSERT_TRUE(sdf_ivk_uaIsSdpBodyPresent(msg.m, &e));
    SipMsgBody* b = nullptr;
    ASSERT_TRUE(sip_getMsgBodyAtIndex(msg.m, &b, 0, &e));
    SdpMessage* sdp = nullptr;
    ASSERT_TRUE(sip_getSdpFromMsgBody(b, &sdp, &e));
    SdpOrigin* o = nullptr;
    ASSERT_TRUE(sdp_getOrigin(sdp, &o, &e));  // completed
    SdpMedia* m = nullptr;
    ASSERT_TRUE(sdp_getMediaAtIndex(sdp, &m, 0, &e));
    char* fmt = nullptr;
    ASSERT_TRUE(sdp_getFormatFromMedia(m, &fmt, &e));
    // The payload types come back as one string, in the order of the media line.
    EXPECT_STREQ(fmt, "0 8");
    // The port is set in the media alone, and nothing is written back to the SDP, the body or the
    // message. The encoded text below must still show 5000, so the pieces taken out here have to
    // be views of the message rather than copies.
    ASSERT_TRUE(sdp_setPortInMedia(m, 5000, &e));
    sip_freeSdpMedia(m);
    sip_freeSdpOrigin(o);
    sip_freeSdpMessage(sdp);
    sip_freeSipMsgBody(b);
    std::string out = msg.encode();
    EXPECT_NE(out.find("m=audio 5000 RTP/AVP 0 8"), std::string::npos);
    EXPECT_NE(out.find("Content-Type: application/sdp"), std::string::npos);
}

// A PBX NOTIFY: standard headers are all known, so the first unknown header is Parking-ID.
TEST(SipMessage, PbxNotifyKeepsOnlyProprietaryHeadersUnknown)
{
    // Both Parking-ID and P-Asserted-Identity are unknown to the kit. Parking-ID comes first in
    // the text, so it must be the one at index 0, and a standard header wrongly counted as unknown
    // would take its place.
    std::string n = "NOTIFY sip:100@10.0.0.2:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKp1\r\nFrom: "
                    "<sip:pbx@10.0.0.1>;tag=p\r\n"
                    "To: <sip:100@10.0.0.2>;tag=q\r\nCall-ID: c1\r\nCSeq: 5 NOTIFY\r\nMax-Forwards: 70\r\nUser-Agent: "
                    "pbx\r\nAllow-Events: refer\r\n"
                    "Subscription-State: active;expires=60\r\nEvent: korvan.event\r\nContact: "
                    "<sip:pbx@10.0.0.1>\r\nSupported: replaces\r\n"
                    "Parking-ID: 701\r\nP-Asserted-Identity: <sip:7@pbx>\r\nContent-Type: "
                    "text/plain\r\nContent-Length: 5\r\n\r\nab=c\n";
    Msg msg(n);
    Sdf_st_error e;
    SipHeader* h = nullptr;
    ASSERT_TRUE(sip_getHeaderAtIndex(msg.m, SipHdrTypeUnknown, &h, 0, &e));
    char* name = nullptr;
    ASSERT_TRUE(sip_getNameFromUnknownHdr(h, &name, &e));
    EXPECT_STREQ(name, "Parking-ID");
    sip_freeSipHeader(h);
    char* buf = nullptr;
    Sdf_ty_u32bit len = 0;
    // A text/plain body is handed over as raw bytes with a length. All five bytes must arrive, the
    // closing newline included.
    ASSERT_TRUE(sdf_ivk_uaGetUnknownBodyFromSipMessage(msg.m, &buf, &len, &e));
    EXPECT_EQ(std::string(buf, len), "ab=c\n");
}

TEST(SipMessage, SipfragAndSummaryBodies)
{
    // A fragment may be a status line alone, without headers or a blank line, and must still
    // decode into a message with a response code. Its 21 bytes are counted by size() for the
    // Content-Length, so the text can be changed freely.
    std::string frag = "SIP/2.0 180 Ringing\r\n";
    std::string n = "NOTIFY sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:x@y>;tag=1\r\nTo: "
                    "<sip:a@b>;tag=2\r\nCall-ID: c\r\n"
                    "CSeq: 2 NOTIFY\r\nEvent: refer\r\nContent-Type: message/sipfrag\r\nContent-Length: " +
        std::to_string(frag.size()) + "\r\n\r\n" + frag;
    Msg msg(n);
    Sdf_st_error e;
    SipMsgBody* b = nullptr;
    ASSERT_TRUE(sip_getMsgBodyAtIndex(msg.m, &b, 0, &e));
    EXPECT_EQ(b->dType, SipAppSipBody);
    SipMessage* inner = nullptr;
    ASSERT_TRUE(sip_getSipMessageFromMsgBody(b, &inner, &e));
    Sdf_ty_u16bit code = 0;
    ASSERT_TRUE(sdf_ivk_uaGetRespCodeFromSipMessage(inner, &code, &e));
    EXPECT_EQ(code, 180);
    sip_freeSipMessage(inner);
    sip_freeSipMsgBody(b);
    // The length, 23, is the summary line with its CRLF and without the terminating NUL. It must
    // be changed together with the text.
    ASSERT_TRUE(sdf_ivk_uaCreateMessageBodyFromBuffer(
        &b, "application/simple-message-summary", "Messages-Waiting: yes\r\n", 23, &e));
    MesgSummaryMessage* s = nullptr;
    ASSERT_TRUE(sip_getMesgSummaryFromMsgBody(b, &s, &e));
    Sdf_ty_bool waiting = 0;
    ASSERT_TRUE(sip_getStatusFromMesgSummaryMessage(s, &waiting, &e));
    EXPECT_TRUE(waiting);
    sip_freeMesgSummaryMessage(s);
    sip_freeSipMsgBody(b);
}

}  // namespace

// The request line is a view of its request: a retargeted Request-URI goes out in the message, and the
// line keeps the message it reads alive.
TEST(SipMessage, RequestLineIsAViewOfTheRequest)
{
    Msg msg(kInvite);
    Sdf_st_error e;
    SipReqLine* line = nullptr;
    ASSERT_TRUE(sip_getReqLineFromSipReqMsg(msg.m, &line, &e));
    char* method = nullptr;
    ASSERT_TRUE(sip_getMethodFromReqLine(line, &method, &e));
    EXPECT_STREQ("INVITE", method);
    SipAddrSpec* spec = nullptr;
    ASSERT_TRUE(sip_parseAddrSpec("sip:bob@198.51.100.9:5070;transport=udp", &spec, &e));
    // The address is freed straight after it is set, so the reads that follow show that the line
    // does not depend on the caller's hold on it.
    ASSERT_TRUE(sip_setAddrSpecInReqLine(line, spec, &e));
    sip_freeSipAddrSpec(spec);
    // Read back through the line, through a second line, and on the wire.
    SipAddrSpec* back = nullptr;
    ASSERT_TRUE(sip_getAddrSpecFromReqLine(line, &back, &e));
    char* text = nullptr;
    ASSERT_TRUE(sip_getAddrSpecAsString(back, &text, &e));
    EXPECT_STREQ("sip:bob@198.51.100.9:5070;transport=udp", text);
    // The address text belongs to the caller and is freed here, unlike the method name above,
    // which is only borrowed from the line.
    sdf_memfree(text);
    sip_freeSipAddrSpec(back);
    SipReqLine* again = nullptr;
    ASSERT_TRUE(sip_getReqLineFromSipReqMsg(msg.m, &again, &e));
    ASSERT_TRUE(sip_getAddrSpecFromReqLine(again, &back, &e));
    SipUrl* url = nullptr;
    ASSERT_TRUE(sip_getUrlFromAddrSpec(back, &url, &e));
    Sdf_ty_u16bit port = 0;
    ASSERT_TRUE(sip_getPortFromUrl(url, &port, &e));
    EXPECT_EQ(5070, port);
    sip_freeSipUrl(url);
    sip_freeSipAddrSpec(back);
    sip_freeSipReqLine(again);
    const std::string wire = msg.encode();
    // Position 0 is required, so the new URI must stand in the request line itself and not merely
    // somewhere in the message.
    EXPECT_EQ(0u, wire.find("INVITE sip:bob@198.51.100.9:5070;transport=udp SIP/2.0\r\n")) << wire;

    // The message given up by its holder lives on in the line.
    SipMessage* held = msg.m;
    // Cleared so that the destructor of msg does not release the same message again. From here the
    // line is the only holder, and the read below works only if its hold counts.
    msg.m = nullptr;
    sip_freeSipMessage(held);
    ASSERT_TRUE(sip_getAddrSpecFromReqLine(line, &back, &e));
    sip_freeSipAddrSpec(back);
    sip_freeSipReqLine(line);

    // A response has no request line.
    Msg ok("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n"
           "Call-ID: c\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(sip_getReqLineFromSipReqMsg(ok.m, &line, &e));
}

// The Request-URI's port read in place agrees with the port of a copy of its URL: 0 where the URI names
// none or is no SIP URI (whose URL does not exist), and a URL without a port reports its absence.
TEST(SipMessage, RequestUriPortIsReadInPlace)
{
    // The rows cover a named port, no port, a scheme in capitals, an explicit port 0 and a URI
    // that is not SIP. Port 0 and no port give the same result when read in place.
    const struct {
        const char* uri;
        Sdf_ty_u16bit port;
        bool sip;
    } cases[] = {
        {"sip:bob@192.0.2.4:5070", 5070, true},
        {"sip:bob@192.0.2.4", 0, true},
        {"SIPS:bob@192.0.2.4:5071;transport=tcp", 5071, true},
        {"sip:bob@192.0.2.4:0", 0, true},
        {"tel:+15551234", 0, false},
    };
    const std::string line = "INVITE sip:bob@192.0.2.4 SIP/2.0";
    for (const auto& c : cases) {
        std::string text = kInvite;
        text.replace(0, line.size(), std::string("INVITE ") + c.uri + " SIP/2.0");
        Msg msg(text);
        Sdf_st_error e;
        SipReqLine* req = nullptr;
        ASSERT_TRUE(sip_getReqLineFromSipReqMsg(msg.m, &req, &e)) << c.uri;
        Sdf_ty_u16bit port = 7;
        ASSERT_TRUE(sip_getPortFromReqLine(req, &port, &e)) << c.uri;
        EXPECT_EQ(port, c.port) << c.uri;
        SipAddrSpec* spec = nullptr;
        ASSERT_TRUE(sip_getAddrSpecFromReqLine(req, &spec, &e)) << c.uri;
        SipUrl* url = nullptr;
        EXPECT_EQ(sip_getUrlFromAddrSpec(spec, &url, &e) == Sdf_co_success, c.sip) << c.uri;
        // A failed call must leave url null, as set at the start of each round, so the tel row
        // skips this block.
        if (url) {
            Sdf_ty_u16bit copied = 7;
            const bool named = sip_getPortFromUrl(url, &copied, &e);
            // For a URI without a port the copy's getter fails, and 0 stands in for its answer, so
            // both ways of reading can be compared with one expected value.
            EXPECT_EQ(named ? copied : 0, c.port) << c.uri;
            if (!named) {
                EXPECT_EQ(e.errCode, Sdf_en_noExist) << c.uri;
            }
            sip_freeSipUrl(url);
        }
        sip_freeSipAddrSpec(spec);
        sip_freeSipReqLine(req);
    }
}

// A URL is a view of its address: the host and port set in it are the address's, and written back
// into a header or the request line they go out in the message (a request sent again to another proxy).
TEST(SipMessage, UrlIsAViewOfItsAddressSpec)
{
    Msg msg(kInvite);
    Sdf_st_error e;
    // An ASSERT inside the lambda leaves only the lambda, and the test itself goes on. The URL is
    // freed before the address is used, so the new host and port must already be in the address.
    auto retarget = [&](SipAddrSpec* spec) {
        SipUrl* url = nullptr;
        ASSERT_TRUE(sip_getUrlFromAddrSpec(spec, &url, &e));
        ASSERT_TRUE(sip_setHostInUrl(url, "198.51.100.9", &e));
        ASSERT_TRUE(sip_setPortInUrl(url, 5070, &e));
        sip_freeSipUrl(url);
    };
    SipHeader* to = nullptr;
    ASSERT_TRUE(sip_getHeader(msg.m, SipHdrTypeTo, &to, &e));
    SipAddrSpec* spec = nullptr;
    ASSERT_TRUE(sip_getAddrSpecFromHdr(to, &spec, &e));
    retarget(spec);
    // The changed address is put back into the header explicitly, and the request line below gets
    // the same treatment. The encoded message is checked only after both.
    ASSERT_TRUE(sip_setAddrSpecInHdr(to, spec, &e));
    sip_freeSipAddrSpec(spec);
    sip_freeSipHeader(to);
    SipReqLine* line = nullptr;
    ASSERT_TRUE(sip_getReqLineFromSipReqMsg(msg.m, &line, &e));
    ASSERT_TRUE(sip_getAddrSpecFromReqLine(line, &spec, &e));
    retarget(spec);
    ASSERT_TRUE(sip_setAddrSpecInReqLine(line, spec, &e));
    sip_freeSipAddrSpec(spec);
    sip_freeSipReqLine(line);
    const std::string wire = msg.encode();
    EXPECT_EQ(0u, wire.find("INVITE sip:bob@198.51.100.9:5070 SIP/2.0\r\n")) << wire;
    EXPECT_NE(std::string::npos, wire.find("\r\nTo: Bob <sip:bob@198.51.100.9:5070>\r\n")) << wire;

    // The address given up first lives on in its URL; a URL of another address does not touch it.
    ASSERT_TRUE(sip_parseAddrSpec("sip:carol@192.0.2.7", &spec, &e));
    SipAddrSpec* other = nullptr;
    // Cloned before the port is set through the URL, so that the clone shows whether the change
    // leaks into another address. Its text must still have no port at the end.
    ASSERT_TRUE(sip_cloneSipAddrSpec(&other, spec, &e));
    SipUrl* url = nullptr;
    ASSERT_TRUE(sip_getUrlFromAddrSpec(spec, &url, &e));
    sip_freeSipAddrSpec(spec);
    ASSERT_TRUE(sip_setPortInUrl(url, 5080, &e));
    Sdf_ty_u16bit port = 0;
    ASSERT_TRUE(sip_getPortFromUrl(url, &port, &e));
    EXPECT_EQ(5080, port);
    sip_freeSipUrl(url);
    char* text = nullptr;
    ASSERT_TRUE(sip_getAddrSpecAsString(other, &text, &e));
    EXPECT_STREQ("sip:carol@192.0.2.7", text);
    sdf_memfree(text);
    sip_freeSipAddrSpec(other);

    // Only sip and sips URIs have a URL.
    ASSERT_TRUE(sip_parseAddrSpec("tel:+15551234", &spec, &e));
    EXPECT_FALSE(sip_getUrlFromAddrSpec(spec, &url, &e));
    sip_freeSipAddrSpec(spec);
}

namespace {

// A response as the encoder writes it: Via, From, To, Call-ID and CSeq, other headers, Content-Length.
std::string ringing(int n, size_t pad)
{
    // n makes the branch, To tag, Call-ID and CSeq distinct: 7 gives CSeq 8. The text is compared
    // byte for byte with the encoder's output, so the order, spacing and spelling of these headers
    // must match what the encoder writes.
    return "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK" + std::to_string(n) +
        "\r\nFrom: <sip:alice@192.0.2.1>;tag=19\r\nTo: <sip:bob@192.0.2.4>;tag=" + std::to_string(n) +
        "\r\nCall-ID: c" + std::to_string(n) + "@192.0.2.1\r\nCSeq: " + std::to_string(n + 1) +
        " INVITE\r\nSubject: " + std::string(pad, 'p') + "\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

// Messages shorter and longer than the encoder's working buffer, two encodings held at once on one
// thread and encodings on several threads at once each come out as the text they were read from.
TEST(SipMessage, OverlappingAndLongEncodingsKeepEveryByte)
{
    // With n = 7 everything but the padding takes 208 bytes. A pad of the maximum less 300 thus
    // gives a text 92 bytes below SIP_MESSAGE_MAX_LENGTH, and the maximum less 100 gives one 108
    // bytes above it, so the sizes fall on both sides of the limit.
    for (size_t pad : {1, SIP_MESSAGE_MAX_LENGTH - 300, SIP_MESSAGE_MAX_LENGTH - 100, SIP_MESSAGE_MAX_LENGTH + 1,
             4 * SIP_MESSAGE_MAX_LENGTH}) {
        const std::string text = ringing(7, pad);
        Msg msg(text);
        EXPECT_EQ(text, msg.encode()) << pad;
        // Encoding the same message again shows that the first pass leaves nothing behind that
        // alters the next.
        EXPECT_EQ(text, msg.encode()) << pad;
    }

    const std::string text = ringing(3, 40);
    osip_message_t* o = nullptr;
    ASSERT_EQ(0, osip_message_init(&o));
    ASSERT_EQ(0, osip_message_parse(o, text.data(), text.size()));
    // All three results stay allocated until the check loop, so a later encoding must not disturb
    // an earlier one. They come from osip directly and so go back through osip_free.
    char* held[3] = {};
    size_t len[3] = {};
    for (int i = 0; i < 3; ++i) {
        osip_message_force_update(o);  // each pass writes the message anew
        ASSERT_EQ(0, osip_message_to_str(o, &held[i], &len[i]));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text, std::string(held[i], len[i])) << i;
        osip_free(held[i]);
    }
    osip_message_free(o);

    std::vector<std::thread> threads;
    std::atomic<int> wrong {0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 100; ++i) {
                // Numbers are unique across the threads: thread 2 in round 5 uses 2005 with a pad
                // of 52. Bytes taken from another thread's message would therefore show up as a
                // difference.
                const std::string mine = ringing(t * 1000 + i, 50 + t);
                Msg msg(mine);
                if (msg.encode() != mine)
                    ++wrong;
            }
        });
    // The threads hold a reference to wrong, so they must end before it is read. Destroying a
    // std::thread that is still joinable would also terminate the program.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, wrong.load());
}
