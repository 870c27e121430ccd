// Tests of the kit's reading of received bodies: a message fragment by its own Content-Length, the
// parts of a multipart body split at their delimiters and typed once, and nested multipart parts
// opened to the fourth level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sipkit/call_internal.h"
#include "sipkit/kit_fixture.h"

namespace {

struct BodyReader : Kit {
    // The type and content of each body of a decoded message, in order.
    static std::vector<std::pair<std::string, std::string>> parts(SipMessage* m)
    {
        std::vector<std::pair<std::string, std::string>> out;
        Sdf_st_error e;
        Sdf_ty_u32bit n = 0;
        sip_getMsgBodyCount(m, &n, &e);
        for (Sdf_ty_u32bit i = 0; i < n; ++i) {
            SipMsgBody* b = nullptr;
            if (!sip_getMsgBodyAtIndex(m, &b, i, &e))
                continue;
            Sdf_ty_s8bit* type = nullptr;
            sip_getContentTypeFromMsgBody(b, &type, &e);
            out.emplace_back(type ? type : "", sipkit::bodyText(b));
            sip_freeSipMsgBody(b);
        }
        return out;
    }
};

// The request (with "Content-Length: 0") carrying the body instead, decoded; null when it does not decode.
SipMessage* decodeWithBody(std::string text, const std::string& body, Sdf_st_error& err)
{
    text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(body.size()));
    text += body;
    SipMessage* m = nullptr;
    return sip_decodeMessage(text.data(), (Sdf_ty_u32bit)text.size(), &m, &err) ? m : nullptr;
}

// A part that repeats its header lines is reduced to the first of each before libosip2 reads it
// (it kept one object per line and lost the others, and leaked a type named a second time, also under
// a longer name that begins with "Content-Type", or on a line of its own after a lone CR).
TEST_F(BodyReader, MultipartRepeatedPartHeadersAreReduced)
{
    std::string part1 = "Content-Type: text/plain\r\n",
                repeats = "Content-TypeE: text/html\r\nContent-Length: 5\rContent-Type: text/html\r\n";
    for (int i = 0; i < 300; ++i)
        repeats += "Content-Type: text/html\r\n";
    std::string body = "--kxb\r\n" + part1 + repeats + "\r\nhello\r\n--kxb\r\nContent-Type: application/sdp\r\n\r\n" +
        std::string(kProfileSdp) + "\r\n--kxb--\r\n";
    SipMessage* m = decodeWithBody(
        request("MESSAGE", "z9hG4bKmp", "", "R", 1, "mp", "Content-Type: multipart/mixed;boundary=kxb\r\n"), body, err);
    ASSERT_NE(nullptr, m) << err.ErrMsg;
    Sdf_ty_u32bit n = 0;
    sip_getMsgBodyCount(m, &n, &err);
    ASSERT_EQ(n, 2u);
    SipMsgBody* b = nullptr;
    ASSERT_TRUE(sip_getMsgBodyAtIndex(m, &b, 0, &err));
    EXPECT_EQ(b->dType, SipUnknownBody);
    sip_freeSipMsgBody(b);
    ASSERT_TRUE(sip_getMsgBodyAtIndex(m, &b, 1, &err));
    EXPECT_EQ(b->dType, SipSdpBody);
    sip_freeSipMsgBody(b);
    sip_freeSipMessage(m);
}

// libosip2 reads a part's headers from just after the delimiter and one line end, CRLF or any single
// byte: a header that begins on the delimiter's own line is one of the part's, and its repeat is
// reduced like any other (else the second type leaked the first and won).
TEST_F(BodyReader, MultipartHeaderOnTheDelimiterLineCounts)
{
    for (const char* after : {"\r\n", "\n", "X", "\r"}) {
        std::string body = std::string("--kxb") + after +
            "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nhello\r\n--kxb--\r\n";
        SipMessage* m = decodeWithBody(
            request("MESSAGE", "z9hG4bKmd", "", "R", 1, "md", "Content-Type: multipart/mixed;boundary=kxb\r\n"), body,
            err);
        ASSERT_NE(nullptr, m) << err.ErrMsg;
        Sdf_ty_u32bit n = 0;
        sip_getMsgBodyCount(m, &n, &err);
        ASSERT_EQ(n, 1u) << after;
        SipMsgBody* b = nullptr;
        ASSERT_TRUE(sip_getMsgBodyAtIndex(m, &b, 0, &err));
        Sdf_ty_s8bit* type = nullptr;
        ASSERT_TRUE(sip_getContentTypeFromMsgBody(b, &type, &err));
        EXPECT_STREQ("text/plain", type) << after;
        EXPECT_EQ("hello", sipkit::bodyText(b)) << after;
        sip_freeSipMsgBody(b);
        sip_freeSipMessage(m);
    }
}

// The parts are split where libosip2 splits them: the head ends where the scan ends it, also when an
// empty line ended by a lone LF comes before the CRLF CRLF. libosip2 took the rest for the body, split
// by the first Content-Type's boundary while the scan took a later one's, and the repeated part type
// then leaked the first; a second Content-Type now refuses the message as it does in a plain head.
TEST_F(BodyReader, MultipartPartsFollowTheWholeHead)
{
    const std::string type = "Content-Type: multipart/mixed;boundary=kxb\r\n";
    struct Case {
        std::string extra;
        bool decodes;
    } cases[] = {
        {type, true},
        {type + "X-Gap: 1\n\nX-After: 2\r\n", true},
        {type + "X-Gap: 1\n\r\nX-After: 2\r\n", true},
        {type + "X-Gap: 1\r\n\nX-After: 2\r\n", true},
        {type + "Content-Type: text/plain\r\n", false},
        {type + "X-Gap: 1\n\nContent-Type: text/plain\r\n", false},
        {type + "X-Gap: 1\n\r\nc: text/plain\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        const std::string body =
            "--kxb\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n\r\nhello\r\n--kxb--\r\n";
        SipMessage* m = decodeWithBody(request("MESSAGE", "z9hG4bKmf", "", "R", 1, "mf", c.extra), body, err);
        EXPECT_EQ(m != nullptr, c.decodes) << err.ErrMsg;
        if (m == nullptr)
            continue;
        Sdf_ty_u32bit n = 0;
        sip_getMsgBodyCount(m, &n, &err);
        EXPECT_EQ(n, 1u);
        SipMsgBody* b = nullptr;
        if (n == 1 && sip_getMsgBodyAtIndex(m, &b, 0, &err)) {
            Sdf_ty_s8bit* partType = nullptr;
            EXPECT_TRUE(sip_getContentTypeFromMsgBody(b, &partType, &err));
            EXPECT_STREQ("text/plain", partType);
            EXPECT_EQ("hello", sipkit::bodyText(b));
            sip_freeSipMsgBody(b);
        }
        sip_freeSipMessage(m);
    }
}

// Each part of a multipart body is typed by its first Content-Type, on a line ended by CRLF, LF or a
// lone CR; a second one is not read (libosip2 lost memory on it, which the leak check of this build
// sees). The part's content ends before the line end of the next delimiter; a body without its closing
// delimiter (two dashes after the boundary: one does not close it), a part header without a colon, a
// part type that does not parse, or a lone CR in the head refuse the message.
TEST_F(BodyReader, MultipartPartsAreTypedOnceAndSplitAtTheirDelimiters)
{
    const std::string multipart = "Content-Type: multipart/mixed;boundary=kxb\r\n";
    struct Case {
        const char* name;
        std::string extra, body;
        bool decodes;
        std::vector<std::pair<std::string, std::string>> parts;  // type ("" untyped), content
    } cases[] = {
        {"bare CR between two types", multipart,
            "--kxb\r\nContent-Type: text/plain\rContent-Type: text/html\r\n\r\nhi\r\n--kxb--\r\n", true,
            {{"text/plain", "hi"}}},
        {"bare CR between two types, the first led by a blank", multipart,
            "--kxb\r\n Content-Type: text/plain\rContent-Type: text/html\r\n\r\nhi\r\n--kxb--\r\n", true,
            {{"text/html", "hi"}}},
        {"second type, folded", multipart,
            "--kxb\r\nContent-Type: text/plain\r\nX-A: 1\r\nContent-Type:\r\n text/html\r\n\r\nhi\r\n--kxb--\r\n", true,
            {{"text/plain", "hi"}}},
        {"type folded over two lines", multipart,
            "--kxb\r\nContent-Type: text/plain;\r\n charset=utf-8\r\n\r\nhi\r\n--kxb--\r\n", true,
            {{"text/plain; charset=utf-8", "hi"}}},
        {"one byte then LF after the delimiter", multipart,
            "--kxbc\nContent-Type: n/y\r\nContent-Type: mu\r\r\nhi\n--kxb--", true, {{"n/y", "hi"}}},
        {"two parts, LF line ends, no headers in the second", multipart,
            "--kxb\nContent-Type: text/plain\n\nfirst\n--kxb\r\n\r\nsecond\r\n--kxb--\n", true,
            {{"text/plain", "first"}, {"", "second"}}},
        // A first part without headers reads alike whatever ends its lines.
        {"no headers in the first part, CRLF line ends", multipart,
            "--kxb\r\n\r\nfirst\r\n--kxb\r\nContent-Type: text/html\r\n\r\nsecond\r\n--kxb--\r\n", true,
            {{"", "first"}, {"text/html", "second"}}},
        {"no headers in the first part, LF line ends", multipart,
            "--kxb\n\nfirst\n--kxb\nContent-Type: text/html\n\nsecond\n--kxb--\n", true,
            {{"", "first"}, {"text/html", "second"}}},
        {"no headers in the first part, lone CR line ends", multipart, "--kxb\r\rfirst\r\n--kxb--\r\n", true,
            {{"", "first"}}},
        {"no headers in the first part, LF then CRLF", multipart, "--kxb\n\r\nfirst\n--kxb--\n", true, {{"", "first"}}},
        {"empty boundary", "Content-Type: multipart/mixed;boundary=\"\"\r\n", "--\r\n\r\nhi\r\n----\r\n", false, {}},
        {"headers only", multipart, "--kxb\r\nContent-Type: text/plain\r\n--kxb--\r\n", true, {{"text/plain", ""}}},
        {"preamble and content holding the boundary mid-line", multipart,
            "junk --kxb\r\n--kxb\r\nContent-Type: text/plain\r\n\r\na --kxb b\r\n--kxb--\r\nepilogue", true,
            {{"text/plain", "a --kxb b"}}},
        {"quoted boundary", "Content-Type: multipart/mixed;boundary=\"kxb\"\r\n",
            "--kxb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--kxb--\r\n", true, {{"text/plain", "hi"}}},
        {"no closing delimiter", multipart, "--kxb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--kxb\r\n", false, {}},
        {"closed by one dash", multipart, "--kxb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--kxb-\r\n", false, {}},
        {"no delimiter", multipart, "hi\r\n", false, {}},
        {"no boundary", "Content-Type: multipart/mixed\r\n", "--kxb\r\n\r\nhi\r\n--kxb--\r\n", false, {}},
        {"part header without colon", multipart, "--kxb\r\nhello\r\n\r\nhi\r\n--kxb--\r\n", false, {}},
        {"part type that does not parse", multipart, "--kxb\r\nContent-Type: ;;\r\n\r\nhi\r\n--kxb--\r\n", false, {}},
        {"lone CR in the head", "X-A: 1\r" + multipart, "--kxb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--kxb--\r\n",
            false, {}},
        {"lone CR in the head's Content-Type", "Content-Type: multipart/mixed;boundary=kxb\r\x0eX-B: 2\r\n",
            "--kxb\r\nContent-Type: text/plain\r\n\r\nhi\r\n--kxb--\r\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipMessage* m = decodeWithBody(request("MESSAGE", "z9hG4bKmt", "", "R", 1, "mt", c.extra), c.body, err);
        ASSERT_EQ(m != nullptr, c.decodes) << err.ErrMsg;
        if (m == nullptr)
            continue;
        Sdf_ty_u32bit n = 0;
        sip_getMsgBodyCount(m, &n, &err);
        ASSERT_EQ(n, c.parts.size());
        for (Sdf_ty_u32bit i = 0; i < n; ++i) {
            SipMsgBody* b = nullptr;
            ASSERT_TRUE(sip_getMsgBodyAtIndex(m, &b, i, &err));
            Sdf_ty_s8bit* type = nullptr;
            ASSERT_TRUE(sip_getContentTypeFromMsgBody(b, &type, &err));
            EXPECT_EQ(c.parts[i].first.empty() ? "text/plain" : c.parts[i].first, type) << i;
            EXPECT_EQ(c.parts[i].second, sipkit::bodyText(b)) << i;
            sip_freeSipMsgBody(b);
        }
        sip_freeSipMessage(m);
    }
}

// A multipart body wrapping `inner` (a part: its headers, an empty line, its content) `levels` times,
// each with a boundary of its own ("b1" outermost); the message's own type is the outermost one's.
std::string nested(const std::string& inner, int levels)
{
    std::string part = inner;
    for (int level = levels; level >= 2; --level) {
        const std::string b = std::string("b").append(std::to_string(level));
        part = "Content-Type: multipart/mixed;boundary=" + b + "\r\n\r\n--" + b + "\r\n" + part + "\r\n--" + b + "--";
    }
    return "--b1\r\n" + part + "\r\n--b1--\r\n";
}

// A part of a multipart body that is a multipart body itself gives its parts in its place, down to the
// fourth level (the message's own the first); a deeper one, one not closed by its boundary, one without
// a boundary, or one with a part that does not parse stays a single part of its type, and none of its
// parts is kept beside it. An SDP offer nested so is found.
TEST_F(BodyReader, NestedMultipartPartsAreOpenedToTheFourthLevel)
{
    const std::string top = "Content-Type: multipart/mixed;boundary=b1\r\n";
    const std::string deep = "Content-Type: text/x-deep\r\n\r\ndeep";
    const std::string alternative =
        "--b1\r\nContent-Type: text/plain\r\n\r\na\r\n"
        "--b1\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
        "--in\r\nContent-Type: text/html\r\n\r\nb\r\n--in\r\nContent-Type: text/x-c\r\n\r\nc\r\n--in--\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nd\r\n--b1--\r\n";
    const auto whole = [](const std::string& inner) {
        const std::string part = "--b1\r\n" + inner + "\r\n--b1--\r\n";
        return std::make_pair(part, inner.substr(inner.find("\r\n\r\n") + 4));
    };
    const auto notClosed = whole("Content-Type: multipart/mixed;boundary=in\r\n\r\n--in\r\n\r\nx\r\n--in\r\n");
    // (Read with an empty boundary, the content would split.)
    const auto noBoundary =
        whole("Content-Type: multipart/mixed\r\n\r\n--\r\nContent-Type: text/x\r\n\r\nx\r\n----\r\n");
    const auto badPart = whole(
        "Content-Type: multipart/mixed;boundary=in\r\n\r\n--in\r\n\r\nkept\r\n--in\r\nno colon\r\n\r\nx\r\n--in--\r\n");
    const struct {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> parts;  // type (its start for a part kept whole), content
    } cases[] = {
        {"a nested part in its place", alternative,
            {{"text/plain", "a"}, {"text/html", "b"}, {"text/x-c", "c"}, {"text/plain", "d"}}},
        {"three levels", nested(deep, 3), {{"text/x-deep", "deep"}}},
        {"four levels", nested(deep, 4), {{"text/x-deep", "deep"}}},
        {"five levels", nested(deep, 5), {{"multipart/mixed", ""}}},
        {"nested, not closed", notClosed.first, {{"multipart/mixed", notClosed.second}}},
        {"nested, without a boundary", noBoundary.first, {{"multipart/mixed", noBoundary.second}}},
        {"nested, a part that does not parse", badPart.first, {{"multipart/mixed", badPart.second}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SipMessage* m = decodeWithBody(request("MESSAGE", "z9hG4bKnm", "", "R", 1, "nm", top), c.body, err);
        ASSERT_NE(m, nullptr) << err.ErrMsg;
        const auto got = parts(m);
        ASSERT_EQ(got.size(), c.parts.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first.rfind(c.parts[i].first, 0), 0u) << got[i].first;
            if (c.parts[i].first == "multipart/mixed" && c.parts[i].second.empty())
                EXPECT_NE(got[i].second.find("--b5\r\nContent-Type: text/x-deep"), std::string::npos) << got[i].second;
            else
                EXPECT_EQ(got[i].second, c.parts[i].second);
        }
        sip_freeSipMessage(m);
    }
    const std::string offer = "Content-Type: application/sdp\r\n\r\n" + std::string(kProfileSdp);
    for (int levels : {2, 4, 5}) {
        SipMessage* m =
            decodeWithBody(request("INVITE", "z9hG4bKno", "", "R", 1, "no", top), nested(offer, levels), err);
        ASSERT_NE(m, nullptr) << err.ErrMsg;
        EXPECT_EQ(sdf_ivk_uaIsSdpBodyPresent(m, &err) == Sdf_co_true, levels <= 4) << levels;
        sip_freeSipMessage(m);
    }
}

// A message fragment (a NOTIFY's sipfrag) is read to its own Content-Length (full or compact name), which
// may leave out some of the bytes but never claims more than there are: such a fragment, or one whose
// length is no decimal of at most ten digits, is kept as unread text. Without a length its body is the
// rest of it.
TEST_F(BodyReader, FragmentIsReadToItsOwnContentLength)
{
    const struct {
        const char* lines;  // the fragment's header lines after its status line
        bool read;  // a fragment (else the body's text as it came)
        const char* content;  // the fragment's body
    } rows[] = {
        {"Content-Type: text/plain\r\nContent-Length: 2\r\n", true, "hi"},
        {"Content-Type: text/plain\r\nContent-Length: 1\r\n", true, "h"},
        {"Content-Type: text/plain\r\nContent-Length: 0\r\n", true, ""},
        {"Content-Type: text/plain\r\nContent-Length: 3\r\n", false, ""},
        {"Content-Type: text/plain\r\nContent-Length: 1000\r\n", false, ""},
        {"Content-Type: text/plain\r\nContent-Length: 0000000002\r\n", true, "hi"},
        {"Content-Type: text/plain\r\nContent-Length: 00000000002\r\n", false, ""},
        {"Content-Type: text/plain\r\nContent-Length: 2x\r\n", false, ""},
        {"Content-Type: text/plain\r\n", true, "hi"},  // no length: the rest
        {"Content-Type: text/plain\r\nl: 1\r\n", true, "h"},  // the compact form
        {"Content-Type: text/plain\r\nl: 1000\r\n", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        const std::string fragment = std::string("SIP/2.0 200 OK\r\n") + row.lines + "\r\nhi";
        SipMessage* m = decodeWithBody(
            request("NOTIFY", "z9hG4bKsf", "", "R", 1, "sf", "Event: refer\r\nContent-Type: message/sipfrag\r\n"),
            fragment, err);
        ASSERT_NE(m, nullptr) << err.ErrMsg;
        SipMsgBody* b = nullptr;
        ASSERT_TRUE(sip_getMsgBodyAtIndex(m, &b, 0, &err));
        SipMessage* frag = nullptr;
        const bool read = sip_getSipMessageFromMsgBody(b, &frag, &err) == Sdf_co_true;
        EXPECT_EQ(read, row.read);
        if (read) {
            osip_message_t* o = sipkit::osipOf(frag);
            EXPECT_EQ(o->status_code, 200);
            std::string content;
            if (osip_list_size(&o->bodies) > 0) {
                auto* ob = static_cast<osip_body_t*>(osip_list_get(&o->bodies, 0));
                content.assign(ob->body, ob->length);
            }
            EXPECT_EQ(content, row.content);
            sip_freeSipMessage(frag);
        } else {
            EXPECT_EQ(b->dType, SipUnknownBody);
            EXPECT_EQ(sipkit::bodyText(b), fragment);
        }
        sip_freeSipMsgBody(b);
        sip_freeSipMessage(m);
    }
}

// A single body is as long as the message's Content-Length says (bytes beyond it dropped, a length beyond
// the datagram refused), and without one it is the rest of the datagram (RFC 3261 18.3), of any type:
// an offer sent so is seen.
TEST_F(BodyReader, SingleBodyIsItsContentLengthOrTheRestOfTheDatagram)
{
    const std::string sdp = kProfileSdp;
    const struct {
        const char* method;
        const char* type;
        std::string body;
        long length;  // -1: no Content-Length
        bool decodes;
        std::string content;
    } rows[] = {
        {"INVITE", "application/sdp", sdp, -1, true, sdp},
        {"INVITE", "application/sdp", sdp, long(sdp.size()), true, sdp},
        {"MESSAGE", "text/plain", "hello", -1, true, "hello"},
        {"MESSAGE", "text/plain", "hello", 5, true, "hello"},
        {"MESSAGE", "text/plain", "hello", 4, true, "hell"},
        {"MESSAGE", "text/plain", "hello", 6, false, ""},
        {"MESSAGE", "text/plain", "hello", 0, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.length));
        std::string text =
            request(row.method, "z9hG4bKsb", "", "R", 1, "sb", std::string("Content-Type: ") + row.type + "\r\n");
        text.replace(text.find("Content-Length: 0\r\n"), 19,
            row.length < 0 ? std::string() : "Content-Length: " + std::to_string(row.length) + "\r\n");
        text += row.body;
        SipMessage* m = nullptr;
        ASSERT_EQ(sip_decodeMessage(text.data(), (Sdf_ty_u32bit)text.size(), &m, &err) == Sdf_co_true, row.decodes)
            << err.ErrMsg;
        if (m == nullptr)
            continue;
        const auto got = parts(m);
        if (row.content.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].second, row.content);
        }
        EXPECT_EQ(sdf_ivk_uaIsSdpBodyPresent(m, &err) == Sdf_co_true, std::string(row.method) == "INVITE");
        sip_freeSipMessage(m);
    }
}

}  // namespace
