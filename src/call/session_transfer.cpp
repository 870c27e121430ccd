// The call session's transfer, park and redirection: Refer-To texts, the REFER and its outcome,
// the park result with its confirmation, CANCEL of the own INVITE and 3xx redirection.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "call/media_hook_controller.h"
#include "call/session.h"
#include "call/session_access.h"
#include "call/session_timers.h"
#include "config/party_record.h"
#include "runtime/events.h"
#include "sipkit/sipkit.h"

namespace {
using call_access::hc;
constexpr int kBye = 0, kCancel = 1;
constexpr int kTonePound = 11;  // the pseudo-DTMF tone of "#"
constexpr int kRedirectLimit = 5;

char* copy(const std::string& text)
{
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// A value of a URI header (RFC 3261 hvalue): characters other than the unreserved ones and
// "[]/?:+$" percent-encoded, so that a Call-ID's "@" or a tag's "%" cannot be misread.
std::string header_value(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p != '\0'; ++p) {
        if (std::isalnum(*p) || std::strchr("-_.!~*'()[]/?:+$", *p) != nullptr) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
        }
    }
    return out;
}

bool digits_only(const char* text)
{
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

std::string trimmed(const char* text)
{
    std::string s(text);
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
}  // namespace

KX::String KXSession::MakeTargetUri(const char* target)
{
    KX::String host("");
    uint16_t proxyPort = 0;
    const bool proxy = KX::CallSettings()->ProfileProxy(0, host, proxyPort);
    bool useHost = proxy && !host.empty();
    bool usePort = proxy && proxyPort != 5060 && proxyPort > 1024;
    std::string uri;
    if (!digits_only(target)) {
        if (std::strchr(target, '@') != nullptr)
            useHost = usePort = false;
        if (std::strstr(target, "sip:") == nullptr)
            uri = "sip:";
    } else {
        uri = "sip:";
    }
    uri += target;
    if (useHost)
        uri += std::string("@") + host.c_str();
    if (usePort)
        uri.append(":").append(std::to_string(proxyPort));
    return KX::String(uri.c_str());
}

char* KXSession::ConstructReferToTarget(const char* target)
{
    const std::string text = std::string("Refer-To: ") + MakeTargetUri(target).c_str();
    KX_DEBG("Refer-To constructed: %s", text.c_str());
    return copy(text);
}

char* KXSession::ConstructReferTo(bool withReplaces)
{
    const CallObjectRef callHeld = GetCallObject(false);
    Sdf_st_callObject* call = callHeld.get();
    if (call == nullptr) {
        Err("Can not construct Refer-To: call not found.");
        return copy("");
    }
    Sdf_st_error err;
    Sdf_st_nameInfo* to = nullptr;
    // A To without a display name still names the party: only its address is needed.
    if (!sdf_ivk_uaGetToInfoFromCallObject(call, &to, &err) || to == nullptr || to->pAddress == nullptr) {
        if (to != nullptr)
            sdf_ivk_uaFreeNameInfo(to);
        Err("Can not construct Refer-To: To: info can not be extracted from call object.");
        return copy("");
    }
    std::string uri = std::string("sip:") + to->pAddress;
    if (to->dPort != 0 && to->dPort != 5060)
        uri.append(":").append(std::to_string(to->dPort));
    sdf_ivk_uaFreeNameInfo(to);
    std::string text = "Refer-To: " + uri;
    if ((state_ == S_State_In_Call || withReplaces) && callKey_ != nullptr) {
        Sdf_ty_s8bit* toTag = nullptr;
        Sdf_ty_s8bit* fromTag = nullptr;
        sdf_ivk_uaGetToTagFromCallObjectKey(callKey_, &toTag, &err);
        sdf_ivk_uaGetFromTagFromCallObjectKey(callKey_, &fromTag, &err);
        // A URI with a header ("?") goes in angle brackets (RFC 3515), its values escaped.
        text = "Refer-To: <" + uri + "?Replaces=" + header_value(callKey_->pCallId) + "%3Bto-tag%3D" +
            header_value(toTag) + "%3Bfrom-tag%3D" + header_value(fromTag) + ">";
    }
    KX_DIAG("Refer-To constructed: %s", text.c_str());
    return copy(text);
}

bool KXSession::CompleteTransfer(const char* referTo)
{
    const CallObjectRef callHeld = GetCallObject(false);
    Sdf_st_callObject* call = callHeld.get();
    if (call == nullptr) {
        Err("Transfer can not be completed: call object not found for transferred session.");
        return false;
    }
    if (referTo == nullptr || referTo[0] == '\0' || !KX::CallSip()->SendRefer(call, referTo)) {
        Err("Transfer completion failed.");
        return false;
    }
    return true;
}

void KXSession::NotifyReferAccepted(Sdf_st_callObject* call, bool keepCall)
{
    KX_DIAG("Session %d: NotifyReferAccepted", line_);
    if (keepCall)
        return;
    KX::CallSip()->SendRequestWith(call, kBye, nullptr, nullptr, nullptr);
    ClearSession();
}

void KXSession::NotifyOnRefer(Sdf_st_callObject* call)
{
    // The sipfrag is read before the answer: once the 200 is formed it is the transaction's message.
    KX::String body("");
    const bool framed = KX::CallMessages()->GetNotifyBody(call, body);
    KX::CallSip()->Send2XXResponse(call, "NOTIFY", 200);
    // Only a final 2xx in the sipfrag ends the transferred call: a transfer that failed keeps it.
    if (!framed || !KXSession::IsFinalSuccessFrag(body.c_str())) {
        KX_DIAG("Session %c: transfer not (yet) completed, the call stays.", GetLineChar());
        return;
    }
    hc()->ReleaseHeldLine(line_);
    KX::CallSip()->SendRequestWith(call, kBye, nullptr, nullptr, nullptr);
    ClearSession();
}

bool KXSession::IsFinalSuccessFrag(const char* body)
{
    // "SIP/2.0 2xx ..." as the first line (RFC 3515: the status line of the final response).
    if (body == nullptr || std::strncmp(body, "SIP/2.0 ", 8) != 0)
        return false;
    const char* code = body + 8;
    return code[0] == '2' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' && code[2] <= '9' &&
        (code[3] == ' ' || code[3] == '\r' || code[3] == '\n' || code[3] == '\0');
}

void KXSession::NotifyParked(Sdf_st_callObject* call, const char* parkId)
{
    if (parkId == nullptr || trimmed(parkId).empty()) {
        SetState(S_State_Error);
        NotifyParkFailed(call);
        return;
    }
    ResetMedia();
    const std::string id = trimmed(parkId);
    PartyRecord party;
    KX::String parked;
    {
        KX::MonitorLock lock(*this);
        party.name_ = KX::String::format("%s (%s)", id.c_str(), remoteParty_.name_.c_str());
        parked = remoteParty_.name_.empty() ? remoteParty_.number() : remoteParty_.name_;
    }
    party.set_number(KX::CallSettings()->CallParkExtension() + KX::String(id.c_str()));
    KX::CallLog()->AddParkedCall(party);
    // "#" plays for 90 ms; the event and the second tone follow 110 ms later, the line key 90 ms after.
    KX::CallAudio()->ReplaceSrcByDst(kTonePound, KX::AP_ANALOG, 0, 90);
    KX::CallPhone()->AddTimer(new ParkConfirmTimerEvent(110, sessionAnchor(), KX::String(id.c_str()), 1, parked));
}

void ParkConfirmTimerEvent::fire()
{
    std::lock_guard<std::recursive_mutex> lock(anchor_->mutex);
    if (anchor_->session != nullptr)
        anchor_->session->ParkConfirmed(parkId_, step_, party_);
}

void KXSession::ParkConfirmed(const KX::String& parkId, int step, const KX::String& party)
{
    if (step == 1) {
        PostUIEvent(new ParkEvent(this, parkId.c_str(), hc()->IsLineInConference(line_), 0, party.c_str()), false);
        KX::CallAudio()->ReplaceSrcByDst(kTonePound, KX::AP_ANALOG, 0, 90);
        KX::CallPhone()->AddTimer(new ParkConfirmTimerEvent(90, sessionAnchor(), parkId, 2));
        return;
    }
    HookEvent hook(KXMediaHookController::LineToButton(line_), nullptr, HookEvent::Line {line_});
    hc()->UpdateController(hook);
    // The key went to the hook controller only: with no line left active the session controller
    // must leave its in-call state, or the next key finds no session and is dropped.
    if (hc()->GetFirstActiveLine() == 0)
        KX::CallPhone()->SetControllerIdle();
    KX::UnitTestReportf(11, "OK:%s", parkId.c_str());
}

void KXSession::NotifyParkFailed(Sdf_st_callObject* /*call*/)
{
    StartMedia();
    PostUIEvent(new ParkEvent(this, "XX", hc()->IsLineInConference(line_), 7), false);
}

bool KXSession::CancelCall(Sdf_st_callObject* call)
{
    // The line's own call is held until its CANCEL went out.
    const CallObjectRef own = call == nullptr ? GetCallObject(false) : CallObjectRef();
    if (call == nullptr)
        call = own.get();
    if (call == nullptr) {
        SetState(S_State_Error);
        Err("Unable to cancel call: Call not found in hash.");
        ClearSession();
        return false;
    }
    KX::CallSip()->SendRequestWith(call, kCancel, nullptr, nullptr, nullptr);
    return true;
}

void KXSession::NotifyCancelCompleted(Sdf_st_callObject* /*call*/) { KX_INFO("NotifyCancelCompleted ignored"); }

void KXSession::NotifyCallRedirected(Sdf_st_callObject* call)
{
    KX_DIAG("NotifyCallRedirected: Session %c; State: %s", GetLineChar(), GetStateName());
    const KX::String target = KX::CallMessages()->GetCallRedirectUrl(call);
    KX_DIAG("Redirecting call to %s", target.empty() ? "Null" : target.c_str());
    KX::CallSip()->SendAck(call);
    // A chain of redirections ends after a few hops, so two servers cannot bounce a call forever.
    if (target.empty() || ++redirects_ > kRedirectLimit) {
        if (!target.empty())
            Warn("Too many redirections. Session %c.", GetLineChar());
        KX::CallSip()->DeleteCallFromHash(call);
        SetState(S_State_Error);
        return;
    }
    SetCallKey(nullptr);
    KX::CallSip()->DeleteCallFromHash(call);
    MakeCall(target.c_str(), nullptr, nullptr);
}
