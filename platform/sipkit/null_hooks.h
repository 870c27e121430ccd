// Application hooks the SIP kit needs at link time, for programs that drive the kit alone (fuzz
// targets, benchmarks): timers are dropped, datagrams discarded, bad headers and SDP lines
// refused, callbacks succeed. Include it in exactly one source file of the program.
#pragma once

#include "sipkit/sipkit.h"

Sdf_ty_bool sip_startTimer(Sdf_ty_u32bit, Sdf_ty_s8bit, sip_timeoutFuncPtr, SipTimerBuffer*, SipTimerKey*, SipError*)
{
    return Sdf_co_true;
}
Sdf_ty_bool sip_stopTimer(SipTimerKey*, SipTimerKey**, SipTimerBuffer**, SipError*) { return Sdf_co_false; }
Sdf_ty_bool sip_sendToNetwork(const Sdf_ty_s8bit*, Sdf_ty_u32bit, SipTranspAddr*, Sdf_ty_u32bit, SipError*)
{
    return Sdf_co_true;
}
Sdf_ty_bool sip_reportHeaderError(void*, SipHdrParseError*) { return Sdf_co_false; }
Sdf_ty_bool sip_preprocessSdpLine(const Sdf_ty_s8bit*, Sdf_ty_s8bit** ppSubstitute)
{
    *ppSubstitute = nullptr;
    return Sdf_co_true;
}
Sdf_ty_bool sip_acceptBadSdpLine(const Sdf_ty_s8bit*) { return Sdf_co_false; }
Sdf_ty_bool sip_decodeHeader(en_HeaderType) { return Sdf_co_true; }
Sdf_ty_bool sip_checkMessageBody(const Sdf_ty_s8bit*) { return Sdf_co_false; }
void sip_reportTimeout(Sdf_st_eventContext* pContext) { sdf_ivk_uaFreeEventContext(pContext); }
#define KX_FUZZ_CBK(name)                                                                                              \
    Sdf_ty_retVal name(Sdf_st_callObject**, Sdf_st_eventContext*, Sdf_st_error*) { return Sdf_co_success; }
SDF_CBK_LIST(KX_FUZZ_CBK)
KX_FUZZ_CBK(sdf_cbk_uaAuthenticateUser)
KX_FUZZ_CBK(sdf_cbk_uaChallengeUser)
#undef KX_FUZZ_CBK
Sdf_ty_retVal sdf_cbk_uaCloneAppData(Sdf_st_appData*, Sdf_st_appData*, Sdf_st_error*) { return Sdf_co_success; }
Sdf_ty_retVal sdf_cbk_uaReleaseAppData(Sdf_st_appData*) { return Sdf_co_success; }
Sdf_ty_retVal sdf_cbk_uaReleaseEventContextData(Sdf_st_eventContext*) { return Sdf_co_success; }
