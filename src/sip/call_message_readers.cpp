// Reading the call object's messages for call control: transactions, Replaces, status line, To tag,
// NOTIFY body, offered media, "Korvan-Data" pairs, and the call-object table lookup.
#include "sip/call_message_readers.h"

#include <arpa/inet.h>

#include <memory>

#include "sip/session_manager.h"
#include "sip/sip_utils.h"

namespace {

// A text the SIP stack returns borrowed from a header, copied before the header view goes.
KX::String text_of(const char* s) { return KX::String(s ? s : ""); }

std::string trimmed(const std::string& v)
{
    const size_t b = v.find_first_not_of(" \t");
    const size_t e = v.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}

}  // namespace

SipMessage* CallServerMessage(Sdf_st_callObject* call)
{
    Sdf_st_transaction* t = call ? call->pUasTransaction : nullptr;
    return t ? t->pSipMsg : nullptr;
}

SipMessage* CallClientMessage(Sdf_st_callObject* call)
{
    Sdf_st_transaction* t = call ? call->pUacTransaction : nullptr;
    return t ? t->pSipMsg : nullptr;
}

SipMessage* CallReceivedRequest(Sdf_st_callObject* call)
{
    SipMessage* message =
        call && call->pUasTransaction ? sdf_ivk_uaGetTransactionRequest(call->pUasTransaction) : nullptr;
    return message ? message : CallServerMessage(call);
}

SipMessage* CallReceivedRequest(Sdf_st_callObject* call, const char* method)
{
    SipMessage* message =
        call ? sdf_ivk_uaGetTransactionRequest(sdf_ivk_uaGetServerTransaction(call, method)) : nullptr;
    return message ? message : CallReceivedRequest(call);
}

SipMessage* CallRequestInTurn(Sdf_st_callObject* call)
{
    SipMessage* last = CallReceivedRequest(call);
    Sdf_ty_s8bit* method = nullptr;
    Sdf_st_error err;
    if (last == nullptr || last->dType != SipMessageRequest ||
        sdf_ivk_uaGetMethodFromSipMessage(last, &method, &err) != Sdf_co_success || method == nullptr)
        return last;
    return CallReceivedRequest(call, method);
}

bool ReadReplaces(SipMessage* message, KX::String& callId, KX::String& toTag, KX::String& fromTag)
{
    SipError err;
    SipHeader* header = nullptr;
    if (message == nullptr || sip_getHeader(message, SipHdrTypeReplaces, &header, &err) != Sdf_co_success ||
        header == nullptr)
        return false;
    // Each part is a view that the next read overwrites: copied at once. A missing part stays empty,
    // so a Replaces without both tags matches no dialog.
    Sdf_ty_s8bit* part = nullptr;
    callId = sip_getCallidFromReplacesHdr(header, &part, &err) == Sdf_co_success ? text_of(part) : KX::String("");
    part = nullptr;
    toTag = sip_getToTagFromReplacesHdr(header, &part, &err) == Sdf_co_success ? text_of(part) : KX::String("");
    part = nullptr;
    fromTag = sip_getFromTagFromReplacesHdr(header, &part, &err) == Sdf_co_success ? text_of(part) : KX::String("");
    sip_freeSipHeader(header);
    return true;
}

bool ReadStatusLine(SipMessage* message, KX::String& line)
{
    SipError err;
    Sdf_ty_s8bit* text = nullptr;
    if (message == nullptr || sip_getStatusLineAsString(message, &text, &err) != Sdf_co_success || text == nullptr)
        return false;
    line = text;
    sdf_memfree(text);
    return true;
}

bool ReadNotifyBody(SipMessage* message, KX::String& body)
{
    SipError err;
    SipMsgBody* part = nullptr;
    if (message == nullptr || sip_getMsgBodyAtIndex(message, &part, 0, &err) != Sdf_co_success || part == nullptr)
        return false;
    bool ok = false;
    SipMessage* fragment = nullptr;
    if (sip_getSipMessageFromMsgBody(part, &fragment, &err) == Sdf_co_success && fragment != nullptr) {
        // A sipfrag: its status line is what tells how the transfer went.
        ok = ReadStatusLine(fragment, body);
        sip_freeSipMessage(fragment);
    } else {
        Sdf_ty_s8bit* text = nullptr;
        Sdf_ty_u32bit length = 0;
        if (sip_getUnknownFromMsgBody(part, &text, &length, &err) == Sdf_co_success && text != nullptr) {
            body = std::string(text, length).c_str();
            ok = true;
        }
    }
    sip_freeSipMsgBody(part);
    return ok;
}

bool ReadToTag(SipMessage* message, KX::String& tag)
{
    if (message == nullptr)
        return false;
    const std::string found = MessageTag(message, SipHdrTypeTo);
    if (found.empty())
        return false;
    tag = found.c_str();
    return true;
}

namespace {

// The same IPv4 address and port; false when either address is no dotted address.
bool same_place(const SipTranspAddr& a, const char* host, uint16_t port)
{
    in_addr x {}, y {};
    return a.dPort != 0 && a.dPort == port && host != nullptr && inet_pton(AF_INET, a.dIpv4, &x) == 1 &&
        inet_pton(AF_INET, host, &y) == 1 && x.s_addr == y.s_addr;
}

// The host and port of the dialog's remote target (the peer's Contact); port 5060 when it gives none.
bool remote_target_is(Sdf_st_callObject* dialog, const SipTranspAddr& source)
{
    SipAddrSpec* spec = dialog->pCommonInfo != nullptr ? dialog->pCommonInfo->pRemoteTarget : nullptr;
    SipError err;
    en_AddrType type;
    if (spec == nullptr || sip_getAddrTypeFromAddrSpec(spec, &type, &err) != Sdf_co_success || type != SipAddrSipUri)
        return false;
    SipUrl* url = nullptr;
    if (sip_getUrlFromAddrSpec(spec, &url, &err) != Sdf_co_success || url == nullptr)
        return false;
    Sdf_ty_s8bit* host = nullptr;
    Sdf_ty_u16bit port = 0;
    const bool hasHost = sip_getHostFromUrl(url, &host, &err) == Sdf_co_success && host != nullptr;
    if (sip_getPortFromUrl(url, &port, &err) != Sdf_co_success || port == 0)
        port = 5060;
    const bool same = hasHost && same_place(source, host, port);
    sip_freeSipUrl(url);
    return same;
}

}  // namespace

bool RequestFromDialogPeer(SipMessage* request, Sdf_st_callObject* dialog)
{
    SipTranspAddr source;
    Sdf_st_error err;
    if (request == nullptr || dialog == nullptr || sdf_ivk_uaGetMessageSource(request, &source, &err) != Sdf_co_success)
        return false;
    if (remote_target_is(dialog, source))
        return true;
    SipTranspAddr theirs;
    SipMessage* received = CallReceivedRequest(dialog);
    return received != nullptr && sdf_ivk_uaGetMessageSource(received, &theirs, &err) == Sdf_co_success &&
        same_place(source, theirs.dIpv4, theirs.dPort);
}

SdpMediaInfo* ReadOfferMedia(Sdf_st_callObject* call)
{
    Sdf_st_transaction* transaction = call != nullptr ? call->pUasTransaction : nullptr;
    Sdf_st_error err;
    if (transaction == nullptr || transaction->pSipMsg == nullptr ||
        !sdf_ivk_uaIsSdpBodyPresent(transaction->pSipMsg, &err))
        return nullptr;
    SipMsgBody* body = nullptr;
    if (!GetMessageBodyFromTransaction(transaction, SipSdpBody, &body) || body == nullptr)
        return nullptr;
    auto media = std::make_unique<SdpMediaInfo>();
    if (!GetMediaAddressFromTransaction(media.get(), body, -1))
        return nullptr;
    return media.release();
}

std::string KorvanDataValue(const char* header, const char* key)
{
    const std::string text(header ? header : "");
    const std::string want(key ? key : "");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && trimmed(pair.substr(0, eq)) == want)
            return trimmed(pair.substr(eq + 1));
        start = end + 1;
    }
    return std::string();
}

CallObjectRef FetchCallObject(KXSessionManager& manager, Sdf_st_callObjectKey* key)
{
    if (key == nullptr)
        return CallObjectRef();
    CallObjectHashKey lookup {key, nullptr};
    CallObjectHashGuard guard(&manager);
    auto* call = static_cast<Sdf_st_callObject*>(sdf_ivk_uaHashFetch(guard.get(), &lookup));
    if (call == nullptr)
        return CallObjectRef();
    // The caller's own reference is taken while the table still holds the entry.
    CallObjectRef held(call);
    sdf_ivk_uaHashRelease(guard.get(), &lookup);
    return held;
}

CallKeyCopy::CallKeyCopy(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    if (call != nullptr && !sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &key_, &err))
        key_ = nullptr;
}

CallKeyCopy::~CallKeyCopy()
{
    if (key_ != nullptr)
        sdf_ivk_uaFreeCallObjectKey(key_);
}
