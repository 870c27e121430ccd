// Tests of call objects: key comparison, hash table, Digest, media matching, the receive
// pipeline with its callbacks, and the retransmission schedule on a virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "sipkit/call_internal.h"
#include "sipkit/kit_fixture.h"

namespace {

TEST(Digest, Rfc2617Example)
{
    char resp[33];
    Sdf_st_error e;
    ASSERT_TRUE(
        sdf_fn_uaComputeDigest("Mufasa", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
            nullptr, "GET", "/dir/index.html", "auth", "00000001", "0a4f113b", resp, &e));
    EXPECT_STREQ(resp, "6629fae49393a05397450978507c4ef1");
}

// Truth table of the key comparison: stored call (first message) against an incoming one.
TEST_F(Kit, KeyComparisonTable)
{
    struct Case {
        std::string stored, incoming;
        Sdf_ty_u8bit expect;
    } cases[] = {
        {request("INVITE", "z9hG4bKa", "L", "R", 1), request("BYE", "z9hG4bKb", "L", "R", 2), Sdf_en_sameCallLeg},
        {request("INVITE", "z9hG4bKa", "L", "R", 1), request("CANCEL", "z9hG4bKa", "", "R", 1), Sdf_en_partialMatch},
        {request("INVITE", "z9hG4bKa", "L", "R", 1), request("BYE", "z9hG4bKb", "L", "R2", 2), Sdf_en_differentLegs},
        {request("INVITE", "z9hG4bKa", "L", "R", 1), request("BYE", "z9hG4bKb", "L", "R", 2, "call-2"),
            Sdf_en_differentCalls},
        {response(200, "REGISTER", 1, "z9hG4bKr", "L", "", "reg"),
            response(200, "REGISTER", 2, "z9hG4bKs", "L", "T9", "reg"), Sdf_en_sameCallLeg},
        {response(180, "INVITE", 1, "z9hG4bKi", "L", "T1", "inv"),
            response(200, "INVITE", 1, "z9hG4bKi", "L", "T2", "inv"), Sdf_en_differentLegs},
    };
    for (const auto& c : cases) {
        Sdf_st_callObject* a = decode(c.stored);
        EXPECT_EQ(compareWith(a, c.incoming), c.expect) << c.incoming;
        sdf_ivk_uaFreeCallObject(&a);
    }
}

// The call object and its key keep the Call-ID as received, with or without a host part.
TEST_F(Kit, CallIdIsKeptAsReceived)
{
    for (const char* id : {"a84b4c76e66710@pc33.example.com", "f81d4fae-7dec-11d0-a765", "x@y"}) {
        Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKc", "", "F1", 1, id));
        ASSERT_NE(co->pCommonInfo->pCallid, nullptr) << id;
        EXPECT_STREQ(co->pCommonInfo->pCallid, id);
        ASSERT_NE(co->pCommonInfo->pKey->pCallId, nullptr) << id;
        EXPECT_STREQ(co->pCommonInfo->pKey->pCallId, id);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// The tags of a call-object key's From and To headers; a missing tag or header fails.
TEST_F(Kit, CallObjectKeyTags)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKt", "", "F1", 1));
    Sdf_st_callObjectKey* key = nullptr;
    ASSERT_TRUE(sdf_ivk_uaGetCallObjectKeyFromCallObject(co, &key, &err));
    Sdf_ty_s8bit* tag = nullptr;
    ASSERT_TRUE(sdf_ivk_uaGetFromTagFromCallObjectKey(key, &tag, &err));
    EXPECT_STREQ(tag, "F1");
    EXPECT_FALSE(sdf_ivk_uaGetToTagFromCallObjectKey(key, &tag, &err));  // no To tag yet
    EXPECT_EQ(tag, nullptr);
    sdf_ivk_uaFreeCallObjectKey(key);
    sdf_ivk_uaFreeCallObject(&co);
    co = decode(request("BYE", "z9hG4bKu", "T2", "F2", 2));
    ASSERT_TRUE(sdf_ivk_uaGetCallObjectKeyFromCallObject(co, &key, &err));
    ASSERT_TRUE(sdf_ivk_uaGetToTagFromCallObjectKey(key, &tag, &err));
    EXPECT_STREQ(tag, "T2");
    sdf_ivk_uaFreeCallObjectKey(key);
    sdf_ivk_uaFreeCallObject(&co);
    Sdf_st_callObjectKey* empty = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCallObjectKey(&empty, &err));
    EXPECT_FALSE(sdf_ivk_uaGetFromTagFromCallObjectKey(empty, &tag, &err));
    EXPECT_FALSE(sdf_ivk_uaGetToTagFromCallObjectKey(nullptr, &tag, &err));
    sdf_ivk_uaFreeCallObjectKey(empty);
}

// The calls a line session makes to place a call: the INVITE goes to the request URI and To
// that were set, the name records read back, and an abandoned transaction leaves nothing behind.
TEST_F(Kit, SessionPlacesAndAbandonsACall)
{
    Sdf_st_callObject* co = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&co, &err));
    ASSERT_TRUE(sdf_ivk_uaSetInitDataInCallObject(co, profile, &err));
    ASSERT_TRUE(sdf_ivk_uaStartTransaction(co, "INVITE", &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSetTo(co, "\"301\"", "301@192.0.2.10", 5062, "sip", &err)) << err.ErrMsg;
    SipAddrSpec* uri = nullptr;
    ASSERT_TRUE(sdf_fn_uaMakeAddrSpecFromConstituents(&uri, "301@192.0.2.10", 5062, "sip", &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaChangeRequestURI(co, uri, &err)) << err.ErrMsg;
    sip_freeSipAddrSpec(uri);
    ASSERT_TRUE(sdf_ivk_uaSetDestTransport(co, "192.0.2.10", 5062, "UDP", &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaMakeCall(co, &err)) << err.ErrMsg;
    Sdf_ty_s8bit* text = nullptr;
    Sdf_ty_u32bit length = 0;
    ASSERT_TRUE(sip_formMessage(co->pUacTransaction->pSipMsg, &text, &length, &err)) << err.ErrMsg;
    const std::string invite(text, length);
    sdf_memfree(text);
    EXPECT_EQ(invite.rfind("INVITE sip:301@192.0.2.10:5062 SIP/2.0\r\n", 0), 0u) << invite;
    EXPECT_NE(invite.find("\"301\" <sip:301@192.0.2.10:5062>"), std::string::npos) << invite;
    ASSERT_NE(co->pCommonInfo->pDestInfo, nullptr);
    EXPECT_STREQ(co->pCommonInfo->pDestInfo->pIp, "192.0.2.10");
    EXPECT_EQ(co->pCommonInfo->pDestInfo->dPort, 5062);

    Sdf_st_nameInfo* to = nullptr;
    ASSERT_TRUE(sdf_ivk_uaGetToInfoFromCallObject(co, &to, &err)) << err.ErrMsg;
    EXPECT_STREQ(to->pAddress, "301@192.0.2.10");
    EXPECT_EQ(to->dPort, 5062);
    Sdf_st_nameInfo* copy = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitNameInfo(&copy, &err));
    ASSERT_TRUE(sdf_ivk_uaCloneNameInfo(copy, to, &err));
    EXPECT_STREQ(copy->pAddress, "301@192.0.2.10");
    EXPECT_NE(copy->pAddress, to->pAddress);
    sdf_ivk_uaFreeNameInfo(copy);
    sdf_ivk_uaFreeNameInfo(to);
    Sdf_st_nameInfo* from = nullptr;
    ASSERT_TRUE(sdf_ivk_uaGetFromInfoFromCallObject(co, &from, &err)) << err.ErrMsg;
    EXPECT_NE(from->pAddress, nullptr);
    sdf_ivk_uaFreeNameInfo(from);

    ASSERT_TRUE(sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err)) << err.ErrMsg;
    EXPECT_EQ(co->pUacTransaction->pSipMsg, nullptr);
    ASSERT_TRUE(sdf_ivk_uaStartTransaction(co, "INVITE", &err)) << "the cleared transaction is free again";
    sdf_ivk_uaFreeCallObject(&co);

    Sdf_st_callObject* answer = decode(response(486, "INVITE", 1, "z9hG4bKq", "L", "T", "busy"));
    Sdf_ty_s8bit* status = nullptr;
    ASSERT_TRUE(sip_getStatusLineAsString(
        answer->pUacTransaction->pSipMsg ? answer->pUacTransaction->pSipMsg : answer->pUasTransaction->pSipMsg, &status,
        &err))
        << err.ErrMsg;
    EXPECT_STREQ(status, "SIP/2.0 486 X\r\n");
    sdf_memfree(status);
    sdf_ivk_uaFreeCallObject(&answer);
}

struct Key {
    const char* id;
};
Sdf_ty_u32bit hashKey(void* k) { return sdf_ivk_uaElfHash(static_cast<Key*>(k)->id); }
Sdf_ty_u8bit cmpKey(void* a, void* b)
{
    return std::strcmp(static_cast<Key*>(a)->id, static_cast<Key*>(b)->id) == 0 ? 0 : 1;
}
int g_freed = 0;
void freeElem(void*) { ++g_freed; }

TEST(KitHash, MaximumAndDeferredRemoval)
{
    Sdf_st_hash h;
    Sdf_st_error e;
    ASSERT_TRUE(sdf_ivk_uaHashInit(&h, hashKey, cmpKey, freeElem, nullptr, 509, 2, &e));
    Key a {"a"}, b {"b"}, c {"c"};
    int ea = 1, eb = 2, ec = 3;
    EXPECT_TRUE(sdf_ivk_uaHashAdd(&h, &ea, &a));
    EXPECT_FALSE(sdf_ivk_uaHashAdd(&h, &ea, &a));  // duplicate
    EXPECT_TRUE(sdf_ivk_uaHashAdd(&h, &eb, &b));
    EXPECT_FALSE(sdf_ivk_uaHashAdd(&h, &ec, &c));  // full
    g_freed = 0;
    EXPECT_EQ(sdf_ivk_uaHashFetch(&h, &a), &ea);
    EXPECT_TRUE(sdf_ivk_uaHashRemove(&h, &a));
    EXPECT_EQ(g_freed, 0);  // still fetched
    EXPECT_EQ(sdf_ivk_uaHashFetch(&h, &a), nullptr);
    EXPECT_TRUE(sdf_ivk_uaHashAdd(&h, &ec, &c));  // the count went down at removal
    sdf_ivk_uaHashRelease(&h, &a);
    EXPECT_EQ(g_freed, 1);
    sdf_ivk_uaHashFree(&h);
    EXPECT_EQ(g_freed, 3);
}

// Offer -> answer: the profile's session lines, one answer m-line per offered one, refused ones with port 0.
// The kit knows its own branches by their keyed hash: one made before thousands of others is still its
// own, and a change of any one character, of the length or of the cookie's case makes a stranger's.
TEST(KitBranch, OwnBranchesAreKnownWithoutATableAndNoAlteredOneIs)
{
    const std::string first = sipkit::newBranch();
    ASSERT_EQ(first.rfind("z9hG4bK", 0), 0u);
    std::string last;
    for (int i = 0; i < 5000; ++i)
        last = sipkit::newBranch();
    EXPECT_NE(first, last);
    EXPECT_TRUE(sipkit::isOwnBranch(first));
    EXPECT_TRUE(sipkit::isOwnBranch(last));
    for (size_t i = 0; i < first.size(); ++i) {
        std::string altered = first;
        altered[i] = altered[i] == '0' ? '1' : '0';
        EXPECT_FALSE(sipkit::isOwnBranch(altered)) << "character " << i;
    }
    std::string upper = first;
    upper[6] = 'k';
    const struct {
        const char* name;
        std::string branch;
    } strangers[] = {
        {"one short", first.substr(0, first.size() - 1)},
        {"one more", first + "0"},
        {"cookie's case", upper},
        {"empty", ""},
        {"cookie alone", "z9hG4bK"},
        {"a peer's", "z9hG4bKnotours"},
    };
    for (const auto& s : strangers)
        EXPECT_FALSE(sipkit::isOwnBranch(s.branch)) << s.name;
}

TEST_F(Kit, MediaMatchingTable)
{
    struct Case {
        std::string offerMedia;
        std::vector<std::string> matched;
        std::string answerMedia;  // "m=" lines of the answer joined by '|'
        Sdf_ty_errorCode error;
        std::string direction = "";  // direction attribute of the answer, "" when none
        std::vector<std::string> answerLines = {};  // lines the answer holds besides
    } cases[] = {
        {"m=audio 4000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n", {"8", "0", "101"},
            "m=audio 1962 RTP/AVP 8 0 101", Sdf_en_noUaError},
        {"m=audio 4000 RTP/SAVP 0\r\nm=audio 4002 RTP/AVP 18\r\n", {"18"},
            "m=audio 0 RTP/SAVP 0|m=audio 1962 RTP/AVP 18", Sdf_en_noUaError},
        {"m=video 4004 RTP/AVP 31\r\nm=audio 4000 RTP/AVP 0\r\n", {"0"}, "m=video 0 RTP/AVP 31|m=audio 1962 RTP/AVP 0",
            Sdf_en_noUaError},
        {"m=audio 4000 RTP/AVP 3\r\n", {}, "", Sdf_en_mediaMismatch},
        // Direction: the answer mirrors the media line's, else the session's.
        {"m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n", {"0"}, "m=audio 1962 RTP/AVP 0", Sdf_en_noUaError, "a=recvonly"},
        {"a=sendonly\r\nm=audio 4000 RTP/AVP 0\r\n", {"0"}, "m=audio 1962 RTP/AVP 0", Sdf_en_noUaError, "a=recvonly"},
        {"a=sendonly\r\nm=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n", {"0"}, "m=audio 1962 RTP/AVP 0", Sdf_en_noUaError,
            ""},
        {"m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", {"0"}, "m=audio 1962 RTP/AVP 0", Sdf_en_noUaError, "a=sendonly"},
        {"a=inactive\r\nm=audio 4000 RTP/AVP 0\r\n", {"0"}, "m=audio 1962 RTP/AVP 0", Sdf_en_noUaError, "a=inactive"},
        // Dynamic payloads match by encoding, case aside (RFC 3264 6.1): the answer keeps the offer's number
        // with the profile's rtpmap and fmtp.
        {"m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 telephone-event/8000\r\n", {"96"}, "m=audio 1962 RTP/AVP 96",
            Sdf_en_noUaError, "", {"a=rtpmap:96 telephone-event/8000\r\n", "a=fmtp:96 0-15\r\n"}},
        {"m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 pcmu/8000\r\n", {"97"}, "m=audio 1962 RTP/AVP 97", Sdf_en_noUaError,
            "", {"a=rtpmap:97 PCMU/8000\r\n"}},
        // Each offered line is answered from the profile's line of its kind, dynamic payloads by encoding.
        {"m=audio 4000 RTP/AVP 0 100\r\na=rtpmap:100 TELEPHONE-EVENT/8000\r\nm=audio 4002 RTP/AVP 8\r\n",
            {"0", "100", "8"}, "m=audio 1962 RTP/AVP 0 100|m=audio 1962 RTP/AVP 8", Sdf_en_noUaError, "",
            {"a=rtpmap:100 telephone-event/8000\r\n", "a=fmtp:100 0-15\r\n"}},
        // An rtpmap of payload 1010 says nothing of payload 101.
        {"m=audio 4000 RTP/AVP 101\r\na=rtpmap:1010 opus/48000\r\na=rtpmap:101 telephone-event/8000\r\n", {"101"},
            "m=audio 1962 RTP/AVP 101", Sdf_en_noUaError, "", {"a=rtpmap:101 telephone-event/8000\r\n"}},
        {"m=audio 4000 RTP/AVP 101\r\na=rtpmap:1010 telephone-event/8000\r\n", {}, "", Sdf_en_mediaMismatch},
        // A dynamic payload without rtpmap names no encoding.
        {"m=audio 4000 RTP/AVP 100\r\n", {}, "", Sdf_en_mediaMismatch},
    };
    for (const auto& c : cases) {
        std::string sdp = "v=0\r\no=p 1 1 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\n" + c.offerMedia;
        std::string text = request("INVITE", "z9hG4bKm", "", "R", 1, "media", "Content-Type: application/sdp\r\n");
        text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(sdp.size()));
        text += sdp;
        Sdf_st_callObject* co = decode(text);
        Sdf_ty_slist matched;
        sdf_listInit(&matched, sip_freeSdpMediaListElem, &err);
        SdpMessage* answer = nullptr;
        bool ok = sdf_ivk_uaMatchMedia(co, co->pUasTransaction->pSipMsg, &matched, &answer, &err);
        EXPECT_EQ(ok, c.error == Sdf_en_noUaError) << c.offerMedia;
        EXPECT_EQ(err.errCode, c.error);
        std::vector<std::string> formats;
        for (Sdf_ty_u32bit i = 0; i < matched.dSize; ++i) {
            char* f = nullptr;
            sdp_getFormatFromMedia(static_cast<SdpMedia*>(matched.ppElems[i]), &f, &err);
            formats.push_back(f);
        }
        EXPECT_EQ(formats, c.matched);
        if (answer) {
            char* t = nullptr;
            sdp_formSdpMessage(answer, &t, &err);
            std::string lines, s = t;
            for (size_t p = s.find("m="); p != std::string::npos; p = s.find("m=", p + 1)) {
                if (!lines.empty())
                    lines.append("|");
                lines.append(s.substr(p, s.find("\r\n", p) - p));
            }
            EXPECT_EQ(lines, c.answerMedia);
            // The session lines are the profile's own, whatever the offer's.
            const std::string profile = kProfileSdp;
            EXPECT_EQ(s.substr(0, s.find("m=")), profile.substr(0, profile.find("m="))) << c.offerMedia;
            std::string direction;
            for (const char* d : {"a=sendonly", "a=recvonly", "a=inactive", "a=sendrecv"})
                if (s.find(d) != std::string::npos)
                    direction += d;
            EXPECT_EQ(direction, c.direction) << c.offerMedia;
            for (const auto& line : c.answerLines)
                EXPECT_NE(s.find(line), std::string::npos) << c.offerMedia << " -> " << s;
            sdf_memfree(t);
            sip_freeSdpMessage(answer);
        }
        sdf_listDeleteAll(&matched, &err);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// The answer's session lines are the profile's, every kind of them (information, URI, e-mail, phone,
// multicast connection, bandwidths, times with repeats, zone adjustments, key, attributes).
TEST_F(Kit, MediaAnswerTakesEverySessionLineOfTheProfile)
{
    const std::string session = "v=0\r\no=kx 7 9 IN IP4 127.0.0.1\r\ns=korvan media\r\ni=desk phone\r\n"
                                "u=http://127.0.0.1/kx7\r\ne=admin@example.com\r\ne=ops@example.com\r\n"
                                "p=+1 555 0100\r\nc=IN IP4 224.2.1.1/127/3\r\nb=AS:64\r\nb=CT:128\r\n"
                                "t=3034423619 3042462419\r\nr=604800 3600 0 90000\r\nr=7d 1h 0 25h\r\nt=0 0\r\n"
                                "z=2882844526 -1h 2898848070 0\r\nk=prompt\r\na=tool:kx7\r\na=cat:phone\r\n";
    const std::string rich = session + "m=audio 1962 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    Sdf_st_initData* own = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitInitData(&own, &err));
    SipMsgBody* body = nullptr;
    ASSERT_TRUE(
        sdf_ivk_uaCreateMessageBodyFromBuffer(&body, "application/sdp", rich.c_str(), (Sdf_ty_u32bit)rich.size(), &err))
        << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaAddDefaultMsgBody(own, body, &err));
    sip_freeSipMsgBody(body);
    const std::string offer = "v=0\r\no=p 1 1 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\n"
                              "m=audio 4000 RTP/AVP 0\r\n";
    std::string text = request("INVITE", "z9hG4bKr", "", "R", 1, "rich", "Content-Type: application/sdp\r\n");
    text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(offer.size()));
    text += offer;
    Sdf_st_callObject* co = decode(text);
    ASSERT_TRUE(sdf_ivk_uaSetInitDataInCallObject(co, own, &err));
    Sdf_ty_slist matched;
    sdf_listInit(&matched, sip_freeSdpMediaListElem, &err);
    SdpMessage* answer = nullptr;
    ASSERT_TRUE(sdf_ivk_uaMatchMedia(co, co->pUasTransaction->pSipMsg, &matched, &answer, &err)) << err.ErrMsg;
    char* t = nullptr;
    ASSERT_TRUE(sdp_formSdpMessage(answer, &t, &err));
    const std::string s = t;
    EXPECT_EQ(s.substr(0, s.find("m=")), session);
    EXPECT_EQ(s.substr(s.find("m=")), "m=audio 1962 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
    sdf_memfree(t);
    sip_freeSdpMessage(answer);
    sdf_listDeleteAll(&matched, &err);
    sdf_ivk_uaFreeCallObject(&co);
    sdf_ivk_uaFreeInitData(own);
}

// An incoming call: INVITE -> 180, 200 (resent until the ACK), a retransmitted INVITE gets the
// last response again, BYE -> 200; callbacks in order, no object left behind.
TEST_F(Kit, IncomingCallScenario)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKinv", "", "R", 1));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 180, "INVITE"));
    std::string ringing = fake::lastSent();
    EXPECT_NE(ringing.find("SIP/2.0 180"), std::string::npos);
    EXPECT_NE(ringing.find(";tag="), std::string::npos);
    ASSERT_TRUE(respond(co, 200, "INVITE", true)) << err.ErrMsg;
    std::string ok = fake::lastSent();
    EXPECT_NE(ok.find("m=audio 1962"), std::string::npos);
    EXPECT_NE(ok.find("Contact:"), std::string::npos);
    size_t before = sentCount();
    fake::advance(500);
    EXPECT_EQ(sentCount(), before + 1);  // 200 resent after T1
    // A retransmitted INVITE is answered with the last response and discarded.
    Sdf_st_callObject* dup = decode(request("INVITE", "z9hG4bKinv", "", "R", 1), Sdf_en_discarded);
    EXPECT_EQ(sentCount(), before + 2);
    sdf_ivk_uaFreeCallObject(&dup);
    std::string toTag = ok.substr(ok.find(";tag=", ok.find("\r\nTo:")) + 5);
    toTag = toTag.substr(0, toTag.find_first_of(";\r"));
    Sdf_st_callObject* ack = decode(request("ACK", "z9hG4bKack", toTag, "R", 1));
    Sdf_ty_u8bit r = 0;
    ASSERT_TRUE(sdf_ivk_uaCompareCallObjectKeys(co, ack, nullptr, &r, &err));
    EXPECT_EQ(r, Sdf_en_sameCallLeg);
    EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, ack, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    sdf_ivk_uaFreeCallObject(&ack);
    before = sentCount();
    fake::advance(40000);
    EXPECT_EQ(sentCount(), before);  // the ACK stopped the retransmissions
    EXPECT_EQ(co->pCallInfo->dState, Sdf_en_callEstablished);
    Sdf_st_callObject* bye = decode(request("BYE", "z9hG4bKbye", toTag, "R", 2));
    EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, bye, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 200, "BYE"));
    EXPECT_NE(fake::lastSent().find("CSeq: 2 BYE"), std::string::npos);
    sdf_ivk_uaFreeCallObject(&bye);
    std::vector<std::string> expect {
        "sdf_cbk_uaNewCallReceived", "sdf_cbk_uaCallAcknowledged", "sdf_cbk_uaCallTerminateRequest"};
    EXPECT_EQ(fake::app().callbacks, expect);
    EXPECT_EQ(co->dRefCount, 1u);
    sdf_ivk_uaFreeCallObject(&co);
}

// A response formed on the server transaction lets the message it replaces go only once it has been sent; one
// formed and never sent lets it go at the next, and clearing the transaction lets go of what is held.
TEST_F(Kit, ReplacedResponseIsReleasedOnceTheNextIsSent)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKrel", "", "R", 1));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    Sdf_st_transaction* t = co->pUasTransaction;
    ASSERT_TRUE(respond(co, 100, "INVITE"));
    SipMessage* trying = t->pSipMsg;
    sip_addRefSipMessage(trying);  // held here to watch its references
    EXPECT_EQ(trying->pImpl->refs.load(), 2);
    ASSERT_TRUE(sdf_ivk_uaFormResponse(180, "INVITE", co, &err)) << err.ErrMsg;
    EXPECT_EQ(trying->pImpl->refs.load(), 2);  // formed, not yet sent: the 100 is still held
    const size_t before = sentCount();
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, t->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    EXPECT_EQ(sentCount(), before + 1);
    EXPECT_NE(fake::lastSent().find("SIP/2.0 180 Ringing"), std::string::npos);
    EXPECT_EQ(trying->pImpl->refs.load(), 1);  // the 180 went out: the 100 is let go
    // Formed twice without a send: the first one is let go when the second is formed.
    ASSERT_TRUE(sdf_ivk_uaFormResponse(183, "INVITE", co, &err)) << err.ErrMsg;
    SipMessage* progress = t->pSipMsg;
    sip_addRefSipMessage(progress);
    ASSERT_TRUE(sdf_ivk_uaFormResponse(486, "INVITE", co, &err)) << err.ErrMsg;
    EXPECT_EQ(progress->pImpl->refs.load(), 2);  // replaced, held until the 486 is sent
    SipMessage* busy = t->pSipMsg;
    sip_addRefSipMessage(busy);
    ASSERT_TRUE(sdf_ivk_uaFormResponse(603, "INVITE", co, &err)) << err.ErrMsg;
    EXPECT_EQ(progress->pImpl->refs.load(), 1);  // let go at the next forming
    EXPECT_EQ(busy->pImpl->refs.load(), 2);
    ASSERT_TRUE(sdf_ivk_uaClearTransaction(co, Sdf_en_uasTransaction, &err)) << err.ErrMsg;
    EXPECT_EQ(busy->pImpl->refs.load(), 1);  // the transaction held nothing more
    for (SipMessage* m : {trying, progress, busy})
        sip_freeSipMessage(m);
    sdf_ivk_uaFreeCallObject(&co);
}

// Requests the profile does not allow get a prepared 405; unsupported extensions a 420.
TEST_F(Kit, RefusalsArePreparedNotSent)
{
    Sdf_st_callObject* co = decode(request("SUBSCRIBE", "z9hG4bKs", "", "R", 1));
    EXPECT_FALSE(sdf_ivk_uaHandleCall(&co, nullptr, &err));
    EXPECT_EQ(err.errCode, Sdf_en_methodNotAllowed);
    Sdf_ty_u16bit code = 0;
    ASSERT_TRUE(sdf_ivk_uaGetRespCodeFromSipMessage(co->pUasTransaction->pSipMsg, &code, &err));
    EXPECT_EQ(code, 405);
    EXPECT_EQ(sentCount(), 0u);
    sdf_ivk_uaFreeCallObject(&co);
    co = decode(request("INVITE", "z9hG4bKr", "", "R", 1, "call-r", "Require: 100rel\r\n"));
    EXPECT_FALSE(sdf_ivk_uaHandleCall(&co, nullptr, &err));
    EXPECT_EQ(err.errCode, Sdf_en_extensionNotSupported);
    sdf_ivk_uaFreeCallObject(&co);
    std::string bad = request("INVITE", "z9hG4bKd", "", "R", 1, "call-d");
    bad.replace(bad.find("CSeq: 1 INVITE"), 14, "CSeq: 1 BYE");
    Sdf_st_callObject* co2 = decode(bad);
    EXPECT_FALSE(sdf_ivk_uaHandleCall(&co2, nullptr, &err));
    EXPECT_EQ(err.errCode, Sdf_en_invalidCSeq);
    sdf_ivk_uaFreeCallObject(&co2);
}

// Require lines, each option tag on its own or in a list across lines: the 420 names every tag but
// "replaces" (in any case), in order, and a request that needs none of them is admitted.
TEST_F(Kit, RequireNamesEachUnsupportedTagInTheRefusal)
{
    struct Case {
        const char* lines;
        const char* unsupported;  // null: admitted
    } cases[] = {
        {"Require: replaces\r\n", nullptr},
        {"Require: REPLACES\r\n", nullptr},
        {"Require: replaces, \r\n", nullptr},
        {"Require: 100rel\r\n", "100rel"},
        {"Require: 100rel , replaces,timer\r\n", "100rel, timer"},
        {"Require: foo\r\nRequire: replaces, bar\r\n", "foo, bar"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string id = "call-q" + std::to_string(++n);
        Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKq" + std::to_string(n), "", "Q", 1, id, c.lines));
        ASSERT_NE(co, nullptr);
        const bool admitted = sdf_ivk_uaHandleCall(&co, nullptr, &err);
        EXPECT_EQ(admitted, c.unsupported == nullptr) << err.ErrMsg;
        if (c.unsupported != nullptr) {
            EXPECT_EQ(err.errCode, Sdf_en_extensionNotSupported);
            Sdf_ty_u16bit code = 0;
            ASSERT_TRUE(sdf_ivk_uaGetRespCodeFromSipMessage(co->pUasTransaction->pSipMsg, &code, &err));
            EXPECT_EQ(code, 420);
            SipHeader* h = nullptr;
            ASSERT_TRUE(sip_getHeader(co->pUasTransaction->pSipMsg, SipHdrTypeUnsupported, &h, &err));
            char* v = nullptr;
            ASSERT_TRUE(sip_getHeaderValueAsString(h, &v, &err));
            EXPECT_STREQ(v, c.unsupported);
            std::free(v);
            sip_freeSipHeader(h);
        }
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// A profile's Allow may list several methods in one header: each item counts, blanks around it and
// its case aside; a method in none of the profile's Allow headers is refused with 405.
TEST_F(Kit, AllowListsOfTheProfileAdmitEachMethodTheyName)
{
    Sdf_st_initData* listed = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitInitData(&listed, &err));
    ASSERT_TRUE(sdf_ivk_uaAddDefaultHeader(listed, "Allow", "INVITE, BYE ,options", 1, &err));
    ASSERT_TRUE(sdf_ivk_uaAddDefaultHeader(listed, "Allow", "NOTIFY", 1, &err));
    struct Case {
        const char* method;
        bool admitted;
    } cases[] = {{"INVITE", true}, {"OPTIONS", true}, {"NOTIFY", true}, {"SUBSCRIBE", false}, {"INFO", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string id = "call-a" + std::to_string(++n);
        Sdf_st_callObject* co = decode(request(c.method, "z9hG4bKa" + std::to_string(n), "", "A", 1, id));
        ASSERT_NE(co, nullptr);
        ASSERT_TRUE(sdf_ivk_uaSetInitDataInCallObject(co, listed, &err));
        EXPECT_EQ(sdf_ivk_uaHandleCall(&co, nullptr, &err) == Sdf_co_success, c.admitted) << err.ErrMsg;
        if (!c.admitted) {
            EXPECT_EQ(err.errCode, Sdf_en_methodNotAllowed);
        }
        sdf_ivk_uaFreeCallObject(&co);
    }
    sdf_ivk_uaFreeInitData(listed);
}

// An outgoing call: INVITE with a random local tag, 180, 200, ACK to the remote target; a
// retransmitted 200 is acknowledged again.
TEST_F(Kit, OutgoingCallScenario)
{
    Sdf_st_callObject* co = formRequest("INVITE");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, co->pUacTransaction, &err));
    ASSERT_TRUE(sdf_ivk_uaSetAllMsgBody(co->pUacTransaction, &err));
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaEndTransaction(co, "INVITE", &err));
    std::string invite = fake::lastSent();
    EXPECT_EQ(fake::app().sent.back().port, 5070u);
    EXPECT_NE(invite.find("Max-Forwards: 70"), std::string::npos);
    EXPECT_NE(invite.find("branch=z9hG4bK"), std::string::npos);
    EXPECT_NE(invite.find("Allow: INVITE, BYE"), std::string::npos);
    std::string fromTag = invite.substr(invite.find(";tag=", invite.find("\r\nFrom:")) + 5);
    fromTag = fromTag.substr(0, fromTag.find_first_of(";\r"));
    EXPECT_GE(fromTag.size(), 10u);
    std::string branch = invite.substr(invite.find("branch=") + 7);
    branch = branch.substr(0, branch.find_first_of(";\r"));
    std::string callId = invite.substr(invite.find("Call-ID: ") + 9);
    callId = callId.substr(0, callId.find("\r"));
    for (int code : {180, 200}) {
        Sdf_st_callObject* r = decode(response(code, "INVITE", 1, branch, fromTag, "peer", callId));
        EXPECT_EQ(sdf_ivk_uaValidateUri(r, profile, nullptr, &err), 0u);
        EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&r);
    }
    ASSERT_TRUE(sdf_ivk_uaFormRequest("ACK", co, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    std::string ackText = fake::lastSent();
    EXPECT_EQ(ackText.rfind("ACK sip:200@127.0.0.1:5070 SIP/2.0", 0), 0u) << ackText;
    EXPECT_NE(ackText.find("tag=peer"), std::string::npos);
    size_t before = sentCount();
    Sdf_st_callObject* again = decode(response(200, "INVITE", 1, branch, fromTag, "peer", callId));
    EXPECT_EQ(sdf_ivk_uaUpdateCallDetails(&co, again, nullptr, &err), Sdf_en_updateRetransmission);
    EXPECT_EQ(sentCount(), before + 1);  // re-ACK
    sdf_ivk_uaFreeCallObject(&again);
    std::vector<std::string> expect {"sdf_cbk_uaInProgress", "sdf_cbk_uaCallAccepted"};
    EXPECT_EQ(fake::app().callbacks, expect);
    // A response whose Via branch is not ours is discarded by validation.
    Sdf_st_callObject* stray = decode(response(200, "INVITE", 1, "z9hG4bKnotours", fromTag, "peer", callId));
    EXPECT_EQ(sdf_ivk_uaValidateUri(stray, profile, nullptr, &err), 2u);
    sdf_ivk_uaFreeCallObject(&stray);
    // Each re-INVITE from the kept SDP (hold, new media) is one origin version above the last.
    const std::string kept =
        "v=0\r\no=u 1 4294967294 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 1962 RTP/AVP 0\r\n";
    SdpMessage* session = nullptr;
    ASSERT_TRUE(sdp_parseSdpMessage(kept.c_str(), (Sdf_ty_u32bit)kept.size(), &session, &err));
    ASSERT_TRUE(sdf_ivk_uaStoreSdpBodyAsSessionSdp(co, session, &err));
    sip_freeSdpMessage(session);
    Sdf_ty_slist media;
    sdf_listInit(&media, nullptr, &err);
    for (const char* version : {"4294967295", "0", "1"}) {
        ASSERT_TRUE(sdf_ivk_uaStartTransaction(co, "INVITE", &err)) << err.ErrMsg;
        ASSERT_TRUE(std::string(version) == "0" ? sdf_ivk_uaReinvite(co, &media, &err) : sdf_ivk_uaMuteCall(co, &err))
            << err.ErrMsg;
        Sdf_ty_s8bit* text = nullptr;
        ASSERT_TRUE(sip_formMessage(co->pUacTransaction->pSipMsg, &text, nullptr, &err));
        EXPECT_NE(std::string(text).find(std::string("o=u 1 ") + version + " IN"), std::string::npos) << text;
        sdf_memfree(text);
        ASSERT_TRUE(sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err));
    }
    sdf_ivk_uaFreeCallObject(&co);
}

// RFC 3261 timers on the virtual clock: INVITE (5 retransmissions) and non-INVITE (9); the time-out
// names its request.
TEST_F(Kit, RetransmissionScheduleAndTimeout)
{
    struct Case {
        const char* method;
        std::vector<uint64_t> sends;
    } cases[] = {{"INVITE", {0, 500, 1500, 3500, 7500, 15500}},
        {"OPTIONS", {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500}}};
    size_t timeouts = 0;
    for (const auto& c : cases) {
        fake::app().sent.clear();
        fake::app().now = 0;
        Sdf_st_callObject* co = formRequest(c.method);
        ASSERT_NE(co, nullptr);
        ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
        fake::advance(31499);
        std::vector<uint64_t> at;
        for (auto& s : fake::app().sent)
            at.push_back(s.at);
        EXPECT_EQ(at, c.sends) << c.method;
        EXPECT_EQ(fake::app().timeouts.size(), timeouts);
        fake::advance(1);
        ASSERT_TRUE(fake::waitTimeouts(++timeouts)) << c.method;
        // The report names the request that timed out.
        EXPECT_STREQ(fake::app().timeouts.back()->dTimedOutMethod, c.method);
        EXPECT_TRUE(fake::app().timeouts.back()->dTimedOutRequest);
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// Two threads that send on one call at once (the unregistration at shutdown beside the dispatch
// thread) each replace the transaction's retransmission timer: none is lost or freed twice, and the
// last one set is the one that runs (the sanitizer build reports any buffer or key left behind).
TEST_F(Kit, RetransmissionTimerReplacedFromTwoThreadsAtOnce)
{
    Sdf_st_callObject* co = sendRegister();
    ASSERT_NE(co, nullptr);
    Sdf_st_transaction* t = co->pUacTransaction;
    SipTranspAddr dest {};
    std::strcpy(dest.dIpv4, "127.0.0.1");
    dest.dPort = 5060;
    auto churn = [&](bool stopToo) {
        for (int i = 0; i < 2000; ++i) {
            sipkit::startRetransmissionAfter(co, t, "REGISTER again", dest, 1000);
            if (stopToo && i % 3 == 0)
                sipkit::stopRetransmission(t);
        }
    };
    std::thread other(churn, true);
    churn(false);
    other.join();
    sipkit::startRetransmissionAfter(co, t, "REGISTER last", dest, 1000);
    EXPECT_TRUE(sipkit::retryWaiting(t));
    fake::app().sent.clear();
    fake::advance(1000);
    ASSERT_EQ(fake::app().sent.size(), 1u);
    EXPECT_EQ(fake::app().sent[0].text, "REGISTER last");
    sipkit::stopRetransmission(t);
    EXPECT_FALSE(sipkit::retryWaiting(t));
    sdf_ivk_uaFreeCallObject(&co);
}

// A 401 is answered once with Digest credentials; a second 401 for the same nonce is not.
TEST_F(Kit, DigestRetryIsBounded)
{
    Sdf_st_callObject* co = sendRegister();
    ASSERT_NE(co, nullptr);
    std::string reg = fake::lastSent();
    auto field = [](const std::string& t, const std::string& k, const std::string& stop) {
        std::string v = t.substr(t.find(k) + k.size());
        return v.substr(0, v.find_first_of(stop));
    };
    std::string branch = field(reg, "branch=", ";\r"), tag = field(reg, ";tag=", ";\r"),
                cid = field(reg, "Call-ID: ", "\r");
    std::string chal =
        "WWW-Authenticate: Digest realm=\"kx\", nonce=\"n1\", qop=\"auth\", opaque=\"op\", algorithm=MD5\r\n";
    for (int round = 0; round < 2; ++round) {
        Sdf_st_callObject* r = decode(response(401, "REGISTER", round + 1, branch, tag, "", cid, chal));
        ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&r);
        Sdf_ty_u32bit challenges = 0;
        bool formed = formAuthorized(co, "100", "secret", &challenges);
        Sdf_ty_errorCode code = err.errCode;
        ASSERT_EQ(challenges, 1u);
        if (round == 1) {
            EXPECT_FALSE(formed);
            EXPECT_EQ(code, Sdf_en_authError);
            break;
        }
        ASSERT_TRUE(formed) << err.ErrMsg;
        ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
        std::string authed = fake::lastSent();
        EXPECT_NE(authed.find("CSeq: 2 REGISTER"), std::string::npos);
        EXPECT_NE(authed.find("Authorization: Digest username=\"100\""), std::string::npos);
        EXPECT_NE(authed.find("opaque=\"op\""), std::string::npos);
        EXPECT_NE(authed.find("qop=auth"), std::string::npos);
        EXPECT_EQ(authed.find("secret"), std::string::npos);
        EXPECT_EQ(field(authed, "Call-ID: ", "\r"), cid);
        branch = field(authed, "branch=", ";\r");
    }
    sdf_ivk_uaFreeCallObject(&co);
}

// After credentials were refused, only a stale nonce the request did not answer yet earns another
// authorised send, and only a few in a row; a request without credentials starts counting again.
TEST_F(Kit, StaleRetriesAreBounded)
{
    auto field = [](const std::string& t, const std::string& k, const std::string& stop) {
        std::string v = t.substr(t.find(k) + k.size());
        return v.substr(0, v.find_first_of(stop));
    };
    const struct {
        const char* name;
        std::vector<std::pair<std::string, bool>> challenges;  // nonce, stale; the last is refused
    } rows[] = {
        {"stale with the nonce answered", {{"n1", false}, {"n1", true}}},
        {"stale, then stale with the nonce answered", {{"n1", false}, {"n2", true}, {"n2", true}}},
        {"fresh stale nonces", {{"a1", false}, {"a2", true}, {"a3", true}, {"a4", true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sdf_st_callObject* co = sendRegister();
        ASSERT_NE(co, nullptr);
        std::string sent = fake::lastSent();
        const std::string tag = field(sent, ";tag=", ";\r"), cid = field(sent, "Call-ID: ", "\r");
        for (size_t i = 0; i < row.challenges.size(); ++i) {
            const auto& [nonce, stale] = row.challenges[i];
            const std::string chal = "WWW-Authenticate: Digest realm=\"kx\", nonce=\"" + nonce + "\"" +
                (stale ? ", stale=true" : "") + "\r\n";
            Sdf_st_callObject* r = decode(
                response(401, "REGISTER", static_cast<int>(i) + 1, field(sent, "branch=", ";\r"), tag, "", cid, chal));
            ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
            sdf_ivk_uaFreeCallObject(&r);
            const bool formed = formAuthorized(co, "100", "secret");
            ASSERT_EQ(formed, i + 1 < row.challenges.size()) << nonce;
            if (!formed) {
                EXPECT_EQ(err.errCode, Sdf_en_authError);
                break;
            }
            ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
            sent = fake::lastSent();
            EXPECT_NE(sent.find("nonce=\"" + nonce + "\""), std::string::npos) << sent;
        }
        if (std::string(row.name) != "fresh stale nonces") {
            sdf_ivk_uaFreeCallObject(&co);
            continue;
        }
        // The bound spent, a new request on the same call object (a refresh) counts afresh: its
        // challenge and the same number of stale ones are answered again, and the bound holds again.
        Sdf_st_error e;
        sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &e);
        ASSERT_TRUE(sdf_ivk_uaStartTransaction(co, "REGISTER", &err) &&
            sdf_ivk_uaMakeRegister(co, "3600", nullptr, &err) &&
            sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err))
            << err.ErrMsg;
        sent = fake::lastSent();
        int cseq = std::stoi(field(sent, "CSeq: ", " "));
        for (const char* nonce : {"b1", "b2", "b3", "b4"}) {
            const std::string chal = "WWW-Authenticate: Digest realm=\"kx\", nonce=\"" + std::string(nonce) + "\"" +
                (nonce[1] != '1' ? ", stale=true" : "") + "\r\n";
            Sdf_st_callObject* r =
                decode(response(401, "REGISTER", cseq, field(sent, "branch=", ";\r"), tag, "", cid, chal));
            ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
            sdf_ivk_uaFreeCallObject(&r);
            const bool formed = formAuthorized(co, "100", "secret");
            ASSERT_EQ(formed, nonce[1] != '4') << nonce << ": " << err.ErrMsg;
            if (!formed)
                break;
            ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
            sent = fake::lastSent();
            cseq = std::stoi(field(sent, "CSeq: ", " "));
        }
        sdf_ivk_uaFreeCallObject(&co);
    }
}

}  // namespace

namespace {

// CANCEL of a ringing INVITE: it joins the INVITE's dialog (same key, so the 200 carries the
// INVITE's To tag); CANCEL of an OPTIONS is answered by the kit itself.
TEST_F(Kit, CancelScenarios)
{
    Sdf_st_callObject* inv = decode(request("INVITE", "z9hG4bKcx", "", "R", 1, "call-cx"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&inv, nullptr, &err));
    ASSERT_TRUE(respond(inv, 180, "INVITE"));
    Sdf_st_callObject* cancel = decode(request("CANCEL", "z9hG4bKcx", "", "R", 1, "call-cx"));
    Sdf_ty_u8bit r = 0;
    ASSERT_TRUE(sdf_ivk_uaCompareCallObjectKeys(inv, cancel, nullptr, &r, &err));
    EXPECT_EQ(r, Sdf_en_partialMatch);  // the decoder does not take it for the INVITE's call
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&cancel, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaCompareCallObjectKeys(inv, cancel, nullptr, &r, &err));
    EXPECT_EQ(r, Sdf_en_sameCallLeg);  // now the table finds the INVITE's call by the CANCEL's key
    ASSERT_TRUE(respond(cancel, 200, "CANCEL"));
    std::string tag = fake::app().sent[0].text.substr(
        fake::app().sent[0].text.find(";tag=", fake::app().sent[0].text.find("\r\nTo:")));
    tag = tag.substr(0, tag.find_first_of("\r"));
    EXPECT_NE(fake::lastSent().find(tag), std::string::npos);
    sdf_ivk_uaFreeCallObject(&cancel);
    sdf_ivk_uaFreeCallObject(&inv);

    Sdf_st_callObject* opt = decode(request("OPTIONS", "z9hG4bKo", "", "R", 1, "call-o"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&opt, nullptr, &err));
    size_t before = sentCount();
    Sdf_st_callObject* c2 = decode(request("CANCEL", "z9hG4bKo", "", "R", 1, "call-o"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&c2, nullptr, &err)) << err.ErrMsg;
    EXPECT_EQ(sentCount(), before + 1);
    EXPECT_NE(fake::lastSent().find("SIP/2.0 200"), std::string::npos);
    sdf_ivk_uaFreeCallObject(&c2);
    sdf_ivk_uaFreeCallObject(&opt);
    std::vector<std::string> expect {"sdf_cbk_uaNewCallReceived", "sdf_cbk_uaCancelReceived",
        "sdf_cbk_uaTransactionReceived", "sdf_cbk_uaTransactionCancel"};
    EXPECT_EQ(fake::app().callbacks, expect);
}

// A received INVITE's call keeps its leg after the phone tags it: the later ACKs and CANCELs match
// it by Call-ID (byte for byte) and both tags (whatever the case of the parameter name), and the
// phone's tag never shows in the received INVITE, which still answers its retransmission.
TEST_F(Kit, ReceivedInviteKeyMatchesItsLegOnly)
{
    Sdf_st_callObject* inv = decode(request("INVITE", "z9hG4bKk1", "", "R", 1, "call-k"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&inv, nullptr, &err));
    ASSERT_TRUE(respond(inv, 180, "INVITE"));
    const std::string ringing = fake::lastSent();
    std::string mine = ringing.substr(ringing.find(";tag=", ringing.find("\r\nTo:")) + 5);
    mine = mine.substr(0, mine.find_first_of(";\r"));
    ASSERT_FALSE(mine.empty());
    SipHeader* to = nullptr;
    ASSERT_TRUE(sip_getHeader(inv->pUasTransaction->pImpl->request, SipHdrTypeTo, &to, &err));
    Sdf_ty_u32bit tags = 9;
    ASSERT_TRUE(sip_getTagCountFromHdr(to, &tags, &err));
    EXPECT_EQ(tags, 0u);
    sip_freeSipHeader(to);
    const size_t before = sentCount();
    Sdf_st_callObject* dup = decode(request("INVITE", "z9hG4bKk1", "", "R", 1, "call-k"), Sdf_en_discarded);
    EXPECT_EQ(sentCount(), before + 1);
    EXPECT_NE(fake::lastSent().find(";tag=" + mine), std::string::npos);
    sdf_ivk_uaFreeCallObject(&dup);
    auto upperTags = [](std::string text) {
        for (size_t at = text.find(";tag="); at != std::string::npos; at = text.find(";tag=", at))
            text.replace(at, 5, ";TAG=");
        return text;
    };
    struct Case {
        std::string incoming;
        Sdf_ty_u8bit expect;
    } cases[] = {
        {request("ACK", "z9hG4bKk2", mine, "R", 1, "call-k"), Sdf_en_sameCallLeg},
        {upperTags(request("ACK", "z9hG4bKk2", mine, "R", 1, "call-k")), Sdf_en_sameCallLeg},
        {request("ACK", "z9hG4bKk2", mine + "x", "R", 1, "call-k"), Sdf_en_differentLegs},
        {request("ACK", "z9hG4bKk2", mine, "R2", 1, "call-k"), Sdf_en_differentLegs},
        {request("ACK", "z9hG4bKk2", mine, "r", 1, "call-k"), Sdf_en_differentLegs},
        {request("ACK", "z9hG4bKk2", mine, "R", 1, "CALL-K"), Sdf_en_differentCalls},
        {request("ACK", "z9hG4bKk2", mine, "R", 1, "call-k2"), Sdf_en_differentCalls},
        {request("CANCEL", "z9hG4bKk1", "", "R", 1, "call-k"), Sdf_en_partialMatch},
        {request("CANCEL", "z9hG4bKk1", "", "R", 1, "call-k@host"), Sdf_en_differentCalls},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareWith(inv, c.incoming), c.expect) << c.incoming;
    sdf_ivk_uaFreeCallObject(&inv);
}

// Decoding failures: non-SIP From (2023) and a malformed request whose essential headers are
// recovered so that a 400 can be formed. (A top Via of another transport is no failure.)
TEST_F(Kit, DecodeFailuresKeepWhatCanBeAnswered)
{
    struct Case {
        std::string text;
        Sdf_ty_errorCode code;
    } cases[] = {
        {[] {
             std::string t = request("MESSAGE", "z9hG4bK1", "", "R", 1);
             t.replace(t.find("From: <sip:200@127.0.0.1:5070>"), 31, "From: <tel:+123>");
             return t;
         }(),
            Sdf_en_nonSipUrlError},
        {[] {
             std::string t = request("OPTIONS", "z9hG4bK3", "", "R", 1);
             t.replace(t.find("Max-Forwards: 70"), 16, "Max-Forwards 70");
             return t;
         }(),
            Sdf_en_parserError},
    };
    for (const auto& c : cases) {
        Sdf_st_callObject* co = decode(c.text, Sdf_en_invalid);
        EXPECT_EQ(decodeErr, c.code) << c.text;
        EXPECT_NE(co->pUasTransaction->pSipMsg, nullptr) << c.text;
        if (co->pUasTransaction->pSipMsg == nullptr) {
            sdf_ivk_uaFreeCallObject(&co);
            continue;
        }
        ASSERT_TRUE(sdf_ivk_uaRejectRequest(co, profile, 400, &err)) << err.ErrMsg;
        ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
        EXPECT_NE(fake::lastSent().find("SIP/2.0 400"), std::string::npos);
        sdf_ivk_uaFreeCallObject(&co);
    }
    Sdf_st_callObject* co = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&co, &err));
    EXPECT_EQ(sdf_ivk_uaDecodeMessage(co, "garbage", 7, 0x20, nullptr, &err), Sdf_en_invalid);
    EXPECT_EQ(co->pUasTransaction->pSipMsg, nullptr);
    sdf_ivk_uaFreeCallObject(&co);
}

std::vector<std::string> g_trace;
void traceSink(Sdf_ty_u32bit, const Sdf_ty_s8bit* line) { g_trace.push_back(line); }

std::vector<Sdf_ty_u32bit> g_asked;
bool refuseTrace(Sdf_ty_u32bit level)
{
    g_asked.push_back(level);
    return false;
}

// A filter that refuses a level keeps its lines from the handler (the send is traced at level 5);
// a level above the trace level is not even asked about.
TEST_F(Kit, TraceFilterKeepsRefusedLevelsFromTheHandler)
{
    auto send = [&] {
        Sdf_st_callObject* co = formRequest("OPTIONS");
        ASSERT_NE(co, nullptr);
        EXPECT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&co);
    };
    g_trace.clear();
    g_asked.clear();
    sdf_ivk_uaSetTraceHandler(traceSink);
    sdf_ivk_uaSetTraceFilter(refuseTrace);
    sdf_ivk_uaSetTraceLevel(7, &err);
    send();
    EXPECT_TRUE(g_trace.empty());
    EXPECT_NE(std::find(g_asked.begin(), g_asked.end(), 5u), g_asked.end());
    g_asked.clear();
    sdf_ivk_uaSetTraceLevel(4, &err);
    send();
    EXPECT_EQ(std::find(g_asked.begin(), g_asked.end(), 5u), g_asked.end());
    sdf_ivk_uaSetTraceFilter(nullptr);
    sdf_ivk_uaSetTraceLevel(7, &err);
    send();
    sdf_ivk_uaSetTraceHandler(nullptr);
    EXPECT_FALSE(g_trace.empty());
}

// Trace lines never carry credentials; NOTIFY gets its Subscription-State.
TEST_F(Kit, TraceRedactsCredentialsAndNotifyHasSubscriptionState)
{
    g_trace.clear();
    sdf_ivk_uaSetTraceHandler(traceSink);
    sdf_ivk_uaSetTraceLevel(7, &err);
    Sdf_st_callObject* co = formRequest("NOTIFY");
    ASSERT_NE(co, nullptr);
    SipMessage* m = co->pUacTransaction->pSipMsg;
    ASSERT_TRUE(sip_insertHeaderFromStringAtIndex(
        m, SipHdrTypeAuthorization, "Authorization: Digest username=\"u\", response=\"abc\"", 0, &err));
    ASSERT_TRUE(sip_insertHeaderFromStringAtIndex(m, SipHdrTypeEvent, "Event: refer", 0, &err));
    const char* frag = "SIP/2.0 200 OK\r\n";
    SipMsgBody* b = nullptr;
    ASSERT_TRUE(
        sdf_ivk_uaCreateMessageBodyFromBuffer(&b, "message/sipfrag", frag, (Sdf_ty_u32bit)std::strlen(frag), &err));
    sdf_listAppend(&co->pUacTransaction->slMsgBodyList, b, &err);
    ASSERT_TRUE(sdf_ivk_uaSetAllMsgBody(co->pUacTransaction, &err));
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, m, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    sdf_ivk_uaSetTraceHandler(nullptr);
    std::string sent = fake::lastSent();
    EXPECT_NE(sent.find("Subscription-State: terminated"), std::string::npos);
    EXPECT_NE(sent.find("Content-Type: message/sipfrag"), std::string::npos);
    ASSERT_FALSE(g_trace.empty());
    for (const auto& l : g_trace)
        EXPECT_EQ(l.find("response=\"abc\""), std::string::npos) << l;
    sdf_ivk_uaFreeCallObject(&co);
}

// A sipfrag handed over as text with its terminating zero (the Content-Type an extension header):
// its status line still decides whether the subscription ends.
TEST_F(Kit, NotifyWithATextSipfragEndsTheSubscriptionOnAFinalStatus)
{
    const struct {
        const char* frag;
        const char* state;
    } cases[] = {{"SIP/2.0 100 Trying\r\n", "active"}, {"SIP/2.0 180 Ringing\r\n", "active"},
        {"SIP/2.0 200 OK\r\n", "terminated"}, {"SIP/2.0 486 Busy Here\r\n", "terminated"},
        {"SIP/2.0 603 Decline\r\n", "terminated"}, {"SIP/2.0 2", "active"}, {"hello", "active"}};
    for (const auto& c : cases) {
        Sdf_st_callObject* co = formRequest("NOTIFY");
        ASSERT_NE(co, nullptr);
        SipMessage* m = co->pUacTransaction->pSipMsg;
        ASSERT_TRUE(sip_insertHeaderFromStringAtIndex(m, SipHdrTypeEvent, "Event: refer", 0, &err));
        SipMsgBody* b = nullptr;
        ASSERT_TRUE(sdf_ivk_uaCreateMessageBodyFromBuffer(
            &b, "text/plain", c.frag, static_cast<Sdf_ty_u32bit>(std::strlen(c.frag) + 1), &err));
        sdf_listAppend(&co->pUacTransaction->slMsgBodyList, b, &err);
        ASSERT_TRUE(sdf_ivk_uaSetAllMsgBody(co->pUacTransaction, &err));
        ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, m, 0x41, 0, nullptr, &err)) << err.ErrMsg;
        const std::string sent = fake::lastSent();
        EXPECT_NE(sent.find(std::string("Subscription-State: ") + c.state), std::string::npos) << c.frag << sent;
        sdf_ivk_uaFreeCallObject(&co);
    }
}

// A 2xx that is never acknowledged: resent until 64*T1, then the time-out reaches the
// application with a copy of the call's application data, naming the answer's request.
TEST_F(Kit, UnacknowledgedOkTimesOutWithAppData)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKnoack", "", "R", 1, "call-na"));
    static int marker = 42;
    co->pAppData->pData = &marker;
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err));
    ASSERT_TRUE(respond(co, 200, "INVITE", true));
    fake::advance(40000);
    ASSERT_TRUE(fake::waitTimeouts(1));
    Sdf_st_eventContext* ctx = fake::app().timeouts[0];
    ASSERT_NE(ctx->pData, nullptr);
    EXPECT_EQ(static_cast<Sdf_st_appData*>(ctx->pData)->pData, &marker);
    EXPECT_STREQ(ctx->dTimedOutMethod, "INVITE");  // an answer to it, not a request of the phone
    EXPECT_FALSE(ctx->dTimedOutRequest);
    co->pAppData->pData = nullptr;
    sdf_ivk_uaFreeCallObject(&co);
}

}  // namespace

namespace {

// Basic would send the password in clear: a Basic-only challenge is not answered.
TEST_F(Kit, BasicChallengeIsNotAnswered)
{
    Sdf_st_callObject* co = formRequest("OPTIONS");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    std::string sent = fake::lastSent();
    auto field = [&](const std::string& k) {
        std::string v = sent.substr(sent.find(k) + k.size());
        return v.substr(0, v.find_first_of(";\r"));
    };
    Sdf_st_callObject* r = decode(response(401, "OPTIONS", 1, field("branch="), field(";tag="), "", field("Call-ID: "),
        "WWW-Authenticate: Basic realm=\"kx\"\r\n"));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone);
    sdf_ivk_uaFreeCallObject(&r);
    Sdf_ty_slist params, creds;
    sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, &err);
    sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, &err);
    ASSERT_TRUE(sdf_ivk_uaGetAuthParams(co, &params, &err));
    Sdf_st_uacAuthInfo* info = nullptr;
    sdf_ivk_uaInitUacAuthInfo(&info, &err);
    info->pUserName = strdup("100");
    info->pPassword = strdup("secret");
    sdf_listAppend(&creds, info, &err);
    ASSERT_TRUE(sdf_ivk_uaStartTransaction(co, "OPTIONS", &err));
    EXPECT_FALSE(sdf_ivk_uaFormRequestWithAuthorization(co, "OPTIONS", &params, &creds, &err));
    EXPECT_EQ(err.errCode, Sdf_en_authError);
    sdf_listDeleteAll(&params, &err);
    sdf_listDeleteAll(&creds, &err);
    sdf_ivk_uaFreeCallObject(&co);
}

// The call-object mutex is recursive and ignores an unlock by a thread that does not hold it.
TEST(KitMutex, UnlockByAnotherThreadIsIgnored)
{
    Sdf_ty_mutex m;
    sdf_fn_uaLockMutex(&m);
    sdf_fn_uaLockMutex(&m);
    std::thread([&] { sdf_fn_uaUnlockMutex(&m); }).join();
    EXPECT_TRUE(m.heldByMe());
    sdf_fn_uaUnlockMutex(&m);
    EXPECT_TRUE(m.heldByMe());
    sdf_fn_uaUnlockMutex(&m);
    EXPECT_FALSE(m.heldByMe());
    bool got = false;
    std::thread([&] {
        sdf_fn_uaLockMutex(&m);
        got = true;
        sdf_fn_uaUnlockMutex(&m);
    }).join();
    EXPECT_TRUE(got);
}

}  // namespace

namespace {

// A 407 is answered with Proxy-Authorization even after the caller cleared the transaction
// (as it does for BYE before re-sending).
TEST_F(Kit, ProxyChallengeAfterClearedTransaction)
{
    Sdf_st_callObject* co = formRequest("OPTIONS");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    std::string sent = fake::lastSent();
    auto field = [&](const std::string& k) {
        std::string v = sent.substr(sent.find(k) + k.size());
        return v.substr(0, v.find_first_of(";\r"));
    };
    Sdf_st_callObject* r = decode(response(407, "OPTIONS", 1, field("branch="), field(";tag="), "", field("Call-ID: "),
        "Proxy-Authenticate: Digest realm=\"px\", nonce=\"n2\", algorithm=MD5-sess, qop=\"auth\"\r\n"));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone);
    sdf_ivk_uaFreeCallObject(&r);
    Sdf_ty_slist params, creds;
    sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, &err);
    sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, &err);
    ASSERT_TRUE(sdf_ivk_uaGetAuthParams(co, &params, &err));
    Sdf_st_uacAuthInfo* info = nullptr;
    sdf_ivk_uaInitUacAuthInfo(&info, &err);
    info->pUserName = strdup("100");
    info->pPassword = strdup("secret");
    sdf_listAppend(&creds, info, &err);
    ASSERT_TRUE(sdf_ivk_uaClearTransaction(co, Sdf_en_uacTransaction, &err));
    ASSERT_TRUE(sdf_ivk_uaStartTransaction(co, "OPTIONS", &err));
    ASSERT_TRUE(sdf_ivk_uaAddExtraHeaders(co, "OPTIONS", &err));
    ASSERT_TRUE(sdf_ivk_uaFormRequestWithAuthorization(co, "OPTIONS", &params, &creds, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    std::string again = fake::lastSent();
    EXPECT_NE(again.find("Proxy-Authorization: Digest"), std::string::npos);
    EXPECT_NE(again.find("algorithm=MD5-sess"), std::string::npos);
    EXPECT_NE(again.find("CSeq: 2 OPTIONS"), std::string::npos);
    EXPECT_NE(again.find("branch="), std::string::npos);
    EXPECT_EQ(again.find(field("branch=")), std::string::npos);  // a new branch
    sdf_listDeleteAll(&params, &err);
    sdf_listDeleteAll(&creds, &err);
    sdf_ivk_uaFreeCallObject(&co);
}

// A proxy's 407 to a new INVITE makes no dialog: its To tag is forgotten when the INVITE goes
// again with credentials, so that the call matches the far end's answers with their own tag.
TEST_F(Kit, ChallengeOfANewInviteLeavesNoRemoteTag)
{
    Sdf_st_callObject* co = formRequest("INVITE");
    ASSERT_NE(co, nullptr);
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    std::string sent = fake::lastSent();
    auto field = [&](const std::string& k) {
        std::string v = sent.substr(sent.find(k) + k.size());
        return v.substr(0, v.find_first_of(";\r"));
    };
    Sdf_st_callObject* r = decode(response(407, "INVITE", 1, field("branch="), field(";tag="), "px1",
        field("Call-ID: "), "Proxy-Authenticate: Digest realm=\"px\", nonce=\"n1\"\r\n"));
    ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, r, nullptr, &err), Sdf_en_updateDone);
    sdf_ivk_uaFreeCallObject(&r);
    Sdf_ty_s8bit* tag = nullptr;
    ASSERT_TRUE(sdf_ivk_uaGetToTagFromCallObjectKey(co->pCommonInfo->pKey, &tag, &err));
    EXPECT_STREQ(tag, "px1");  // the ACK of the 407 carries it
    Sdf_ty_slist params, creds;
    sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, &err);
    sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, &err);
    ASSERT_TRUE(sdf_ivk_uaGetAuthParams(co, &params, &err));
    Sdf_st_uacAuthInfo* info = nullptr;
    sdf_ivk_uaInitUacAuthInfo(&info, &err);
    info->pUserName = strdup("100");
    info->pPassword = strdup("secret");
    sdf_listAppend(&creds, info, &err);
    ASSERT_TRUE(sdf_ivk_uaStartTransaction(co, "INVITE", &err));
    ASSERT_TRUE(sdf_ivk_uaFormRequestWithAuthorization(co, "INVITE", &params, &creds, &err)) << err.ErrMsg;
    tag = nullptr;
    sdf_ivk_uaGetToTagFromCallObjectKey(co->pCommonInfo->pKey, &tag, &err);
    EXPECT_EQ(tag, nullptr) << tag;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err));
    EXPECT_EQ(fake::lastSent().find(";tag=px1"), std::string::npos);
    sdf_listDeleteAll(&params, &err);
    sdf_listDeleteAll(&creds, &err);
    sdf_ivk_uaFreeCallObject(&co);
}

}  // namespace

namespace {

// The sender's address goes into the top Via of a request (received, rport when asked) and the
// responses, also those repeated for a retransmitted request, go back to it.
TEST_F(Kit, ResponsesGoToTheSenderAddress)
{
    struct Case {
        std::string sentBy;  // sent-by and parameters before the branch
        std::string via;  // top Via of the response, up to the branch
        std::string host;
        unsigned port;
    } cases[] = {
        {"10.9.9.9:5070;rport", "10.9.9.9:5070;rport=40000;received=127.0.0.2", "127.0.0.2", 40000},
        {"127.0.0.2:5070;rport", "127.0.0.2:5070;rport=40000;received=127.0.0.2", "127.0.0.2", 40000},
        {"10.9.9.9:5070", "10.9.9.9:5070;received=127.0.0.2", "127.0.0.2", 5070},
        {"127.0.0.2:5070", "127.0.0.2:5070", "127.0.0.2", 5070},
    };
    SipTranspAddr from;
    std::snprintf(from.dIpv4, sizeof from.dIpv4, "127.0.0.2");
    from.dPort = 40000;
    int n = 0;
    for (const auto& c : cases) {
        std::string branch = "z9hG4bKrp" + std::to_string(++n);
        std::string text = request("OPTIONS", branch, "", "R", 1, "call-rp" + std::to_string(n));
        text.replace(text.find("127.0.0.1:5070;branch="), 15, c.sentBy + ";");
        Sdf_st_callObject* co = decode(text, Sdf_en_valid, &from);
        // The request's source is the datagram's, whatever its Via claims.
        SipTranspAddr source;
        ASSERT_TRUE(sdf_ivk_uaGetMessageSource(co->pUasTransaction->pSipMsg, &source, &err)) << c.sentBy;
        EXPECT_STREQ(source.dIpv4, "127.0.0.2") << c.sentBy;
        EXPECT_EQ(source.dPort, 40000) << c.sentBy;
        ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
        ASSERT_TRUE(respond(co, 200, "OPTIONS")) << err.ErrMsg;
        std::string ok = fake::lastSent();
        std::string via = ok.substr(ok.find("Via: SIP/2.0/UDP ") + 17);
        std::string params = via.substr(0, via.find("\r\n"));
        // osip writes the parameters in the order it holds them; compare them as a set.
        auto sorted = [](std::string v) {
            std::vector<std::string> parts;
            for (size_t p = 0; p != std::string::npos;) {
                size_t q = v.find(';', p);
                parts.push_back(v.substr(p, q == std::string::npos ? q : q - p));
                p = q == std::string::npos ? q : q + 1;
            }
            std::sort(parts.begin(), parts.end());
            return parts;
        };
        EXPECT_EQ(sorted(params), sorted(c.via + ";branch=" + branch)) << c.sentBy;
        EXPECT_EQ(fake::app().sent.back().host, c.host) << c.sentBy;
        EXPECT_EQ(fake::app().sent.back().port, c.port) << c.sentBy;
        // The retransmitted request is answered at the same place.
        Sdf_st_callObject* dup = decode(text, Sdf_en_discarded, &from);
        EXPECT_EQ(fake::lastSent(), ok);
        EXPECT_EQ(fake::app().sent.back().port, c.port) << c.sentBy;
        sdf_ivk_uaFreeCallObject(&dup);
        sdf_ivk_uaFreeCallObject(&co);
    }
    // A message decoded without a datagram's source has none, whatever its Via says.
    Sdf_st_callObject* unsourced = decode(request("OPTIONS", "z9hG4bKrp-none", "", "R", 1, "call-rp-none"));
    SipTranspAddr none;
    EXPECT_FALSE(sdf_ivk_uaGetMessageSource(unsourced->pUasTransaction->pSipMsg, &none, &err));
    sdf_ivk_uaFreeCallObject(&unsourced);
    Sdf_st_callObject* co = nullptr;
    ASSERT_TRUE(sdf_ivk_uaInitCall(&co, &err));
    std::snprintf(from.dIpv4, sizeof from.dIpv4, "host.example");
    EXPECT_FALSE(sdf_ivk_uaSetReceivedFrom(co, &from, &err));
    EXPECT_EQ(err.errCode, Sdf_en_invalidParamError);
    sdf_ivk_uaFreeCallObject(&co);
}

}  // namespace

namespace {

// A request that arrives while the INVITE's server transaction is still open goes to the overlap
// transaction; answering it completes that transaction (callback, whose failure is the sender's
// failure after the datagram went out); answering the INVITE does not.
TEST_F(Kit, OverlapTransactionCompletesWhenAnswered)
{
    Sdf_st_callObject* co = decode(request("INVITE", "z9hG4bKov1", "", "R", 1, "call-ov"));
    ASSERT_TRUE(sdf_ivk_uaHandleCall(&co, nullptr, &err)) << err.ErrMsg;
    ASSERT_TRUE(respond(co, 180, "INVITE"));
    std::string ringing = fake::lastSent();
    std::string toTag = ringing.substr(ringing.find(";tag=", ringing.find("\r\nTo:")) + 5);
    toTag = toTag.substr(0, toTag.find_first_of(";\r"));
    for (int cseq : {2, 3}) {
        bool failing = cseq == 2;
        if (failing)
            fake::app().on["sdf_cbk_uaOverlapTransactionCompleted"] = [](Sdf_st_callObject**) { return Sdf_co_fail; };
        Sdf_st_callObject* opt =
            decode(request("OPTIONS", "z9hG4bKov" + std::to_string(cseq), toTag, "R", cseq, "call-ov"));
        ASSERT_EQ(sdf_ivk_uaUpdateCallDetails(&co, opt, nullptr, &err), Sdf_en_updateDone) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&opt);
        EXPECT_EQ(co->pOverlapTransaction->dTransactionState, Sdf_en_transactionProceeding);
        size_t before = sentCount();
        EXPECT_EQ(respond(co, 200, "OPTIONS"), !failing);
        EXPECT_EQ(err.errCode, failing ? Sdf_en_callBackError : Sdf_en_noUaError);
        EXPECT_EQ(sentCount(), before + 1);
        EXPECT_NE(fake::lastSent().find("CSeq: " + std::to_string(cseq) + " OPTIONS"), std::string::npos);
        fake::app().on.clear();
    }
    ASSERT_TRUE(respond(co, 200, "INVITE", true)) << err.ErrMsg;
    std::vector<std::string> expect {"sdf_cbk_uaNewCallReceived", "sdf_cbk_uaTransactionReceived",
        "sdf_cbk_uaOverlapTransactionCompleted", "sdf_cbk_uaTransactionReceived",
        "sdf_cbk_uaOverlapTransactionCompleted"};
    EXPECT_EQ(fake::app().callbacks, expect);
    sdf_ivk_uaFreeCallObject(&co);
}

}  // namespace

namespace {

// An INVITE with the default SDP and a text body goes out as multipart/mixed (RFC 2046): both
// parts with their types between boundary lines, a closing boundary, a Content-Length that
// counts the whole body, and it decodes back into the same two bodies.
TEST_F(Kit, TwoBodiesGoOutAsMultipart)
{
    Sdf_st_callObject* co = formRequest("INVITE");
    ASSERT_NE(co, nullptr);
    Sdf_st_transaction* t = co->pUacTransaction;
    ASSERT_TRUE(sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, t, &err));
    const std::string text = "line=1\r\nnote=two bodies\r\n";
    SipMsgBody* body = nullptr;
    ASSERT_TRUE(
        sdf_ivk_uaCreateMessageBodyFromBuffer(&body, "text/plain", text.data(), (Sdf_ty_u32bit)text.size(), &err));
    ASSERT_TRUE(sdf_listAppend(&t->slMsgBodyList, body, &err));
    ASSERT_TRUE(sdf_ivk_uaSetAllMsgBody(t, &err)) << err.ErrMsg;
    ASSERT_TRUE(sdf_ivk_uaSendCallToPeer(co, t->pSipMsg, 0x41, 0, nullptr, &err)) << err.ErrMsg;
    std::string sent = fake::lastSent();
    std::string contentType = sent.substr(sent.find("\r\nContent-Type: ") + 16);
    contentType = contentType.substr(0, contentType.find("\r\n"));
    ASSERT_EQ(contentType.rfind("multipart/mixed;", 0), 0u) << sent;
    std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
    if (boundary.size() > 1 && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    ASSERT_FALSE(boundary.empty());
    std::string payload = sent.substr(sent.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::stoul(sent.substr(sent.find("\r\nContent-Length:") + 17)), payload.size());
    // Part header names are case-insensitive; the texts here are all lower case.
    std::transform(
        payload.begin(), payload.end(), payload.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    EXPECT_NE(payload.find("--" + boundary + "\r\ncontent-type: application/sdp\r\n\r\nv=0\r\n"), std::string::npos)
        << payload;
    EXPECT_NE(
        payload.find("\r\n--" + boundary + "\r\ncontent-type: text/plain\r\n\r\n" + text + "\r\n--" + boundary + "--"),
        std::string::npos)
        << payload;
    Sdf_st_callObject* back = decode(sent);
    SipMessage* m = back->pUasTransaction->pSipMsg;
    Sdf_ty_u32bit n = 0;
    ASSERT_TRUE(sip_getMsgBodyCount(m, &n, &err));
    ASSERT_EQ(n, 2u);
    en_SipMsgBodyType type;
    ASSERT_TRUE(sip_getMsgBodyTypeAtIndex(m, &type, 0, &err));
    EXPECT_EQ(type, SipSdpBody);
    SipMsgBody* second = nullptr;
    ASSERT_TRUE(sip_getMsgBodyAtIndex(m, &second, 1, &err));
    char* data = nullptr;
    Sdf_ty_u32bit len = 0;
    ASSERT_TRUE(sip_getUnknownFromMsgBody(second, &data, &len, &err));
    EXPECT_EQ(std::string(data, len), text);
    sip_freeSipMsgBody(second);
    sdf_ivk_uaFreeCallObject(&back);
    sdf_ivk_uaFreeCallObject(&co);
}

}  // namespace
