// INVITE builders of the session manager: the default SDP, hold, re-INVITEs, and the registration
// target of a REGISTER.
#include <string>

#include "config/section_guards.h"
#include "sip/profile_manager.h"
#include "sip/session_manager.h"
#include "sip/sip_utils.h"

// Sets where registrations go and builds the INVITEs that change a call in progress. The
// registration part works on the profile manager alone; the others work on a call object and leave
// their request in its pUacTransaction. Hold and re-INVITE ask the stack to form the request, and
// a re-INVITE without a media list is filled with the default SDP and then given the session's
// origin version. Stack failures are logged and mostly end in false, but a version that cannot be
// set does not fail the re-INVITE.
bool KXSessionManager::SetRegistrationTarget(bool primary, const char* host, uint16_t port)
{
    if (!host || !*host)
        return false;
    std::string registrar = host;
    uint16_t registrar_port = port;
    if (primary) {
        sip_config_RA guard;
        const sip_config& c = KXConfigManager::instance()->sip_config();
        // A configured registrar replaces only the registrar of the primary profile; the outbound
        // proxy remains the host passed in. Without one, or for the backup, host and port serve as
        // both.
        if (!c.registrar_addr.empty()) {
            registrar = c.registrar_addr.c_str();
            registrar_port = c.registrar_port;
        }
    }
    auto* profiles = dynamic_cast<KXProfileManager*>(profiles_);
    const unsigned profile = primary ? 3 : 4;
    // The cast gives null when there is no profile manager of this class, and the result is false.
    // The registrar is set only after the proxy was accepted.
    return profiles && profiles->SetOutboundProxy(profile, host, port) &&
        profiles->SetRegistrar(profile, registrar.c_str(), registrar_port);
}

// The bodies are filled first and then set in the transaction, so the second step depends on the
// first. The call pointer is passed by value: after a failure with release_on_failure, the
// caller's own copy points to a freed object.
bool KXSessionManager::FillDefaultSdp(
    Sdf_st_callObject* call, Sdf_st_transaction* transaction, Sdf_st_error& err, bool release_on_failure)
{
    const char* failure = nullptr;
    if (sdf_ivk_uaFillDefaultSdpInMsgBodyList(call, transaction, &err) != Sdf_co_success)
        failure = "sdf_ivk_uaFillDefaultSdpBody failed.";
    else if (sdf_ivk_uaSetAllMsgBody(transaction, &err) != Sdf_co_success)
        failure = "sdf_ivk_uaSetAllMsgBody failed.";
    if (!failure)
        return true;
    Err("%s", failure);
    // Only a call object made for this INVITE is given up; a call in progress stays with its
    // session and the call-object table.
    if (release_on_failure && call)
        sdf_ivk_uaFreeCallObject(&call);
    return false;
}

bool KXSessionManager::MakeHoldRequest(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    if (!call || sdf_ivk_uaMuteCall(call, &err) != Sdf_co_success) {
        Err("sdf_ivk_uaMuteCall failed. Can not place call on hold.");
        return false;
    }
    return SendOnHold(call->pUacTransaction);
}

bool KXSessionManager::SendReInvite(Sdf_st_callObject* call, Sdf_ty_slist* media)
{
    Sdf_st_error err;
    if (!call)
        return false;
    if (media) {
        if (sdf_ivk_uaReinvite(call, media, &err) != Sdf_co_success) {
            Err("SendReInvite: sdf_ivk_uaReinvite failed.");
            return false;
        }
        SendOffHold(call->pUacTransaction);
        return true;
    }
    // Without a media list there is nothing to negotiate from, so the INVITE is made afresh and
    // gets the default SDP.
    if (sdf_ivk_uaMakeCall(call, &err) != Sdf_co_success) {
        Err("SendReInvite: sdf_ivk_uaMakeCall failed.");
        return false;
    }
    if (!FillDefaultSdp(call, call->pUacTransaction, err, false))
        return false;
    KX::String version;
    // With no earlier version to carry over, the SDP goes as filled.
    if (!GetSdpVersionFromCallObject(call, version, true))
        return true;
    SipMessage* message = call->pUacTransaction->pSipMsg;
    SipError serr;
    Sdf_ty_u32bit count = 0;
    if (sip_getMsgBodyCount(message, &count, &serr) != Sdf_co_success)
        return false;
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        en_SipMsgBodyType type;
        if (sip_getMsgBodyTypeAtIndex(message, &type, i, &serr) != Sdf_co_success) {
            Err("Cannot sip_getMsgBodyTypeAtIndex");
            break;
        }
        // Only the first SDP body is given the version; the loop ends after it, whether that
        // worked or not.
        if (type != SipSdpBody)
            continue;
        SipMsgBody* body = nullptr;
        SdpMessage* sdp = nullptr;
        if (sip_getMsgBodyAtIndex(message, &body, i, &serr) != Sdf_co_success || !body ||
            sip_getSdpFromMsgBody(body, &sdp, &serr) != Sdf_co_success || !sdp) {
            Err("Cannot sip_getSdpFromMsgBody");
        } else {
            SdpOrigin* origin = nullptr;
            if (sdp_getOrigin(sdp, &origin, &serr) != Sdf_co_success || !origin ||
                sdp_setVersionInOrigin(origin, version.c_str(), &serr) != Sdf_co_success)
                Err("Cannot sdp_setVersionInOrigin");
            // Origin, SDP and body are each released if they were obtained, also when a later step
            // failed.
            if (origin)
                sip_freeSdpOrigin(origin);
        }
        if (sdp)
            sip_freeSdpMessage(sdp);
        if (body)
            sip_freeSipMsgBody(body);
        break;
    }
    return true;
}
