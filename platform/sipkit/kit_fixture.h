// Test fixture of the kit: a profile like the phone's, decoding into call objects, answers,
// request and response texts, and the path a received datagram takes in the application.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sipkit/fake_app.h"
#include "sipkit/sipkit.h"

namespace {

const char* kProfileSdp =
    "v=0\r\no=kx 0 0 IN IP4 127.0.0.1\r\ns=korvan media\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 1962 RTP/AVP 0 8 18 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";

struct Kit : ::testing::Test {
    Sdf_st_initData* profile = nullptr;
    Sdf_st_error err;
    Sdf_ty_errorCode decodeErr = Sdf_en_noUaError;
    void SetUp() override
    {
        fake::reset();
        ASSERT_TRUE(sdf_ivk_uaInitToolkit(&err));
        ASSERT_TRUE(sdf_ivk_uaSetRetransCount(5, 9, &err));
        ASSERT_TRUE(sdf_ivk_uaInitInitData(&profile, &err));
        ASSERT_TRUE(sdf_ivk_uaSetDefaultFrom(profile, "\"Phone\"", "100@127.0.0.1", 5062, "sip", &err));
        ASSERT_TRUE(sdf_ivk_uaAddDefaultContact(profile, "100", "100@127.0.0.1", 5062, "sip", &err));
        ASSERT_TRUE(sdf_ivk_uaSetDefaultTransport(profile, "127.0.0.1", 5062, &err));
        for (const char* m : {"INVITE", "BYE", "CANCEL", "ACK", "OPTIONS", "REGISTER", "NOTIFY", "MESSAGE", "REFER"})
            ASSERT_TRUE(sdf_ivk_uaAddDefaultHeader(profile, "Allow", m, 1, &err));
        ASSERT_TRUE(sdf_ivk_uaAddDefaultHeader(profile, "User-Agent", "kx7 test", 1, &err));
        SipMsgBody* body = nullptr;
        ASSERT_TRUE(sdf_ivk_uaCreateMessageBodyFromBuffer(
            &body, "application/sdp", kProfileSdp, (Sdf_ty_u32bit)std::strlen(kProfileSdp), &err))
            << err.ErrMsg;
        ASSERT_TRUE(sdf_ivk_uaAddDefaultMsgBody(profile, body, &err));
        sip_freeSipMsgBody(body);
    }
    void TearDown() override
    {
        sdf_ivk_uaFreeInitData(profile);
        fake::reset();
        sdf_ivk_uaCloseToolkit(&err);
    }

    // Decodes a datagram into a new call object carrying the profile.
    Sdf_st_callObject* decode(
        const std::string& text, Sdf_ty_messageValidity expect = Sdf_en_valid, const SipTranspAddr* from = nullptr)
    {
        Sdf_st_callObject* co = nullptr;
        EXPECT_TRUE(sdf_ivk_uaInitCall(&co, &err));
        if (from) {
            EXPECT_TRUE(sdf_ivk_uaSetReceivedFrom(co, from, &err)) << err.ErrMsg;
        }
        EXPECT_EQ(sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &err), expect)
            << err.ErrMsg << "\n"
            << text;
        decodeErr = err.errCode;
        EXPECT_TRUE(sdf_ivk_uaSetInitDataInCallObject(co, profile, &err));
        return co;
    }
    // How the key of a decoded message compares with a stored call's (9 when it could not be compared).
    Sdf_ty_u8bit compareWith(Sdf_st_callObject* stored, const std::string& incoming)
    {
        Sdf_st_callObject* in = decode(incoming);
        Sdf_ty_u8bit r = 9;
        EXPECT_TRUE(sdf_ivk_uaCompareCallObjectKeys(stored, in, nullptr, &r, &err)) << err.ErrMsg;
        sdf_ivk_uaFreeCallObject(&in);
        return r;
    }
    bool respond(Sdf_st_callObject* co, Sdf_ty_u16bit code, const char* method, bool sdp = false)
    {
        if (!sdf_ivk_uaFormResponse(code, method, co, &err))
            return false;
        Sdf_st_transaction* t = sdf_ivk_uaGetServerTransaction(co, method);
        if (t == nullptr)
            return false;
        if (sdp) {
            if (!sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, t, &err) || !sdf_ivk_uaSetAllMsgBody(t, &err))
                return false;
        }
        return sdf_ivk_uaSendCallToPeer(co, t->pSipMsg, 0x41, 0, nullptr, &err);
    }
    // A new call object with a request of that method to 200@127.0.0.1:5070 formed in its UAC
    // transaction (an INVITE through MakeCall); null on failure.
    Sdf_st_callObject* formRequest(const char* method)
    {
        Sdf_st_callObject* co = nullptr;
        bool ok = sdf_ivk_uaInitCall(&co, &err) && sdf_ivk_uaSetInitDataInCallObject(co, profile, &err) &&
            sdf_ivk_uaStartTransaction(co, method, &err) &&
            sdf_ivk_uaSetTo(co, "", "200@127.0.0.1", 5070, "sip", &err) &&
            (std::strcmp(method, "INVITE") == 0 ? sdf_ivk_uaMakeCall(co, &err)
                                                : sdf_ivk_uaMakeTransaction(method, co, &err));
        EXPECT_TRUE(ok) << method << ": " << err.ErrMsg;
        if (!ok)
            sdf_ivk_uaFreeCallObject(&co);
        return co;
    }
    // What became of one datagram in the application's receive path.
    struct Outcome {
        Sdf_ty_messageValidity validity = Sdf_en_invalid;
        Sdf_ty_errorCode error = Sdf_en_noUaError;
        int answer = 0;  // status code of the answer sent, 0 when none
        bool raw = false;  // the answer is the raw 400 built from the datagram
        bool handled = false;  // the message reached the call layer (a callback ran)
    };
    // Runs a datagram from 127.0.0.1:5070 through the path the phone's decoder takes: malformed
    // requests answered 400 (501 for a non-SIP URL, the raw 400 when the kit kept nothing,
    // malformed INVITEs not at all), malformed responses dropped; valid requests validated
    // (OPTIONS excepted) and refused with the validation's code, new ones handed to the kit
    // (prepared refusals sent, 400 for a bad CSeq), requests of unknown dialogs answered 481.
    Outcome receive(const std::string& text)
    {
        Outcome out;
        size_t sentBefore = sentCount(), callbacksBefore = fake::app().callbacks.size();
        SipTranspAddr from;
        std::strcpy(from.dIpv4, "127.0.0.1");
        from.dPort = 5070;
        Sdf_st_callObject* co = nullptr;
        Sdf_st_error e;
        EXPECT_TRUE(sdf_ivk_uaInitCall(&co, &e));
        EXPECT_TRUE(sdf_ivk_uaSetReceivedFrom(co, &from, &e));
        out.validity = sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &e);
        out.error = e.errCode;
        bool request = text.compare(0, 3, "SIP") != 0;
        SipMessage* req = co->pUasTransaction->pSipMsg;
        std::string method;
        char* m = nullptr;
        if (req && sdf_ivk_uaGetMethodFromSipMessage(req, &m, &e))
            method = m;
        auto send = [&](SipMessage* msg) {
            EXPECT_TRUE(sdf_ivk_uaSendCallToPeer(co, msg, 0x41, 0, nullptr, &e)) << e.ErrMsg;
        };
        auto reject = [&](Sdf_ty_u16bit code) {
            EXPECT_TRUE(sdf_ivk_uaRejectRequest(co, profile, code, &e)) << e.ErrMsg;
            send(co->pUasTransaction->pSipMsg);
        };
        if (out.validity == Sdf_en_invalid && request) {
            if (req == nullptr) {
                size_t lf = text.find('\n');
                std::string raw =
                    "SIP/2.0 400 Bad Request\r\n" + (lf == std::string::npos ? std::string {} : text.substr(lf + 1));
                sip_sendToNetwork(raw.c_str(), (Sdf_ty_u32bit)raw.size() + 1, &from, 0, &e);
                out.raw = true;
            } else if (method != "INVITE") {
                reject(out.error == Sdf_en_nonSipUrlError ? 501 : 400);
            }
        } else if (out.validity == Sdf_en_valid) {
            Sdf_ty_u16bit code = 0;
            Sdf_ty_u32bit verdict = method == "OPTIONS" ? 0 : sdf_ivk_uaValidateUri(co, profile, &code, &e);
            if (verdict != 0) {
                if (request && method != "ACK")
                    reject(code ? code : 400);
            } else if (request) {
                EXPECT_TRUE(sdf_ivk_uaSetInitDataInCallObject(co, profile, &e));
                Sdf_ty_u32bit tags = 0;
                sip_getTagCountFromToHdr(co->pCommonInfo->pKey->pRemoteAddr, &tags, &e);
                if (tags == 0) {
                    if (!sdf_ivk_uaHandleCall(&co, nullptr, &e)) {
                        if (e.errCode == Sdf_en_invalidCSeq)
                            reject(400);
                        if (e.errCode == Sdf_en_methodNotAllowed || e.errCode == Sdf_en_extensionNotSupported)
                            send(co->pUasTransaction->pSipMsg);
                    }
                } else if (method != "ACK") {
                    reject(481);
                }
            }
        }
        sdf_ivk_uaFreeCallObject(&co);
        std::lock_guard<std::mutex> g(fake::app().m);
        auto& sent = fake::app().sent;
        if (sent.size() > sentBefore)
            out.answer = std::atoi(sent.back().text.c_str() + 8);
        out.handled = fake::app().callbacks.size() > callbacksBefore;
        return out;
    }
    // Forms the REGISTER again with Digest credentials for the challenge the call received; the
    // number of challenges found goes to paramCount.
    bool formAuthorized(
        Sdf_st_callObject* co, const char* user, const char* password, Sdf_ty_u32bit* paramCount = nullptr)
    {
        Sdf_ty_slist params, creds;
        Sdf_st_error e;
        sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, &e);
        sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, &e);
        bool ok = sdf_ivk_uaGetAuthParams(co, &params, &err);
        if (paramCount)
            *paramCount = params.dSize;
        Sdf_st_uacAuthInfo* info = nullptr;
        sdf_ivk_uaInitUacAuthInfo(&info, &e);
        info->pUserName = strdup(user);
        info->pPassword = strdup(password);
        sdf_listAppend(&creds, info, &e);
        ok = ok && sdf_ivk_uaStartTransaction(co, "REGISTER", &err) &&
            sdf_ivk_uaFormRequestWithAuthorization(co, "REGISTER", &params, &creds, &err);
        sdf_listDeleteAll(&params, &e);
        sdf_listDeleteAll(&creds, &e);
        return ok;
    }
    // A new call object that sent a REGISTER (expires 3600) to the registrar 127.0.0.1:5070.
    Sdf_st_callObject* sendRegister()
    {
        Sdf_st_callObject* co = nullptr;
        bool ok = sdf_ivk_uaInitCall(&co, &err) && sdf_ivk_uaSetInitDataInCallObject(co, profile, &err) &&
            sdf_ivk_uaSetDefaultRegistrar(profile, "127.0.0.1", 5070, &err) &&
            sdf_ivk_uaStartTransaction(co, "REGISTER", &err) &&
            sdf_ivk_uaSetTo(co, "", "100@127.0.0.1", 0, "sip", &err) &&
            sdf_ivk_uaMakeRegister(co, "3600", nullptr, &err) &&
            sdf_ivk_uaSendCallToPeer(co, co->pUacTransaction->pSipMsg, 0x41, 0, nullptr, &err);
        EXPECT_TRUE(ok) << err.ErrMsg;
        if (!ok)
            sdf_ivk_uaFreeCallObject(&co);
        return co;
    }
    size_t sentCount()
    {
        std::lock_guard<std::mutex> g(fake::app().m);
        return fake::app().sent.size();
    }
};

[[maybe_unused]] std::string request(const std::string& method, const std::string& branch, const std::string& toTag,
    const std::string& fromTag, int cseq, const std::string& callId = "call-1", const std::string& extra = "")
{
    return method + " sip:100@127.0.0.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=" + branch +
        "\r\nFrom: <sip:200@127.0.0.1:5070>;tag=" + fromTag + "\r\nTo: <sip:100@127.0.0.1:5062>" +
        (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
        method + "\r\nContact: <sip:200@127.0.0.1:5070>\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

[[maybe_unused]] std::string response(int code, const std::string& method, int cseq, const std::string& branch,
    const std::string& fromTag, const std::string& toTag, const std::string& callId, const std::string& extra = "")
{
    return "SIP/2.0 " + std::to_string(code) + " X\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=" + branch +
        "\r\nFrom: <sip:100@127.0.0.1>;tag=" + fromTag + "\r\nTo: <sip:200@127.0.0.1>" +
        (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
        method + "\r\nContact: <sip:200@127.0.0.1:5070>\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

}  // namespace
