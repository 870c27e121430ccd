// Application side of the kit for the tests: hooks and callbacks that record what the kit does.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sipkit/call_internal.h"
#include "sipkit/fake_app.h"

namespace fake {

App& app()
{
    static App a;
    return a;
}

void reset()
{
    App& a = app();
    std::lock_guard<std::mutex> g(a.m);
    a.callbacks.clear();
    a.sent.clear();
    a.on.clear();
    for (auto& t : a.timers) {
        sip_freeTimerKey(t.key);
        sip_freeTimerBuffer(t.buf);
    }
    a.timers.clear();
    for (auto* c : a.timeouts)
        sdf_ivk_uaFreeEventContext(c);
    a.timeouts.clear();
    a.now = 0;
    a.forgiveContact = true;
    // The kit ends its remembered transactions by the clock the timers run on.
    sipkit::setClock([] {
        std::lock_guard<std::mutex> g(app().m);
        return app().now;
    });
}

void advance(uint64_t ms)
{
    App& a = app();
    uint64_t end = a.now + ms;
    for (;;) {
        Timer next;
        {
            std::lock_guard<std::mutex> g(a.m);
            auto it = std::min_element(
                a.timers.begin(), a.timers.end(), [](const Timer& x, const Timer& y) { return x.due < y.due; });
            if (it == a.timers.end() || it->due > end)
                break;
            next = *it;
            a.timers.erase(it);
            a.now = next.due;
        }
        next.fn(next.key, next.buf);
        sip_freeTimerKey(next.key);
        sip_freeTimerBuffer(next.buf);
    }
    a.now = end;
}

bool waitTimeouts(size_t n)
{
    App& a = app();
    std::unique_lock<std::mutex> g(a.m);
    return a.timeoutCv.wait_for(g, std::chrono::seconds(2), [&] { return a.timeouts.size() >= n; });
}

bool waitSent(size_t n)
{
    App& a = app();
    std::unique_lock<std::mutex> g(a.m);
    return a.sentCv.wait_for(g, std::chrono::seconds(5), [&] { return a.sent.size() >= n; });
}

std::string lastSent()
{
    std::lock_guard<std::mutex> g(app().m);
    return app().sent.empty() ? std::string {} : app().sent.back().text;
}

std::string testdata(const std::string& file)
{
    const char* root = std::getenv("KX_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/platform/sipkit/testdata/" + file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace fake

using fake::app;

Sdf_ty_bool sip_startTimer(Sdf_ty_u32bit dDuration, Sdf_ty_s8bit, sip_timeoutFuncPtr pFunc, SipTimerBuffer* pBuffer,
    SipTimerKey* pKey, SipError* pErr)
{
    std::lock_guard<std::mutex> g(app().m);
    for (auto& t : app().timers)
        if (sip_compareTimerKeys(t.key, pKey))
            return Sdf_co_false;
    sip_addRefTimerKey(pKey);
    sip_addRefTimerBuffer(pBuffer);
    app().timers.push_back({app().now + dDuration, pFunc, pKey, pBuffer});
    if (pErr)
        pErr->errCode = Sdf_en_noUaError;
    return Sdf_co_true;
}

Sdf_ty_bool sip_stopTimer(SipTimerKey* pKey, SipTimerKey** ppKeyOut, SipTimerBuffer** ppBufferOut, SipError* pErr)
{
    std::lock_guard<std::mutex> g(app().m);
    for (auto it = app().timers.begin(); it != app().timers.end(); ++it) {
        if (!sip_compareTimerKeys(it->key, pKey))
            continue;
        if (ppKeyOut)
            *ppKeyOut = it->key;
        if (ppBufferOut)
            *ppBufferOut = it->buf;
        sip_freeTimerKey(it->key);
        sip_freeTimerBuffer(it->buf);
        app().timers.erase(it);
        if (pErr)
            pErr->errCode = Sdf_en_noUaError;
        return Sdf_co_true;
    }
    if (pErr)
        pErr->errCode = Sdf_en_noExist;
    return Sdf_co_false;
}

Sdf_ty_bool sip_sendToNetwork(
    const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, SipTranspAddr* pAddr, Sdf_ty_u32bit, SipError*)
{
    std::lock_guard<std::mutex> g(app().m);
    app().sent.push_back(
        {std::string(pBuffer, dLength), pAddr ? pAddr->dIpv4 : "", pAddr ? pAddr->dPort : 0u, app().now});
    app().sentCv.notify_all();
    return Sdf_co_true;
}

Sdf_ty_bool sip_reportHeaderError(void*, SipHdrParseError* pError)
{
    std::string name = pError->pName ? pError->pName : "";
    if (name == "Date:" || name == "Warning:")
        return Sdf_co_true;
    if (name == "Contact:" && app().forgiveContact) {
        if (pError->pValue && *pError->pValue) {
            std::free(pError->pValue);
            pError->pValue = strdup(" ");
        }
        return Sdf_co_true;
    }
    return Sdf_co_false;
}

Sdf_ty_bool sip_preprocessSdpLine(const Sdf_ty_s8bit*, Sdf_ty_s8bit** ppSubstitute)
{
    *ppSubstitute = nullptr;
    return Sdf_co_true;
}
Sdf_ty_bool sip_acceptBadSdpLine(const Sdf_ty_s8bit*) { return Sdf_co_false; }
Sdf_ty_bool sip_decodeHeader(en_HeaderType) { return Sdf_co_true; }
Sdf_ty_bool sip_checkMessageBody(const Sdf_ty_s8bit*) { return Sdf_co_false; }

void sip_reportTimeout(Sdf_st_eventContext* pContext)
{
    std::lock_guard<std::mutex> g(app().m);
    app().timeouts.push_back(pContext);
    app().timeoutCv.notify_all();
}

static Sdf_ty_retVal record(const char* name, Sdf_st_callObject** pp)
{
    std::function<Sdf_ty_retVal(Sdf_st_callObject**)> fn;
    {
        std::lock_guard<std::mutex> g(app().m);
        app().callbacks.push_back(name);
        auto it = app().on.find(name);
        if (it != app().on.end())
            fn = it->second;
    }
    return fn ? fn(pp) : Sdf_co_success;
}

#define CBK(name)                                                                                                      \
    Sdf_ty_retVal name(Sdf_st_callObject** pp, Sdf_st_eventContext*, Sdf_st_error*) { return record(#name, pp); }
SDF_CBK_LIST(CBK)
CBK(sdf_cbk_uaAuthenticateUser)
CBK(sdf_cbk_uaChallengeUser)
#undef CBK

Sdf_ty_retVal sdf_cbk_uaCloneAppData(Sdf_st_appData* pDest, Sdf_st_appData* pSrc, Sdf_st_error*)
{
    pDest->pData = pSrc->pData;
    return Sdf_co_success;
}
Sdf_ty_retVal sdf_cbk_uaReleaseAppData(Sdf_st_appData*) { return Sdf_co_success; }
Sdf_ty_retVal sdf_cbk_uaReleaseEventContextData(Sdf_st_eventContext* pContext)
{
    if (pContext->pData)
        sdf_ivk_uaFreeAppData(static_cast<Sdf_st_appData*>(pContext->pData));
    pContext->pData = nullptr;
    return Sdf_co_success;
}
