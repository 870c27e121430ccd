// Final responses to the phone's own non-INVITE requests (REGISTER, REFER, NOTIFY, SUBSCRIBE and the
// rest) and the re-sending of a challenged request with the configured credentials.
#include "sip/sip_transaction_callbacks.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_utils.h"

namespace {
constexpr const char* kCustomCorrelation = "korvan_cust_corr";

// The product text of the message's Server header; false without one.
bool server_product(SipMessage* message, std::string& product)
{
    SipError err;
    SipHeader* header = nullptr;
    if (!message || sip_getHeader(message, SipHdrTypeServer, &header, &err) != Sdf_co_success || !header)
        return false;
    Sdf_ty_s8bit* value = nullptr;
    product = sip_getValueFromServerHdr(header, &value, &err) == Sdf_co_success && value ? value : "unknown";
    sip_freeSipHeader(header);
    return true;
}

// The host of the outbound proxy the call object's profile used; empty when none.
std::string outbound_proxy_host(Sdf_st_callObject* call)
{
    std::string host;
    Sdf_st_error err;
    Sdf_st_initData* init = nullptr;
    if (sdf_ivk_uaGetInitDataFromCallObject(call, &init, &err) == Sdf_co_success && init) {
        Sdf_st_transportInfo* proxy = nullptr;
        if (sdf_ivk_uaGetOutboundProxyInfoFromInitData(init, &proxy, &err) == Sdf_co_success && proxy) {
            if (proxy->pIp)
                host = proxy->pIp;
            sdf_ivk_uaFreeTransportInfo(proxy);
        }
        sdf_ivk_uaFreeInitData(init);
    }
    return host;
}

char* copy_of(const KX::String& text)
{
    return strdup(text.c_str());
}
}  // namespace

namespace KX {

Sdf_ty_retVal HandleTransactionAuthentication(KXSessionManager* manager, Sdf_st_callObject* call, const char* method, Sdf_st_error* err, bool* sent)
{
    SipLog* log = SipLog::instance();
    if (sent)
        *sent = false;
    Sdf_ty_slist params, creds;
    if (sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, err) != Sdf_co_success) {
        log->Err("Failed to initialize list of AuthenticationParams");
        return Sdf_co_fail;
    }
    if (sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, err) != Sdf_co_success) {
        log->Err("Failed to initialize list of UacAuthInfo structures");
        sdf_listDeleteAll(&params, err);
        return Sdf_co_fail;
    }
    auto release = [&] {
        Sdf_st_error e;
        sdf_listDeleteAll(&params, &e);
        sdf_listDeleteAll(&creds, &e);
    };
    if (sdf_ivk_uaGetAuthParams(call, &params, err) != Sdf_co_success) {
        log->Err("Failed to get AuthenticationParams from call object");
        release();
        return Sdf_co_fail;
    }
    Sdf_ty_u32bit count = 0;
    sdf_listSizeOf(&params, &count, err);
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        void* element = nullptr;
        if (sdf_listGetAt(&params, i, &element, err) != Sdf_co_success || !element) {
            log->Err("Failed to get AuthenticationParams at index from list");
            release();
            return Sdf_co_fail;
        }
        const auto* challenge = static_cast<Sdf_st_authenticationParams*>(element);
        // Only Digest is answered: Basic would hand the password to the peer in the clear.
        if (!challenge->pScheme || strcasecmp(challenge->pScheme, "Digest") != 0) {
            log->Warn("AUTHENTICATION SCHEME NOT SUPPORTED: %s", challenge->pScheme ? challenge->pScheme : "");
            release();
            return Sdf_co_success;
        }
        Sdf_st_uacAuthInfo* info = nullptr;
        if (sdf_ivk_uaInitUacAuthInfo(&info, err) != Sdf_co_success || !info) {
            log->Err("Failed to initialize UAC Auth Info structure");
            release();
            return Sdf_co_fail;
        }
        {
            sip_config_RA guard;
            const sip_config& c = KXConfigManager::instance()->sip_config();
            info->pUserName = copy_of(c.device_id);
            info->pPassword = copy_of(c.auth_password);
        }
        if (sdf_listAppend(&creds, info, err) != Sdf_co_success) {
            sdf_ivk_uaFreeUacAuthInfo(info);
            log->Err("Failed to append UACAuthInfo structure to list");
            release();
            return Sdf_co_fail;
        }
    }
    if (count == 0) {
        release();
        return Sdf_co_success;
    }
    if (std::strcmp(method, "BYE") == 0)
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, err);
    if (sdf_ivk_uaStartTransaction(call, method, err) != Sdf_co_success) {
        log->Err("Cannot start a new transaction right now till the previous one is completed.");
        release();
        return Sdf_co_fail;
    }
    // The kit forms one authorised retry per challenge (more only for stale=true), so a wrong
    // password ends in the registrar's second 401 and a failure instead of a request storm.
    const bool formed = sdf_ivk_uaAddExtraHeaders(call, method, err) == Sdf_co_success &&
                        sdf_ivk_uaMoveHeaderListByCorrelation(call, kCustomCorrelation, err) == Sdf_co_success &&
                        sdf_ivk_uaMoveMsgBodyFromPersistent(call, kCustomCorrelation, err) == Sdf_co_success &&
                        sdf_ivk_uaFormRequestWithAuthorization(call, method, &params, &creds, err) == Sdf_co_success;
    release();
    if (!formed || !call->pUacTransaction || !GetSignallingPort()->CheckVIAHdr(call, call->pUacTransaction->pSipMsg) ||
        sdf_ivk_uaSendCallToPeer(call, call->pUacTransaction->pSipMsg, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0, nullptr, err) != Sdf_co_success ||
        sdf_ivk_uaEndTransaction(call, method, err) != Sdf_co_success) {
        Sdf_st_error e;
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &e);
        return Sdf_co_fail;
    }
    (void)manager;
    if (sent)
        *sent = true;
    return Sdf_co_success;
}

namespace {
void registration_completed(KXSessionManager* manager, Sdf_st_callObject* call, uint16_t code)
{
    SipLog* log = SipLog::instance();
    SignallingPort* port = GetSignallingPort();
    const bool primary = port->IsPrimaryRegistrationCall(call);
    int status = SipRegistrationStatus::SIP_REGISTRATION_REJECTED;
    const char* text = "Registration Failed";
    std::string server;
    if (code == 0) {
        status = SipRegistrationStatus::SIP_REGISTRATION_ERROR;
        text = "Internal Phone Error";
    } else if (code == 200) {
        status = SipRegistrationStatus::SIP_REGISTRATION_OK;
        text = "Registration Successfull";
        server = outbound_proxy_host(call);
        log->Diag("Get Proxy addr from call object %s", server.c_str());
        manager->AdjustExpiration(call, "REGISTER", code);
        std::string product;
        int kind = KXSessionManager::kProxyBackup;
        if (!server_product(call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr, product)) {
            log->Info("Unable to retrieve Server hdr: using third party proxy.");
        } else if (product.find("Korvan Talon") != std::string::npos) {
            log->Info("Using %s", log_escape(product.c_str()).c_str());
            kind = KXSessionManager::kProxyPrimary;
        } else {
            log->Info("Using third party proxy: %s", log_escape(product.c_str()).c_str());
        }
        primary ? manager->SetPrimaryRegistrationStatus(kind) : manager->SetBackupRegistrationStatus(kind);
    } else if (code == 423) {
        manager->AdjustExpiration(call, "REGISTER", code);
        status = SipRegistrationStatus::SIP_INCORRECT_INTERVAL;
        text = "Interval is too brief";
    }
    port->ProcessRegistrationResult(status, text, primary, server.empty() ? nullptr : server.c_str());
    if (status != SipRegistrationStatus::SIP_REGISTRATION_OK) {
        port->ClearRegistrationCall(primary);
        manager->DeleteCallFromHash(call);
    }
}
}  // namespace

Sdf_ty_retVal TransactionCompleted(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    SipMessage* message = call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
    Sdf_ty_s8bit* method_text = nullptr;
    if (!message || sdf_ivk_uaGetMethodFromSipMessage(message, &method_text, err) != Sdf_co_success || !method_text) {
        manager->DeleteCallFromHash(call);
        return Sdf_co_fail;
    }
    const std::string method = method_text;
    Sdf_ty_u16bit code = 0;
    if (sdf_ivk_uaGetRespCodeFromSipMessage(message, &code, err) != Sdf_co_success) {
        log->Err("Failed to get response code from transaction.");
        code = 0;
    }
    SignallingPort* port = GetSignallingPort();
    if (port->utm_link_active()) {
        char line[64];
        std::snprintf(line, sizeof line, "%s_RESP:%d", method.c_str(), code);
        port->UTLog(17, line);
    }
    if ((code == 401 || code == 407) && method != "NOTIFY") {
        bool sent = false;
        const Sdf_ty_retVal r = HandleTransactionAuthentication(manager, call, method.c_str(), err, &sent);
        // Credentials refused (or a challenge not answered): the registration has failed, once.
        if (sent || method != "REGISTER")
            return r;
        registration_completed(manager, call, code);
        return Sdf_co_success;
    }
    if (method == "REGISTER") {
        registration_completed(manager, call, code);
        return Sdf_co_success;
    }
    if (method == "REFER") {
        if (code == 0)
            return Sdf_co_fail;
        manager->PostEvent(new SipEvent(KX_Sip_Refer_Accepted, call, code == 202 ? 0 : sip_status_to_failure_code(code)), false);
        return Sdf_co_success;
    }
    if (method == "NOTIFY") {
        if (code == 0)
            return Sdf_co_fail;
        int result = 1;
        bool challenged = false;
        if (code == 200) {
            result = 0;
        } else if (code == 401 || code == 407) {
            result = 0;
            challenged = true;
        } else if (code == 403) {
            result = 3;
        } else if (code == 481) {
            manager->SetSubscriptionState(SUB_STATE_INACTIVE);
            manager->SendSubscribe();
            result = 4;
        }
        port->ProcessPendingNotify(call, result, challenged);
        return Sdf_co_success;
    }
    if (method == "SUBSCRIBE") {
        if (code == 200) {
            manager->AdjustExpiration(call, "SUBSCRIBE", code);
            log->Diag("Subscription successfull.");
            return Sdf_co_success;
        }
        if (code == 423)
            manager->AdjustExpiration(call, "SUBSCRIBE", code);
        log->Warn("Subscription failed.");
        manager->DeleteCallFromHash(call);
        manager->ClearSubscription();
        if (code == 423 || code == 481)
            manager->SendSubscribe();
        return Sdf_co_success;
    }
    manager->DeleteCallFromHash(call);
    return Sdf_co_success;
}

}  // namespace KX
