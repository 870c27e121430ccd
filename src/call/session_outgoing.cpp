// The call session's outgoing call (destination checks, the request URI and To of the new INVITE,
// the offer's media) and the answer of a ringing call.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "call/session.h"
#include "call/session_access.h"
#include "runtime/events.h"
#include "sipkit/message.h"
#include "sipkit/sipkit.h"

namespace {
// MakeCall turns the dialled text into the escaped destination_, CreateNewCall builds an INVITE
// call object from it, and the SIP layer then takes that object over with the local port, address,
// transport and MIKEY message. BuildCallTarget splits a destination into user, host and port
// without touching session state. The steps share destination_, remoteParty_, encrypted_ and
// callPurpose_, so purpose and encryption must be settled before MakeCall runs. AnswerCall serves
// the other direction: it writes the keying and media values into the waiting response and only
// then sends the 200.
constexpr int kCallRelease = 2;
constexpr size_t kDestinationMax = 511;

// Also true for an empty string, so callers that need at least one digit must test for that
// themselves.
bool all_digits(const char* text)
{
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Percent-encodes what may not stand in a URI user part; false for bytes of 0x80 and above.
bool escape_destination(const char* text, std::string& out)
{
    static const char kUnsafe[] = "\"#%<>[\\]^`{|}";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (*p >= 0x80)
            return false;
        // Space (0x20) and the control characters fall below 0x21. The percent sign is in the list
        // too, so text that is already escaped is escaped again: "%20" becomes "%2520". The loop
        // ends at the terminator, which matters here because strchr would find a zero byte in
        // kUnsafe.
        if (*p < 0x21 || *p == 0x7F || std::strchr(kUnsafe, *p) != nullptr) {
            // Room for the percent sign, two hex digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return true;
}

// The INVITE transaction a new call object started, cleared before the object goes.
void clear_invite(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    // The result is ignored because the callers are already on a failure path and return an empty
    // handle either way.
    sdf_ivk_uaClearTransaction(call, Sdf_en_uacTransaction, &err);
}
}  // namespace

// Puts the session in the error state and reports code 5 both in failureCode_ and in the event. It
// releases no call object; that is left to the handles of the caller.
void KXSession::make_call_failed()
{
    SetState(S_State_Error);
    failureCode_ = 5;
    post_event(KX_Tel_Proceeding_Ev_Type, 5);
}

// Every refusal ends in S_State_Error with failure code 5, and success ends in S_State_Trying. The
// call timer starts only once the SIP layer has accepted the call.
void KXSession::MakeCall(const char* destination, const KX::SipHeaderList* headers, const char* displayName)
{
    KX::String dialled(destination != nullptr ? destination : "");
    // The group's extension is appended to the paging prefix: with prefix "*8" and group extension
    // "42" the call goes to "*842".
    if (callPurpose_ == CP_PAGING) {
        const KX::String extension = KX::CallSettings()->PagingGroupExtension(dialled.c_str());
        dialled = KX::CallSettings()->PageExtension() + extension;
    }
    // A retry with encryption skips this block and dials the destination_ left by the earlier
    // attempt, so the destination argument has no effect on where it goes.
    if (callPurpose_ != CP_ENCRYPT_RETRY) {
        destination_[0] = '\0';
        if (dialled.empty()) {
            Err("Can not make call. Destination is not specified. Session %c.", GetLineChar());
            make_call_failed();
            return;
        }
        const char* text = dialled.c_str();
        // One leading '@' is dropped. For "@" alone nothing remains, the empty text passes the
        // checks below, and CreateNewCall refuses it.
        if (text[0] == '@')
            ++text;
        std::string escaped;
        if (!escape_destination(text, escaped)) {
            Warn("dnis contains illegal characters (line %c)", GetLineChar());
            failureCode_ = 5;
            SetState(S_State_Error);
            post_event(KX_Tel_Proceeding_Ev_Type, 5);
            // The party shows the text as the user gave it, since no escaped form exists for this
            // destination.
            KX::MonitorLock lock(*this);
            remoteParty_.name_ = destination != nullptr ? destination : "";
            return;
        }
        // The limit applies to the escaped length, where a space counts as three characters. The
        // copy below adds the terminator, so it writes at most 512 bytes.
        if (escaped.size() > kDestinationMax) {
            Err("Can not make call. Destination is too long. Session %c.", GetLineChar());
            make_call_failed();
            return;
        }
        std::memcpy(destination_, escaped.c_str(), escaped.size() + 1);
    }
    // This must come before the log entry and the paging name below: CreateNewCall fills
    // remoteParty_, which the log reads and the paging branch overwrites.
    CallObjectRef call = CreateNewCall(displayName);
    if (!call) {
        make_call_failed();
        return;
    }
    // The entry is made before the INVITE is handed over, so a call that then fails is still
    // listed as dialled. Paging calls and encryption retries are not listed here.
    if (callPurpose_ == CP_ORDINARY) {
        callLogType_ = 2;
        KX::CallLog()->AddDialedCall(remoteParty_, &callLogTime_);
    } else if (callPurpose_ == CP_PAGING) {
        KX::MonitorLock lock(*this);
        remoteParty_.name_ = destination != nullptr ? destination : "";
    }
    // Without STUN the address stays empty and is passed as null.
    const KX::String address = KX::CallRtp()->IsStunUsedForRtp() ? GetLocalMediaAddress() : KX::String("");
    const KX::String proto = GetLocalMediaProto();
    const KX::String mikey = encrypted_ ? CreateMikeyRequest() : KX::String("");
    // The handle is moved away here, so call must not be used after this line.
    if (!KX::CallSip()->MakeCall(std::move(call), GetLocalMediaPort(), address.empty() ? nullptr : address.c_str(),
            proto.c_str(), mikey.c_str(), headers)) {
        make_call_failed();
        return;
    }
    StartCallTimer();
    // A session that is already in Trying gets neither a second state change nor a second event.
    if (state_ != S_State_Trying) {
        SetState(S_State_Trying);
        post_event(KX_Tel_Proceeding_Ev_Type, 0);
    }
}

CallTarget KXSession::BuildCallTarget(
    const char* destination, bool displayGiven, const char* domain, uint16_t defaultPort)
{
    CallTarget t;
    t.port = defaultPort;
    std::string text;
    std::string name;
    const std::string at = domain != nullptr && domain[0] != '\0' ? std::string("@") + domain : std::string();
    if (!all_digits(destination)) {
        text = strncasecmp(destination, "sip:", 4) == 0 ? destination + 4 : destination;
        const size_t a = text.find('@');
        if (a == std::string::npos) {
            name = text;
            text += at;
        } else {
            name = text.substr(0, a);
        }
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            unsigned long value = 0;
            size_t i = colon + 1;
            // The bound on value stops the loop soon after 65535 is passed, so a long run of
            // digits can't overflow: the largest value reachable is 655359.
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 65535; ++i)
                value = value * 10 + static_cast<unsigned long>(text[i] - '0');
            // Port 0, a missing number as in "bob@h:" and anything above 65535 keep defaultPort,
            // and port_ignored lets the caller log it.
            if (value == 0 || value > 65535)
                t.port_ignored = true;
            else
                t.port = static_cast<uint16_t>(value);
        }
    } else {
        text = std::string(destination) + at;
        name = destination;
    }
    // With a display name given, t.name stays empty and the caller supplies the name.
    if (!displayGiven)
        t.name = name.c_str();
    t.number = text.c_str();
    t.text = text.substr(0, text.find(':')).c_str();
    return t;
}

// Returns an empty handle on failure. Once the INVITE transaction is started, each failure clears
// it before the handle lets the object go. remoteParty_ may already have changed by then, but the
// call key is set only after the last step that can fail.
CallObjectRef KXSession::CreateNewCall(const char* displayName)
{
    Sdf_st_error err;
    Sdf_st_callObject* made = nullptr;
    const bool init = sdf_ivk_uaInitCall(&made, &err);
    // The creator's reference: the object goes with the handle on every failure below.
    CallObjectRef held = CallObjectRef::Adopt(made);
    Sdf_st_callObject* call = held.get();
    if (!init || call == nullptr) {
        Err("Call Init Failed. Session %c.", GetLineChar());
        return CallObjectRef();
    }
    if (!sdf_ivk_uaStartTransaction(call, "INVITE", &err)) {
        Err("Can not start new transaction. Session %c.", GetLineChar());
        return CallObjectRef();
    }
    // Checked here as well because MakeCall can arrive with nothing in destination_, for instance
    // after "@" was dialled.
    if (destination_[0] == '\0') {
        Err("Destination number is invalid. Session %c.", GetLineChar());
        clear_invite(call);
        return CallObjectRef();
    }
    const int profile = encrypted_ ? 1 : 0;
    KX::String proxyHost("");
    uint16_t proxyPort = 0;
    const bool proxy = KX::CallSettings()->ProfileProxy(profile, proxyHost, proxyPort);
    uint16_t defaultPort = 5060;
    // A proxy port of 1024 or below is not taken over: 1024 leaves the default at 5060, 1025
    // becomes the default.
    if (proxy && proxyPort != 5060 && proxyPort > 1024)
        defaultPort = proxyPort;
    // The DNS SRV setting takes precedence over the profile's proxy host. With neither, the domain
    // stays empty and a bare user is dialled without a host.
    KX::String domain("");
    if (KX::CallSettings()->UseDnsSrv())
        domain = KX::CallSettings()->ProxyAddr();
    else if (proxy)
        domain = proxyHost;
    const bool display = displayName != nullptr && displayName[0] != '\0';
    const CallTarget target = BuildCallTarget(destination_, display, domain.c_str(), defaultPort);
    // The length is tested again because the domain may have been added: 505 digits pass in
    // MakeCall, but with "@pbx.example" they make 517 characters.
    if (target.number.length() > kDestinationMax) {
        Err("Destination number is invalid. Session %c.", GetLineChar());
        clear_invite(call);
        return CallObjectRef();
    }
    if (target.port_ignored)
        Warn("Ignoring port value. Set to default %d. Session %c.", defaultPort, GetLineChar());
    {
        KX::MonitorLock lock(*this);
        remoteParty_.name_ = display ? KX::String(displayName) : target.name;
        remoteParty_.set_number(target.number);
    }
    const KX::String name = GetRemoteParty().name_;
    const KX::String quoted = name == target.text ? KX::String("") : KX::String::format("\"%s\"", name.c_str());
    SipAddrSpec* uri = nullptr;
    if (!sdf_ivk_uaSetTo(call, quoted.c_str(), target.text.c_str(), target.port, "sip", &err) ||
        !sdf_fn_uaMakeAddrSpecFromConstituents(&uri, target.text.c_str(), target.port, "sip", &err)) {
        Err("Failed to form request URI. Session %c.", GetLineChar());
        clear_invite(call);
        return CallObjectRef();
    }
    const bool changed = sdf_ivk_uaChangeRequestURI(call, uri, &err);
    // Freed before the result is examined, so the success and failure paths both release it.
    sip_freeSipAddrSpec(uri);
    if (!changed) {
        Err("Failed to form request URI. Session %c.", GetLineChar());
        clear_invite(call);
        return CallObjectRef();
    }
    // The To header has been written by now and keeps the escaped name; this only changes what is
    // shown and logged. "bob%20smith" becomes "bob smith", the number loses the added domain, and
    // an address book match replaces the name.
    if (!display) {
        const std::string dest(destination_);
        const KX::String user(dest.substr(0, dest.find('@')).c_str());
        PartyRecord party = GetRemoteParty();
        party.name_ = UnescapeUrl(user.c_str());
        party.set_number(UnescapeUrl(destination_));
        char found[128] = {};
        const bool resolved = KX::CallLog()->FindNameInAddressBook(party.number().c_str(), found, sizeof found);
        if (resolved)
            party.name_ = found;
        SetRemoteParty(party);
        KX_DEBG("Remote Party %s. Name: %s, Number: %s", resolved ? "resolved" : "set", party.name_.c_str(),
            party.number().c_str());
    }
    KX::CallSip()->SetInitDataInCallObject(call, profile);
    KX_DIAG("CreateNewCall: media port=%d protocol=%s encrypted=%s", GetLocalMediaPort(), GetLocalMediaProto().c_str(),
        encrypted_ ? "Yes" : "No");
    // target.text carries no port, so what follows the '@' is the bare host. Without an '@' the
    // whole text serves as host.
    const char* at = std::strchr(target.text.c_str(), '@');
    const KX::String host = at == nullptr ? target.text : KX::String(at + 1);
    if (!sdf_ivk_uaSetDestTransport(call, host.c_str(), target.port, "UDP", &err)) {
        Err("Failed to set destination transport. Session %c.", GetLineChar());
        clear_invite(call);
        return CallObjectRef();
    }
    Sdf_st_callObjectKey* key = nullptr;
    if (!sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &key, &err) || key == nullptr) {
        Err("Failed to get call object key from call object. Session %c", GetLineChar());
        clear_invite(call);
        return CallObjectRef();
    }
    SetCallKey(key);
    Sdf_st_nameInfo* from = nullptr;
    if (sdf_ivk_uaGetFromInfoFromCallObject(call, &from, &err) && from != nullptr) {
        // An empty From name leaves the local party as it was; the name info is freed in both
        // cases.
        if (from->pName != nullptr && from->pName[0] != '\0')
            SetLocalPartyInfo(from);
        sdf_ivk_uaFreeNameInfo(from);
    }
    if (callPurpose_ == CP_PARK) {
        // The park extension is cut from the name by length alone, without comparing the
        // characters: with a two-character extension, "*5701" becomes "701". A name no longer than
        // the extension becomes empty.
        const size_t skip = KX::CallSettings()->CallParkExtension().length();
        KX::MonitorLock lock(*this);
        const std::string n = remoteParty_.name_.c_str();
        remoteParty_.name_ = skip < n.size() ? n.substr(skip).c_str() : "";
    }
    return held;
}

// Returns true for an inactive session too, after clearing it; false means only that no call
// object was found.
bool KXSession::AnswerCall()
{
    if (!IsActive()) {
        KX_DIAG("AnswerCall ignored for session %c (session is not active).", GetLineChar());
        KX_DEBG("Clear the session %c: hook flickering.", GetLineChar());
        // The call is looked up and queued for release before ClearSession resets the session.
        if (const CallObjectRef call = GetCallObject(false))
            KX::CallDispatch()->AddDelayedRequest(kCallRelease, call.get());
        ClearSession();
        return true;
    }
    StopTone();
    const CallObjectRef callHeld = GetCallObject(false);
    Sdf_st_callObject* call = callHeld.get();
    if (call == nullptr) {
        SetState(S_State_Error);
        Err("Call not found in hash");
        return false;
    }
    // An exchange already under way is answered with a response. Otherwise, when the INVITE
    // brought no media, our 200 carries the offer, and policy 0 or 2 makes that offer encrypted.
    if (!mikey_idle()) {
        SetMikeyMsgInSrvTran(call, CreateMikeyResponse().c_str());
    } else if (!remoteMedia_) {
        KX_DIAG("mikey is idle, empty INVITE");
        const int policy = GetEncryptionPolicy();
        if (policy == 0 || policy == 2) {
            encrypted_ = true;
            encryptRequest_ = ER_ON;
            KX_DIAG("create mikey request");
            SetMikeyMsgInSrvTran(call, CreateMikeyRequest().c_str());
        }
    }
    // The port is chosen by encrypted_, so this has to follow the block above that may switch
    // encryption on. All the body edits must precede Send200ToInvite to be part of the answer.
    SetLocalMediaPortInSrvTran(call);
    if (KX::CallRtp()->IsStunUsedForRtp())
        SetLocalMediaAddrInSrvTran(call);
    KX::CallSip()->Send200ToInvite(call, false);
    answered_ = true;
    return true;
}
