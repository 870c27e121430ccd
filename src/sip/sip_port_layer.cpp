// Functions the SIP stack calls by link name: sending, header errors, time-outs, decoding answers;
// and the handling of a time-out on the dispatch thread.
#include "sip/sip_port_layer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/log_budget.h"
#include "runtime/power_mgr.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"
#include "sip/sip_network_manager.h"
#include "sip/sip_timeout_event.h"
#include "sip/sip_utils.h"

namespace {
// The phone's own requests inside a call whose time-out ends the call's dialog (RFC 3261 12.2.1.2):
// every one but those that end it already and the event requests, which keep their own rules.
bool ends_dialog_on_timeout(const std::string& method)
{
    return method != "BYE" && method != "CANCEL" && method != "ACK" && method != "NOTIFY" && method != "SUBSCRIBE" &&
        method != "REGISTER";
}

// The lines written for headers the parser could not read, and the longest value shown in one.
LogBudget& header_error_budget()
{
    static LogBudget* budget = new LogBudget(20, 10000, 10000);
    return *budget;
}
constexpr size_t kLoggedValue = 64;

struct ProxyHosts {
    std::string active;
    uint16_t active_port = 0;
    std::string backup;
    uint16_t backup_port = 0;
    bool backup_in_use = false;
    bool register_primary = false;
    bool register_backup = false;
};

ProxyHosts proxy_hosts()
{
    sip_config_RA guard;
    const sip_config& c = KXConfigManager::instance()->sip_config();
    ProxyHosts h;
    h.active = c.srv_proxy_addr.c_str();
    h.active_port = c.srv_proxy_port;
    h.backup = c.backup_proxy_addr.c_str();
    h.backup_port = c.backup_proxy_port;
    h.backup_in_use = c.backup_proxy_active;
    h.register_primary = c.register_w_proxy;
    h.register_backup = c.register_w_backup_proxy;
    return h;
}

// Replaces the host of a URI equal to from; true when it changed.
bool retarget_spec(SipAddrSpec* spec, const ProxyHosts& h)
{
    Sdf_st_error err;
    SipUrl* url = nullptr;
    if (spec == nullptr || !sip_getUrlFromAddrSpec(spec, &url, &err))
        return false;
    Sdf_ty_s8bit* host = nullptr;
    bool changed = false;
    if (sip_getHostFromUrl(url, &host, &err) && host && h.active == host) {
        changed = sip_setHostInUrl(url, h.backup.c_str(), &err) && sip_setPortInUrl(url, h.backup_port, &err);
    }
    sip_freeSipUrl(url);
    return changed;
}

}  // namespace

// ---- helpers ----

int GetCallProxyKind(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    Sdf_st_initData* profile = nullptr;
    if (call == nullptr || !sdf_ivk_uaGetInitDataFromCallObject(call, &profile, &err))
        return 2;
    Sdf_st_transportInfo* proxy = nullptr;
    int kind = 2;
    if (sdf_ivk_uaGetOutboundProxyInfoFromInitData(profile, &proxy, &err) && proxy && proxy->pIp) {
        const ProxyHosts h = proxy_hosts();
        if (!h.active.empty() && h.active == proxy->pIp)
            kind = 0;
        else if (!h.backup.empty() && h.backup == proxy->pIp)
            kind = 1;
    }
    sdf_ivk_uaFreeTransportInfo(proxy);
    sdf_ivk_uaFreeInitData(profile);
    return kind;
}

bool RetargetRequest(SipMessage* message)
{
    const ProxyHosts h = proxy_hosts();
    Sdf_st_error err;
    SipHeader* to = nullptr;
    if (sip_getHeader(message, SipHdrTypeTo, &to, &err)) {
        SipAddrSpec* spec = nullptr;
        if (sip_getAddrSpecFromHdr(to, &spec, &err) && retarget_spec(spec, h))
            sip_setAddrSpecInHdr(to, spec, &err);
        sip_freeSipAddrSpec(spec);
        sip_freeSipHeader(to);
    }
    SipReqLine* line = nullptr;
    if (sip_getReqLineFromSipReqMsg(message, &line, &err)) {
        SipAddrSpec* spec = nullptr;
        if (sip_getAddrSpecFromReqLine(line, &spec, &err) && retarget_spec(spec, h))
            sip_setAddrSpecInReqLine(line, spec, &err);
        sip_freeSipAddrSpec(spec);
        sip_freeSipReqLine(line);
    }
    return true;
}

bool SetCallOutboundProxy(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    Sdf_st_initData* own = OwnInitData(call);
    if (own == nullptr)
        return true;
    const ProxyHosts h = proxy_hosts();
    sdf_ivk_uaSetDefaultOutboundProxy(own, h.backup.c_str(), h.backup_port, &err);
    return true;
}

bool ResendCall(Sdf_st_callObject* call, SipMessage* message)
{
    Sdf_st_error err;
    call->pCallInfo->dState = Sdf_en_idle;
    if (!sdf_ivk_uaSendCallToPeer(call, message, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0, nullptr, &err)) {
        SipLog::instance()->Err("sdf_ivk_uaSendCallToPeer failed");
        return false;
    }
    return true;
}

// ---- the datagrams of one event ----

namespace {

struct HeldDatagram {
    int batches = 0;  // batches open on the thread
    bool held = false;
    int fd = -1;
    sockaddr_in to {};
    std::string bytes;
};
thread_local HeldDatagram held_datagram;

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The answers that an event's next answer follows at once: a 100 Trying (the INVITE's next answer), and
// the 200 of a CANCEL (the cancelled INVITE's 487).
bool is_held_answer(const char* data, size_t length)
{
    const std::string_view text(data, length);
    if (starts_with(text, "SIP/2.0 100 "))
        return true;
    if (!starts_with(text, "SIP/2.0 200 "))
        return false;
    const std::string_view head = text.substr(0, text.find("\r\n\r\n"));
    const size_t cseq = head.find("\r\nCSeq:");
    if (cseq == std::string_view::npos)
        return false;
    std::string_view line = head.substr(cseq + 2);
    line = line.substr(0, line.find("\r\n"));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line.size() > 7 && line.substr(line.size() - 7) == " CANCEL";
}

bool send_one(int fd, const void* data, size_t length, const sockaddr_in& to)
{
    return ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
}

// The socket the held datagram was taken for, when it is still the phone's: a socket closed meanwhile
// may have given its number to another.
bool held_socket_current(const HeldDatagram& h)
{
    KXSessionManager* manager = KXSessionManager::current();
    KXSipNetworkManager* network = manager && manager->IsRunning() ? manager->GetNetworkManager() : nullptr;
    return network && network->GetSocket() == h.fd;
}

void send_held_alone()
{
    HeldDatagram& h = held_datagram;
    if (!h.held)
        return;
    h.held = false;
    if (!held_socket_current(h) || !send_one(h.fd, h.bytes.data(), h.bytes.size(), h.to))
        SipLog::instance()->Err("Could not send SIP message.");
}

// Sends a datagram of the phone's socket: held, with the one held before it, or at once.
bool send_datagram(int fd, const char* data, size_t length, const sockaddr_in& to)
{
    HeldDatagram& h = held_datagram;
    if (h.held && h.fd != fd)
        send_held_alone();
    if (!h.held) {
        if (h.batches > 0 && is_held_answer(data, length)) {
            h.held = true;
            h.fd = fd;
            h.to = to;
            h.bytes.assign(data, length);
            return true;
        }
        return send_one(fd, data, length, to);
    }
    h.held = false;
    sockaddr_in targets[2] = {h.to, to};
    iovec parts[2] = {{h.bytes.data(), h.bytes.size()}, {const_cast<char*>(data), length}};
    mmsghdr messages[2] {};
    for (int i = 0; i < 2; ++i) {
        messages[i].msg_hdr.msg_name = &targets[i];
        messages[i].msg_hdr.msg_namelen = sizeof targets[i];
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(fd, messages, 2, MSG_NOSIGNAL);
    if (sent == 2)
        return true;
    // What did not leave is sent on its own, in order.
    if (sent < 1 && !send_one(fd, h.bytes.data(), h.bytes.size(), h.to))
        SipLog::instance()->Err("Could not send SIP message.");
    return send_one(fd, data, length, to);
}

}  // namespace

SipSendBatch::SipSendBatch() { ++held_datagram.batches; }

SipSendBatch::~SipSendBatch()
{
    if (--held_datagram.batches == 0)
        send_held_alone();
}

// ---- hooks the stack calls ----

Sdf_ty_bool sip_sendToNetwork(
    const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, SipTranspAddr* pAddr, Sdf_ty_u32bit dTranspType, SipError*)
{
    KXSessionManager* manager = KXSessionManager::current();
    if (manager == nullptr || !manager->IsRunning())
        return Sdf_co_true;
    SipLog* log = SipLog::instance();
    if (HXL_Singleton<SIPDebugGroup>::instance()->enabled(HXL_DL_VERBOSE)) {
        // The last character is not shown, as the line has always shown it.
        const size_t shown = dLength ? dLength - 1 : 0;
        KX_LOG_AT(log, Diag, "Sending message to %s:%d\n %s\n", pAddr ? pAddr->dIpv4 : "", pAddr ? pAddr->dPort : 0,
            RedactCredentials(pBuffer, shown).c_str());
    }
    KX::PowerMgr::instance()->OnNetworkActivity();
    if (!(dTranspType & Sdf_en_protoUdp)) {
        log->Err("TCP is not supported yet.");
        return Sdf_co_false;
    }
    KXSipNetworkManager* network = manager->GetNetworkManager();
    const int fd = network ? network->GetSocket() : -1;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(pAddr ? pAddr->dPort : 0);
    if (fd < 0 || pAddr == nullptr || ::inet_pton(AF_INET, pAddr->dIpv4, &to.sin_addr) != 1 ||
        !send_datagram(fd, pBuffer, dLength, to)) {
        log->Err("Could not send SIP message.");
        return Sdf_co_false;
    }
    return Sdf_co_true;
}

Sdf_ty_bool sip_reportHeaderError(void*, SipHdrParseError* pError)
{
    if (pError == nullptr || pError->pName == nullptr)
        return Sdf_co_false;
    const char* name = pError->pName;
    const bool secret = ::strcasecmp(name, "Authorization:") == 0 || ::strcasecmp(name, "Proxy-Authorization:") == 0;
    // A flood of bad headers writes a few lines per period and a count of the rest; each value is
    // cut, so no line grows with what the peer sent.
    const LogBudget::Verdict verdict = header_error_budget().take();
    if (verdict.skipped)
        SipLog::instance()->Warn("%u more incorrect headers not logged.", verdict.skipped);
    if (verdict.log) {
        const std::string value = pError->pValue ? pError->pValue : "";
        const std::string shown = secret  ? "<hidden>"
            : value.size() > kLoggedValue ? KX::log_escape(value.substr(0, kLoggedValue).c_str()) + "..."
                                          : KX::log_escape(value.c_str());
        SipLog::instance()->Warn("Received incorrect header: %s (%s)", KX::log_escape(name).c_str(), shown.c_str());
    }
    if (std::strcmp(name, "Date:") == 0 || std::strcmp(name, "Warning:") == 0)
        return Sdf_co_true;
    if (std::strcmp(name, "Contact:") == 0) {
        if (pError->pValue && *pError->pValue) {
            std::free(pError->pValue);
            pError->pValue = ::strdup(" ");
        }
        return Sdf_co_true;
    }
    return Sdf_co_false;
}

Sdf_ty_bool sip_preprocessSdpLine(const Sdf_ty_s8bit*, Sdf_ty_s8bit** ppSubstitute)
{
    if (ppSubstitute)
        *ppSubstitute = nullptr;
    return Sdf_co_true;
}

Sdf_ty_bool sip_acceptBadSdpLine(const Sdf_ty_s8bit*) { return Sdf_co_false; }

Sdf_ty_bool sip_decodeHeader(en_HeaderType) { return Sdf_co_true; }

Sdf_ty_bool sip_checkMessageBody(const Sdf_ty_s8bit*) { return Sdf_co_false; }

// The hook runs on a thread of the stack: it only hands the time-out to the dispatch thread.
void sip_reportTimeout(Sdf_st_eventContext* pContext)
{
    KXSessionManager* manager = KXSessionManager::current();
    if (manager == nullptr || !manager->IsRunning()) {
        sdf_ivk_uaFreeEventContext(pContext);
        return;
    }
    manager->PostEvent(new SipTimeoutEvent(pContext), false);
}

// ---- the time-out on the dispatch thread ----

void KXSessionManager::EndDialogAfterTimeout(Sdf_st_callObject* call, const std::string& method)
{
    // The timed-out transaction is given up and the dialog ended, so that the far end (or the
    // proxy keeping the dialog's route) does not keep a call the phone has left. The BYE of a dialog
    // whose route names a host waits for the name, and is retried until it is answered or Timer F.
    const std::string what = method == "ACK"
        ? "The ACK of the call could not be sent along its route (its host name failed, answered an address "
          "no call can go to, or cannot be used)"
        : method + " timed out";
    // The phone's own BYE, sent right after the ACK, already ends the dialog: it is kept, not replaced.
    if (method == "ACK" && call->pCallInfo && call->pCallInfo->dState == Sdf_en_byeSent && call->pUacTransaction &&
        call->pUacTransaction->pSipMsg) {
        Warn("%s: the call is ended by the BYE already under way.", what.c_str());
        return;
    }
    Sdf_st_error err;
    sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
    if (call->pCallInfo)
        call->pCallInfo->dState = Sdf_en_callEstablished;
    if (SendRequest(call))
        Warn("%s: the call is ended with BYE.", what.c_str());
    else
        Err("%s: the call is ended, but its BYE could not be sent.", what.c_str());
}

void KXSessionManager::ProcessTimeout(Sdf_st_eventContext* context)
{
    KX::SignallingPort* signalling = KX::GetSignallingPort();
    auto* app = context ? static_cast<Sdf_st_appData*>(context->pData) : nullptr;
    auto* key = app ? static_cast<Sdf_st_callObjectKey*>(app->pData) : nullptr;
    CallObjectHashKey lookup {key, nullptr};
    Sdf_st_callObject* call = nullptr;
    {
        CallObjectHashGuard guard(this);
        if (key && hash_ready_)
            call = static_cast<Sdf_st_callObject*>(sdf_ivk_uaHashFetch(&hash_, &lookup));
        if (call)
            AddCallObjectRef(call);  // held across the handling below, outside the table lock
        if (call)
            sdf_ivk_uaHashRelease(&hash_, &lookup);
    }
    if (call == nullptr) {
        sdf_ivk_uaFreeEventContext(context);
        return;
    }
    // The kit names an ACK of a 2xx that could not be sent: the ACK is no message of a transaction of its
    // own, and the client transaction may hold the phone's next request by then (the re-INVITE that
    // follows the ACK at once when the answer refused the call's encryption). Otherwise what timed out is
    // the last message of the client transaction, else of the server transaction.
    const bool ack_reported = context && context->dTimedOutRequest && std::strcmp(context->dTimedOutMethod, "ACK") == 0;
    bool client = ack_reported || (call->pUacTransaction && call->pUacTransaction->pSipMsg);
    SipMessage* message = call->pUacTransaction && call->pUacTransaction->pSipMsg
        ? call->pUacTransaction->pSipMsg
        : (call->pUasTransaction ? call->pUasTransaction->pSipMsg : nullptr);
    Sdf_st_error err;
    Sdf_ty_s8bit* method_text = nullptr;
    bool handled = false;
    if (ack_reported) {
        method_text = context->dTimedOutMethod;
    } else if (message == nullptr) {
        handled = true;
    } else if (!sdf_ivk_uaGetMethodFromSipMessage(message, &method_text, &err) || method_text == nullptr) {
        Err("Unable to get Method Name from Message.");
        handled = true;
    }
    const std::string method = method_text ? method_text : "";
    bool in_dialog = false;
    if (key && key->pRemoteAddr) {
        Sdf_ty_u32bit tags = 0;
        in_dialog = sip_getTagCountFromHdr(key->pRemoteAddr, &tags, &err) && tags > 0;
    }
    // The kit reports the ACK of a 2xx that could not follow its route (a host name that failed, or one
    // it cannot use) as the call's time-out: the call ends, as the far end would re-send its 2xx into
    // silence. (A final response of the phone that went unacknowledged is no such report, though the
    // call's last ACK may still be its client message.)
    const Sdf_ty_state state = call->pCallInfo ? call->pCallInfo->dState : Sdf_en_callEstablished;
    const bool answering = state == Sdf_en_finalSuccessSent || state == Sdf_en_finalFailureSent ||
        state == Sdf_en_reInviteFinalResponseSent;
    const bool ack_not_sent =
        !handled && (ack_reported || (client && !answering && message->dType == SipMessageRequest && method == "ACK"));
    if (!handled) {
        const bool request = ack_reported || message->dType == SipMessageRequest;
        if (request && method != "ACK") {
            if (client && call->pUacTransaction->dSocket != -1) {
                ::close(call->pUacTransaction->dSocket);
                call->pUacTransaction->dSocket = -1;
            }
            if (method != "REGISTER" && method != "SUBSCRIBE") {
                const ProxyHosts h = proxy_hosts();
                const int kind = GetCallProxyKind(call);
                // A request inside a dialog that the far end leaves unanswered says nothing of the
                // registration: only out-of-dialog requests count as the proxy's silence.
                if (kind == 0) {
                    const bool switched = h.backup_in_use || signalling->SwitchToProxy(false);
                    if (!switched) {
                        Warn("Request %s timeout.", method.c_str());
                    } else {
                        Warn("Resending %s to backup proxy", method.c_str());
                        if (method == "INVITE" && !in_dialog)
                            RetargetRequest(message);
                        SetCallOutboundProxy(call);
                        handled = ResendCall(call, message);
                    }
                    if (!h.active.empty() && h.register_primary && !in_dialog)
                        signalling->ProcessRegistrationResult(1, "Request timeout", true, nullptr);
                } else if (kind == 1) {
                    if (h.backup_in_use)
                        signalling->SwitchToProxy(true);
                    Warn("Request %s timeout.", method.c_str());
                    if (!h.backup.empty() && h.register_backup && !in_dialog)
                        signalling->ProcessRegistrationResult(1, "Request timeout", false, nullptr);
                }
            }
        } else if (!ack_not_sent) {
            Warn("Response %s timeout.", method.c_str());
        }
    }
    if (!handled) {
        bool keep_call = false;
        if (method == "REGISTER" && client) {
            Warn("REGISTER to %s timed out: the registrar did not answer.", RequestDestinationText(call).c_str());
            const bool primary = signalling->IsPrimaryRegistrationCall(call);
            signalling->ClearRegistrationCall(primary);
            signalling->ProcessRegistrationResult(1, "Unable to locate SIP registrar", primary, nullptr);
        } else if (method == "NOTIFY" && client) {
            keep_call = signalling->ProcessPendingNotify(call, 2, false);
            if (keep_call)
                SubscriptionFailed(-1);  // the phone's NOTIFY went unanswered: the subscription is gone
        } else if (method == "SUBSCRIBE") {
            signalling->ClearSubscription();
            if (client)
                SubscriptionFailed(-1);
        }
        if (controller_ && controller_->OwnsCall(call)) {
            if (client && in_dialog && (ends_dialog_on_timeout(method) || ack_not_sent))
                EndDialogAfterTimeout(call, method);
            PostEvent(new SipEvent(KX_Sip_Timeout, call, ack_not_sent ? kSipTimeoutAckNotSent : 0), false);
        } else {
            signalling->DeleteDelayedRequest(call);
            if (keep_call)
                sdf_ivk_uaClearTransaction(call, client ? Sdf_en_uacTransaction : Sdf_en_uasTransaction, &err);
            else
                DeleteCallFromHash(call);
        }
    }
    sdf_ivk_uaFreeCallObject(&call);
    sdf_ivk_uaFreeEventContext(context);
}
