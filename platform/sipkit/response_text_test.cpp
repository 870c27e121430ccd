// The direct writer of responses against libosip2's writer: the same bytes for every response it takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sipkit/call_internal.h"
#include "sipkit/kit_fixture.h"

using namespace sipkit;

namespace {

// libosip2's own text of a message.
std::string osipText(osip_message_t* o)
{
    char* t = nullptr;
    size_t len = 0;
    EXPECT_EQ(osip_message_to_str(o, &t, &len), 0);
    std::string s(t ? t : "", len);
    osip_free(t);
    return s;
}

// Requests of the shapes peers send: proxies' Record-Route and Via chains, display names, URI and header
// parameters, escaped and unusual characters, IPv6 hosts, Call-IDs without a host, a To that has its tag.
const char* const kRequests[] = {
    "INVITE sip:2001@127.0.0.1:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5100;branch=z9hG4bK-1-1-invite\r\n"
    "From: \"Alice\" <sip:3001@127.0.0.1:5100>;tag=1SIPpTag001\r\nTo: <sip:2001@127.0.0.1:5060>\r\n"
    "Call-ID: 1-1@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:3001@127.0.0.1:5100>\r\nMax-Forwards: 70\r\n"
    "Content-Length: 0\r\n\r\n",
    "INVITE sip:100@10.0.0.2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP proxy.example.com;branch=z9hG4bKp1;received=10.0.0.9;rport=5070\r\n"
    "v: SIP/2.0/TCP 10.0.0.7:5061;branch=z9hG4bKp0;maddr=224.2.0.1;ttl=16\r\n"
    "Via: SIP/2.0/UDP [2001:db8::9]:5062;branch=z9hG4bKv6\r\n"
    "Record-Route: <sip:proxy.example.com;lr>, \"P2\" <sip:p2.example.com:5080;transport=udp;lr>;foo=bar\r\n"
    "Record-Route: <sip:[2001:db8::1];lr>\r\n"
    "f: Bob <sip:bob%41@example.com;user=phone>;tag=x.y-z\r\nt: sip:100@10.0.0.2;tag=already\r\n"
    "i: plain-call-id\r\nCSeq: 7 INVITE\r\nm: <sip:bob:secret@10.0.0.8?Subject=hi>\r\n"
    "Max-Forwards: 69\r\nContent-Length: 0\r\n\r\n",
    "OPTIONS sip:100@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.3 (a comment);branch=z9hG4bKo\r\n"
    "From: <sip:+1-555@10.0.0.3;param>;tag=a;flag\r\nTo: \"\" <sip:100@10.0.0.2>\r\n"
    "Call-ID: o@h\r\nCSeq: 2 OPTIONS\r\nContent-Length: 0\r\n\r\n",
    "BYE sips:100@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/TLS 10.0.0.3:5061;branch=z9hG4bKb;rport\r\n"
    "From: \"A \\\"quoted\\\" name\" <sips:a_b.c!~*'()@10.0.0.3>;tag=1\r\nTo: <sips:100@10.0.0.2>;tag=2\r\n"
    "Call-ID: b@10.0.0.3\r\nCSeq: 3 BYE\r\nContent-Length: 0\r\n\r\n",
    "NOTIFY sip:100@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.3;branch=z9hG4bKn\r\n"
    "From: <sip:pbx@10.0.0.3;x=a%20b>;tag=n1\r\nTo: <sip:100@10.0.0.2>\r\nCall-ID: n@10.0.0.3\r\n"
    "CSeq: 4 NOTIFY\r\nEvent: talk\r\nContent-Length: 0\r\n\r\n",
};

struct ResponseText : Kit {
    size_t written = 0;  // responses the direct writer took
    size_t compared = 0;  // responses formed

    // Forms each response on a received request and compares the two writers.
    void check(const std::string& text, const std::string& what)
    {
        Sdf_st_callObject* co = nullptr;
        ASSERT_TRUE(sdf_ivk_uaInitCall(&co, &err));
        SipTranspAddr from;
        std::strcpy(from.dIpv4, "192.0.2.44");
        from.dPort = 5999;
        ASSERT_TRUE(sdf_ivk_uaSetReceivedFrom(co, &from, &err));
        const Sdf_ty_messageValidity v =
            sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &err);
        SipMessage* request = co->pUasTransaction->pImpl->request;
        if (v == Sdf_en_valid && request != nullptr) {
            ASSERT_TRUE(sdf_ivk_uaSetInitDataInCallObject(co, profile, &err));
            const std::string method = methodOf(request);
            for (Sdf_ty_u16bit code : {100, 180, 183, 200, 202, 302, 401, 486, 487, 500, 603, 699}) {
                if (!sdf_ivk_uaFormResponse(code, method.c_str(), co, &err))
                    continue;
                osip_message_t* o = osipOf(co->pUasTransaction->pSipMsg);
                std::string direct;
                ++compared;
                if (!writeResponseText(o, direct))
                    continue;
                ++written;
                EXPECT_EQ(direct, osipText(o)) << what << ", response " << code;
            }
        }
        sdf_ivk_uaFreeCallObject(&co);
    }
};

// Every response formed on the torture messages and on the requests above: where the direct writer
// takes one, its bytes are libosip2's.
TEST_F(ResponseText, FormedResponsesMatchOsip)
{
    for (const char* r : kRequests)
        check(r, std::string(r).substr(0, 40));
    const char* root = std::getenv("KX_SOURCE_DIR");
    size_t files = 0;
    for (const auto& f :
        std::filesystem::directory_iterator(std::string(root ? root : ".") + "/platform/sipkit/testdata")) {
        if (f.path().extension() != ".dat")
            continue;
        ++files;
        check(fake::testdata(f.path().filename().string()), f.path().filename().string());
    }
    EXPECT_GE(files, 40u);
    // The writer serves most of them; those it leaves to libosip2 are the unusual shapes.
    EXPECT_GE(written, 200u) << "of " << compared;
    EXPECT_LT(written, compared);
}

// Received responses and ones the phone's code changed after forming them: the writer takes or leaves each,
// never writes other bytes.
TEST_F(ResponseText, ChangedAndReceivedResponsesMatchOsip)
{
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKx;received=10.0.0.2\r\n"
         "From: <sip:100@10.0.0.2>;tag=a\r\nTo: \"B\" <sip:200@10.0.0.3>;tag=b\r\nCall-ID: c@d\r\nCSeq: 1 INVITE\r\n"
         "Contact: <sip:200@10.0.0.3:5070;transport=udp>\r\nServer: peer/1.0\r\nAllow: INVITE, ACK\r\n"
         "Content-Length: 0\r\n\r\n",
            true},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKy\r\nFrom: <sip:100@10.0.0.2>;tag=a\r\n"
         "To: <sip:200@10.0.0.3>;tag=b\r\nCall-ID: c\r\nCSeq: 2 BYE\r\nX-Custom: v\r\nContent-Length: 0\r\n\r\n",
            true},
        // Kinds the writer leaves to libosip2: a challenge, a body, a Content-Type alone.
        {"SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKz\r\nFrom: <sip:100@10.0.0.2>;tag=a\r\n"
         "To: <sip:100@10.0.0.2>;tag=b\r\nCall-ID: c\r\nCSeq: 3 REGISTER\r\n"
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: 0\r\n\r\n",
            false},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKw\r\nFrom: <sip:100@10.0.0.2>;tag=a\r\n"
         "To: <sip:200@10.0.0.3>;tag=b\r\nCall-ID: c\r\nCSeq: 4 INVITE\r\nContent-Type: application/sdp\r\n"
         "Content-Length: 4\r\n\r\nv=0\n",
            false},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKv\r\nFrom: <sip:100@10.0.0.2>;tag=a\r\n"
         "To: <sip:200@10.0.0.3>;tag=b\r\nCall-ID: c\r\nCSeq: 5 OPTIONS\r\nContent-Type: text/plain\r\n"
         "Content-Length: 0\r\n\r\n",
            false},
    };
    for (const auto& c : cases) {
        SipMessage* m = nullptr;
        ASSERT_TRUE(sip_decodeMessage(c.text, (Sdf_ty_u32bit)std::strlen(c.text), &m, &err)) << c.text;
        syncBodies(m);
        osip_message_t* o = osipOf(m);
        std::string direct;
        EXPECT_EQ(writeResponseText(o, direct), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(direct, osipText(o)) << c.text;
        }
        // What the kit's sender sends is libosip2's text in every case.
        EXPECT_EQ(encode(m), osipText(o)) << c.text;
        // A header added later goes where libosip2 writes it; one of a kind the writer does not serve
        // sends the message back to libosip2.
        osip_message_set_header(o, "Warning", "399 kx7 \"x\"");
        EXPECT_EQ(writeResponseText(o, direct), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(direct, osipText(o)) << c.text;
        }
        osip_message_set_accept(o, "application/sdp");
        EXPECT_FALSE(writeResponseText(o, direct));
        EXPECT_EQ(encode(m), osipText(o)) << c.text;
        sip_freeSipMessage(m);
    }
}

// A request is never written by the response writer.
TEST_F(ResponseText, RequestsAreLeftToOsip)
{
    SipMessage* m = nullptr;
    ASSERT_TRUE(sip_decodeMessage(kRequests[0], (Sdf_ty_u32bit)std::strlen(kRequests[0]), &m, &err));
    std::string direct;
    EXPECT_FALSE(writeResponseText(osipOf(m), direct));
    sip_freeSipMessage(m);
}

}  // namespace
