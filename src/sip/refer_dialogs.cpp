// The phone's REFER dialogs, matched against NOTIFYs, and the status of a sipfrag body.
#include "sip/refer_dialogs.h"

#include <algorithm>
#include <cctype>

#include "sip/session_manager.h"
#include "sip/sip_utils.h"

ReceivedRefers::ReceivedRefers() = default;
ReceivedRefers::~ReceivedRefers() = default;

void ReceivedRefers::Keep(const Sdf_st_callObject* call, std::unique_ptr<ReferToInfo> info)
{
    if (call == nullptr || !info)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    refers_.erase(std::remove_if(refers_.begin(), refers_.end(), [call](const auto& r) { return r.first == call; }),
        refers_.end());
    if (refers_.size() >= kMaxRefers)
        refers_.pop_front();
    refers_.emplace_back(call, std::move(info));
}

std::unique_ptr<ReferToInfo> ReceivedRefers::Take(const Sdf_st_callObject* call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = refers_.begin(); it != refers_.end(); ++it) {
        if (it->first == call) {
            std::unique_ptr<ReferToInfo> info = std::move(it->second);
            refers_.erase(it);
            return info;
        }
    }
    return nullptr;
}

size_t ReceivedRefers::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refers_.size();
}

void ReferDialogs::Note(Sdf_st_callObject* call)
{
    if (call == nullptr || call->pCommonInfo == nullptr || call->pCommonInfo->pKey == nullptr ||
        call->pCommonInfo->pKey->pCallId == nullptr)
        return;
    const Sdf_st_callObjectKey* key = call->pCommonInfo->pKey;
    const Dialog dialog {key->pCallId, CallKeyLocalTag(key), CallKeyRemoteTag(key)};
    std::lock_guard<std::mutex> lock(mutex_);
    dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), dialog), dialogs_.end());
    if (dialogs_.size() >= kMaxDialogs)
        dialogs_.pop_front();
    dialogs_.push_back(dialog);
}

ReferDialogs::Dialog ReferDialogs::DialogOf(SipMessage* notify)
{
    Dialog dialog;
    SipError err;
    SipHeader* header = nullptr;
    if (notify && sip_getHeader(notify, SipHdrTypeCallId, &header, &err) == Sdf_co_success && header) {
        Sdf_ty_s8bit* value = nullptr;
        if (sip_getValueFromCallIdHdr(header, &value, &err) == Sdf_co_success && value)
            dialog.call_id = value;
        sip_freeSipHeader(header);
    }
    dialog.local_tag = MessageTag(notify, SipHdrTypeTo);
    dialog.remote_tag = MessageTag(notify, SipHdrTypeFrom);
    return dialog;
}

bool ReferDialogs::Contains(SipMessage* notify) const
{
    const Dialog dialog = DialogOf(notify);
    if (dialog.call_id.empty() || dialog.local_tag.empty())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // The far end's tag is not yet known when the REFER went before the dialog was confirmed.
    return std::any_of(dialogs_.begin(), dialogs_.end(), [&](const Dialog& d) {
        return d.call_id == dialog.call_id && d.local_tag == dialog.local_tag &&
            (d.remote_tag.empty() || d.remote_tag == dialog.remote_tag);
    });
}

void ReferDialogs::Forget(SipMessage* notify)
{
    const Dialog dialog = DialogOf(notify);
    std::lock_guard<std::mutex> lock(mutex_);
    dialogs_.erase(std::remove_if(dialogs_.begin(), dialogs_.end(),
                       [&](const Dialog& d) { return d.call_id == dialog.call_id && d.local_tag == dialog.local_tag; }),
        dialogs_.end());
}

size_t ReferDialogs::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dialogs_.size();
}

int SipfragStatus(SipMessage* notify)
{
    SipError err;
    Sdf_ty_u32bit count = 0;
    if (notify == nullptr || sip_getMsgBodyCount(notify, &count, &err) != Sdf_co_success)
        return -1;
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        SipMsgBody* part = nullptr;
        if (sip_getMsgBodyAtIndex(notify, &part, i, &err) != Sdf_co_success || part == nullptr)
            continue;
        Sdf_ty_s8bit* text = nullptr;
        Sdf_ty_u32bit length = 0;
        std::string body;
        if (sip_getUnknownFromMsgBody(part, &text, &length, &err) == Sdf_co_success && text)
            body.assign(text, length);
        sip_freeSipMsgBody(part);
        if (body.compare(0, 8, "SIP/2.0 ") != 0)
            continue;
        const size_t digits = body.find_first_not_of("0123456789", 8);
        const size_t end = digits == std::string::npos ? body.size() : digits;
        if (end - 8 != 3 || (end < body.size() && body[end] != ' ' && body[end] != '\r' && body[end] != '\n'))
            return -1;
        return std::stoi(body.substr(8, 3));
    }
    return -1;
}
