// Final responses to the phone's own non-INVITE requests (REGISTER, REFER, NOTIFY, SUBSCRIBE and the
// rest) and the re-sending of a challenged request with the configured credentials.
#include "sip/sip_transaction_callbacks.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/log_budget.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_call_callbacks.h"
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

char* copy_of(const KX::String& text) { return strdup(text.c_str()); }
}  // namespace

namespace KX {

AuthLists::~AuthLists()
{
    Sdf_st_error e;
    if (params_ready)
        sdf_listDeleteAll(&params, &e);
    if (creds_ready)
        sdf_listDeleteAll(&creds, &e);
}

AuthLists::Outcome AuthLists::Prepare(Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    if (sdf_listInit(&params, sdf_ivk_uaFreeAuthenticationParamsElem, err) != Sdf_co_success) {
        log->Err("Failed to initialize list of AuthenticationParams");
        return kFailed;
    }
    params_ready = true;
    if (sdf_listInit(&creds, sdf_ivk_uaFreeUacAuthInfoElem, err) != Sdf_co_success) {
        log->Err("Failed to initialize list of UacAuthInfo structures");
        return kFailed;
    }
    creds_ready = true;
    if (sdf_ivk_uaGetAuthParams(call, &params, err) != Sdf_co_success) {
        log->Err("Failed to get AuthenticationParams from call object");
        return kFailed;
    }
    Sdf_ty_u32bit count = 0;
    sdf_listSizeOf(&params, &count, err);
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        void* element = nullptr;
        if (sdf_listGetAt(&params, i, &element, err) != Sdf_co_success || !element) {
            log->Err("Failed to get AuthenticationParams at index from list");
            return kFailed;
        }
        const auto* challenge = static_cast<Sdf_st_authenticationParams*>(element);
        // Only Digest is answered: Basic would hand the password to the peer in the clear.
        if (!challenge->pScheme || strcasecmp(challenge->pScheme, "Digest") != 0) {
            log->Warn("AUTHENTICATION SCHEME NOT SUPPORTED: %s",
                challenge->pScheme ? log_escape(challenge->pScheme).c_str() : "");
            return kNotAnswered;
        }
        Sdf_st_uacAuthInfo* info = nullptr;
        if (sdf_ivk_uaInitUacAuthInfo(&info, err) != Sdf_co_success || !info) {
            log->Err("Failed to initialize UAC Auth Info structure");
            return kFailed;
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
            return kFailed;
        }
    }
    return count == 0 ? kNotAnswered : kReady;
}

Sdf_ty_retVal HandleTransactionAuthentication(
    KXSessionManager* manager, Sdf_st_callObject* call, const char* method, Sdf_st_error* err, bool* sent)
{
    SipLog* log = SipLog::instance();
    if (sent)
        *sent = false;
    AuthLists lists;
    switch (lists.Prepare(call, err)) {
    case AuthLists::kFailed:
        return Sdf_co_fail;
    case AuthLists::kNotAnswered:
        return Sdf_co_success;
    case AuthLists::kReady:
        break;
    }
    if (std::strcmp(method, "BYE") == 0)
        sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, err);
    if (sdf_ivk_uaStartTransaction(call, method, err) != Sdf_co_success) {
        log->Err("Cannot start a new transaction right now till the previous one is completed.");
        return Sdf_co_fail;
    }
    // The kit forms one authorised retry per challenge (more only for stale=true), so a wrong
    // password ends in the registrar's second 401 and a failure instead of a request storm.
    const bool formed = sdf_ivk_uaAddExtraHeaders(call, method, err) == Sdf_co_success &&
        sdf_ivk_uaMoveHeaderListByCorrelation(call, kCustomCorrelation, err) == Sdf_co_success &&
        sdf_ivk_uaMoveMsgBodyFromPersistent(call, kCustomCorrelation, err) == Sdf_co_success &&
        sdf_ivk_uaFormRequestWithAuthorization(call, method, &lists.params, &lists.creds, err) == Sdf_co_success;
    if (!formed || !call->pUacTransaction || !GetSignallingPort()->CheckVIAHdr(call, call->pUacTransaction->pSipMsg) ||
        sdf_ivk_uaSendCallToPeer(call, call->pUacTransaction->pSipMsg, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0,
            nullptr, err) != Sdf_co_success ||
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
// The reason phrase of an answer as the log shows it: escaped and cut.
std::string reason_of(SipMessage* answer)
{
    Sdf_ty_s8bit* line = nullptr;
    SipError err;
    if (!answer || sip_getStatusLineAsString(answer, &line, &err) != Sdf_co_success || !line)
        return {};
    std::string text = line;
    sdf_memfree(line);
    const size_t code = text.find(' ');
    const size_t reason = code == std::string::npos ? std::string::npos : text.find(' ', code + 1);
    text = reason == std::string::npos ? std::string() : text.substr(reason + 1);
    text = text.substr(0, text.find_first_of("\r\n"));
    return log_escape(text.substr(0, 64).c_str());
}

// Where the call's REGISTER went and the reason phrase of its answer, read while the transaction
// still holds them.
struct RegisterAnswer {
    std::string registrar;
    std::string reason;
};
RegisterAnswer register_answer(Sdf_st_callObject* call)
{
    return {RequestDestinationText(call), reason_of(call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr)};
}

void registration_completed(
    KXSessionManager* manager, Sdf_st_callObject* call, uint16_t code, const RegisterAnswer& answer)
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
        KX_LOG_AT(log, Diag, "Get Proxy addr from call object %s", server.c_str());
        manager->NoteProxyDestination(call);
        manager->AdjustExpiration(call, "REGISTER", code);
        std::string product;
        int kind = KXSessionManager::kProxyBackup;
        if (!server_product(call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr, product)) {
            KX_LOG_AT(log, Info, "Unable to retrieve Server hdr: using third party proxy.");
        } else if (product.find("Korvan Talon") != std::string::npos) {
            KX_LOG_AT(log, Info, "Using %s", log_escape(product.c_str()).c_str());
            kind = KXSessionManager::kProxyPrimary;
        } else {
            KX_LOG_AT(log, Info, "Using third party proxy: %s", log_escape(product.c_str()).c_str());
        }
        primary ? manager->SetPrimaryRegistrationStatus(kind) : manager->SetBackupRegistrationStatus(kind);
    } else if (code == 423) {
        manager->AdjustExpiration(call, "REGISTER", code);
        status = SipRegistrationStatus::SIP_INCORRECT_INTERVAL;
        text = "Interval is too brief";
    }
    // Why a registration failed, with the registrar that said so.
    if (status != SipRegistrationStatus::SIP_REGISTRATION_OK) {
        const char* why = code == 401 || code == 407 ? " (the credentials were refused)"
            : code == 403                            ? " (refused)"
                                                     : "";
        log->Warn("REGISTER to %s answered %u %s%s.", answer.registrar.c_str(), static_cast<unsigned>(code),
            answer.reason.c_str(), why);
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
        const RegisterAnswer answer = method == "REGISTER" ? register_answer(call) : RegisterAnswer {};
        bool sent = false;
        const Sdf_ty_retVal r = HandleTransactionAuthentication(manager, call, method.c_str(), err, &sent);
        // Credentials refused (or a challenge not answered): the registration has failed, once.
        if (sent || method != "REGISTER")
            return r;
        registration_completed(manager, call, code, answer);
        return Sdf_co_success;
    }
    if (method == "REGISTER") {
        registration_completed(manager, call, code, register_answer(call));
        return Sdf_co_success;
    }
    if (method == "REFER") {
        if (code == 0)
            return Sdf_co_fail;
        manager->PostEvent(
            new SipEvent(KX_Sip_Refer_Accepted, call, code == 202 ? 0 : sip_status_to_failure_code(code)), false);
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
            // The PBX lost the subscription: subscribed again after the failure's wait.
            manager->SetSubscriptionState(SUB_STATE_INACTIVE);
            manager->SubscriptionFailed(KXSessionManager::AnswerRetryAfter(call));
            result = 4;
        }
        port->ProcessPendingNotify(call, result, challenged);
        return Sdf_co_success;
    }
    if (method == "SUBSCRIBE") {
        if (code == 200) {
            manager->AdjustExpiration(call, "SUBSCRIBE", code);
            KX_LOG_AT(log, Diag, "Subscription successfull.");
            return Sdf_co_success;
        }
        if (code == 423)
            manager->AdjustExpiration(call, "SUBSCRIBE", code);
        log->Warn("Subscription failed.");
        const int64_t retry_after = KXSessionManager::AnswerRetryAfter(call);
        manager->DeleteCallFromHash(call);
        manager->ClearSubscription();
        // Subscribed again, never at once: a PBX refusing every SUBSCRIBE can't drive a storm.
        manager->SubscriptionFailed(retry_after);
        return Sdf_co_success;
    }
    manager->DeleteCallFromHash(call);
    return Sdf_co_success;
}

namespace {
// The transaction that holds the received request (the overlap one when the server one is busy).
Sdf_st_transaction* request_transaction(Sdf_st_callObject* call)
{
    for (Sdf_st_transaction* t : {call->pOverlapTransaction, call->pUasTransaction})
        if (t && t->pSipMsg && t->pSipMsg->dType == SipMessageRequest)
            return t;
    return nullptr;
}

bool request_method(Sdf_st_callObject* call, std::string& method, Sdf_st_error* err)
{
    Sdf_st_transaction* t = request_transaction(call);
    Sdf_ty_s8bit* text = nullptr;
    if (!t || sdf_ivk_uaGetMethodFromSipMessage(t->pSipMsg, &text, err) != Sdf_co_success || !text)
        return false;
    method = text;
    return true;
}

// The lines that refused or ignored requests write: a few per period and a count of the rest, so
// that a stranger's flood does not grow the log with it.
LogBudget& refusal_budget()
{
    static LogBudget* budget = new LogBudget(20, 10000, 10000);
    return *budget;
}
template <typename... Args> void refusal_line(SipLog* log, const char* format, Args... args)
{
    const LogBudget::Verdict verdict = refusal_budget().take();
    if (verdict.skipped)
        log->Warn("%u more refused requests not logged.", verdict.skipped);
    if (verdict.log)
        log->Warn(format, args...);
}

// A message-summary NOTIFY: the indication follows the body when it came from the proxy.
Sdf_ty_retVal message_summary(
    KXSessionManager* manager, Sdf_st_callObject* call, SipMessage* message, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    // The sender is the datagram's source: a Via is the sender's own claim.
    if (!manager->IsFromProxy(message)) {
        refusal_line(log, "Ignore NOTIFY: %s", DatagramSource(message).c_str());
    } else {
        // A body that can't be read is refused (400), so the proxy stops sending it again.
        auto unreadable = [&](const char* line) {
            log->Err("%s", line);
            Sdf_st_error e;
            manager->SendErrorResponse(call, "NOTIFY", 400, e);
            return Sdf_co_success;
        };
        SipMsgBody* body = nullptr;
        Sdf_st_transaction* t = request_transaction(call);
        if (!GetMessageBodyFromTransaction(t, SipMessageSummaryBody, &body) || !body)
            return unreadable("Can not retrieve summary message body in MWI.");
        SipError serr;
        MesgSummaryMessage* summary = nullptr;
        if (sip_getMesgSummaryFromMsgBody(body, &summary, &serr) != Sdf_co_success || !summary)
            return unreadable("Failed to retrieve message summary from body in MWI.");
        Sdf_ty_bool waiting = Sdf_co_false;
        const bool read = sip_getStatusFromMesgSummaryMessage(summary, &waiting, &serr) == Sdf_co_success;
        sip_freeMesgSummaryMessage(summary);
        if (!read)
            return unreadable("Failed to retrieve status from message summary in MWI.");
        manager->SetMessageWaiting(waiting == Sdf_co_true);
    }
    return manager->Send2XXResponse(call, "NOTIFY", 200, *err, false, nullptr) ? Sdf_co_success : Sdf_co_fail;
}
}  // namespace

std::string DatagramSource(SipMessage* message)
{
    SipTranspAddr source;
    Sdf_st_error err;
    if (!message || sdf_ivk_uaGetMessageSource(message, &source, &err) != Sdf_co_success)
        return "unknown";
    return TransportAddressText(source);
}

Sdf_ty_retVal TransactionReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    std::string method;
    if (!request_method(call, method, err))
        return Sdf_co_fail;
    if (method == "OPTIONS") {
        if (ProcessIncomingInvite(manager, call, err, false, true) != Sdf_co_success)
            return Sdf_co_fail;
        return manager->Send2XXResponse(call, "OPTIONS", 200, *err, false, nullptr) ? Sdf_co_success : Sdf_co_fail;
    }
    if (method != "NOTIFY") {
        log->Err("Unsupported transaction received: %s", method.c_str());
        return Sdf_co_fail;
    }
    SipMessage* message = request_transaction(call)->pSipMsg;
    SipError serr;
    SipHeader* event = nullptr;
    // A NOTIFY that names no event package is answered 489 at once (RFC 6665 8.2.1), so that no
    // transaction stays open to take the next request's answer.
    auto bad_event = [&] {
        Sdf_st_error e;
        manager->SendErrorResponse(call, "NOTIFY", 489, e);
        return Sdf_co_success;
    };
    if (sip_getHeader(message, SipHdrTypeEvent, &event, &serr) != Sdf_co_success || !event) {
        refusal_line(log, "%s", "Unsupported NOTIFY transaction received.");
        return bad_event();
    }
    Sdf_ty_s8bit* type_text = nullptr;
    if (sip_getEventTypeFromEventHdr(event, &type_text, &serr) != Sdf_co_success || !type_text || !*type_text) {
        refusal_line(log, "%s", "Failed to obtain event type from event header in MWI.");
        sip_freeSipHeader(event);
        return bad_event();
    }
    const std::string type = type_text;
    sip_freeSipHeader(event);
    if (type == "message-summary")
        return message_summary(manager, call, message, err);
    if (type == "refer") {
        // News of a transfer: a readable sipfrag status, inside a dialog where the phone sent a
        // REFER; anything else changes nothing.
        Sdf_st_error e;
        const int status = SipfragStatus(message);
        if (status < 100 || status > 699) {
            refusal_line(log, "%s", "NOTIFY of a REFER refused: no sipfrag status line 100 to 699");
            manager->SendErrorResponse(call, "NOTIFY", 400, e);
            return Sdf_co_success;
        }
        if (!manager->GetReferDialogs().Contains(message)) {
            refusal_line(log, "%s", "NOTIFY of a REFER the phone did not send");
            manager->SendErrorResponse(call, "NOTIFY", 481, e);
            return Sdf_co_success;
        }
        if (status >= 200)
            manager->GetReferDialogs().Forget(message);
        manager->PostEvent(new SipEvent(KX_Sip_Notify_On_Refer, call, 0), false);
        return Sdf_co_success;
    }
    if (type == "check-sync") {
        // A restart only on the proxy's word, as the datagram's source shows it.
        if (!manager->IsFromProxy(message)) {
            refusal_line(log, "check-sync refused: %s is not the proxy", DatagramSource(message).c_str());
            Sdf_st_error e;
            manager->SendErrorResponse(call, "NOTIFY", 403, e);
            return Sdf_co_success;
        }
        manager->Send2XXResponse(call, "NOTIFY", 200, *err, false, nullptr);
        KX_LOG_AT(log, Info, "Got check-sync. Starting application f/w upgrade...");
        GetSignallingPort()->RebootWhenIdle();
        return Sdf_co_success;
    }
    if (type == "korvan.event") {
        if (!GetSignallingPort()->ProcessNotifyReq(call)) {
            Sdf_st_error e;
            manager->SendErrorResponse(call, "NOTIFY", 606, e);
        }
        return Sdf_co_success;
    }
    refusal_line(log, "%s", "Unsupported NOTIFY transaction received.");
    Sdf_st_error e;
    manager->SendErrorResponse(call, "NOTIFY", 606, e);
    return Sdf_co_success;
}

namespace {

// The request held by the call's server transaction carries a To tag (it belongs to a dialog).
bool in_dialog(Sdf_st_callObject* call)
{
    SipMessage* request = call && call->pUasTransaction ? call->pUasTransaction->pSipMsg : nullptr;
    SipHeader* to = nullptr;
    SipError err;
    if (!request || sip_getHeader(request, SipHdrTypeTo, &to, &err) != Sdf_co_success || !to)
        return false;
    Sdf_ty_u32bit tags = 0;
    const bool tagged = sip_getTagCountFromHdr(to, &tags, &err) == Sdf_co_success && tags > 0;
    sip_freeSipHeader(to);
    return tagged;
}

}  // namespace

Sdf_ty_retVal UnknownMethodReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err)
{
    SipLog* log = SipLog::instance();
    std::string method;
    if (!request_method(call, method, err)) {
        manager->DeleteCallFromHash(call);
        return Sdf_co_fail;
    }
    Sdf_st_error e;
    if (method == "MESSAGE") {
        KX_LOG_AT(log, Diag, "Instant message not supported in this model");
        manager->SendErrorResponse(call, "MESSAGE", 603, e);
        return Sdf_co_success;
    }
    if (method == "REFER") {
        // Without a To tag the REFER names no call of the phone: there is no line to transfer, so
        // it is refused (RFC 3515 2.4.2), not accepted and then left without a NOTIFY.
        if (!in_dialog(call)) {
            manager->SendErrorResponse(call, "REFER", 403, e);
            return Sdf_co_success;
        }
        // 202 and the event when the Refer-To can be read, else 606 and nothing for call control.
        // The Refer-To is kept as read now: once the 202 has gone the transaction holds the answer.
        std::unique_ptr<ReferToInfo> refer(ExtractReferToInfo(call));
        if (!refer) {
            manager->SendErrorResponse(call, "REFER", 606, e);
            return Sdf_co_success;
        }
        manager->GetReceivedRefers().Keep(call, std::move(refer));
        manager->Send2XXResponse(call, "REFER", 202, e, false, nullptr);
        manager->PostEvent(new SipEvent(KX_Sip_Refer, call), false);
        return Sdf_co_success;
    }
    // A method the phone doesn't serve is refused as RFC 3261 8.2.1 requires, not left unanswered.
    KX_LOG_AT(log, Diag, "Unsupported method received.");
    return manager->RejectRequest(call, 405) ? Sdf_co_success : Sdf_co_fail;
}

}  // namespace KX
