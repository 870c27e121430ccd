// The call-object table of the session manager, its key routines, and the call lists.
#include <strings.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>

#include "config/config_ports.h"
#include "config/section_guards.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "runtime/upper_ports.h"
#include "sip/session_manager.h"

namespace {
// The first tag of a From or To header, or ""; the text lives in the header until it is asked again.
const char* header_tag_text(SipHeader* header)
{
    if (header == nullptr)
        return "";
    Sdf_st_error err;
    Sdf_ty_s8bit* tag = nullptr;
    if (!sip_getTagAtIndexFromHdr(header, &tag, 0, &err) || tag == nullptr)
        return "";
    return tag;
}

SipHeader* local_tag_header(const Sdf_st_callObjectKey* k) { return k->dLocalIsTo ? k->pRemoteAddr : k->pLocalAddr; }
SipHeader* remote_tag_header(const Sdf_st_callObjectKey* k) { return k->dLocalIsTo ? k->pLocalAddr : k->pRemoteAddr; }
}  // namespace

std::string SipHeaderTag(SipHeader* header) { return header_tag_text(header); }

std::string CallKeyLocalTag(const Sdf_st_callObjectKey* k) { return header_tag_text(local_tag_header(k)); }

std::string CallKeyRemoteTag(const Sdf_st_callObjectKey* k) { return header_tag_text(remote_tag_header(k)); }

namespace {

// Percent-decoding of a URI text (malformed escapes stay as they are).
KX::String unescape(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        auto hex = [](char c) {
            return (c >= '0' && c <= '9') ? c - '0'
                : (c >= 'a' && c <= 'f')  ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')  ? c - 'A' + 10
                                          : -1;
        };
        if (*p == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
            out += static_cast<char>(hex(p[1]) * 16 + hex(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
    return KX::String(out.c_str());
}

// A display name without its double quotes, percent-decoded; without one (or "Anonymous") the user part
// of the address, as a call's party is named.
KX::String party_name(const char* name, const char* address)
{
    std::string n = name ? name : "";
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"')
        n = n.substr(1, n.size() - 2);
    if (n.empty() || strcasecmp(n.c_str(), "Anonymous") == 0) {
        const char* at = address ? std::strchr(address, '@') : nullptr;
        n = at ? std::string(address, at) : std::string();
    }
    return unescape(n.c_str());
}

// The call time from the phone's own clock (the time service's, with its correction and a date the user set).
void stamp(PartyRecord& party, struct timeval* time_out)
{
    config_ports::time_of_day(&party.call_time_);
    if (time_out)
        *time_out = party.call_time_;
}
}  // namespace

// ---- key routines ----

Sdf_ty_u32bit HashCallObjectKey(void* key)
{
    auto* k = static_cast<CallObjectHashKey*>(key);
    return (k && k->pKey && k->pKey->pCallId) ? sdf_ivk_uaElfHash(k->pKey->pCallId) : 0;
}

bool IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b)
{
    if (a == nullptr || b == nullptr || a->pCallId == nullptr || b->pCallId == nullptr)
        return false;
    if (a == b)
        return true;
    if (std::strcmp(a->pCallId, b->pCallId) != 0)
        return false;
    // A tag not yet known on one side (a CANCEL or an early request before the answer gave the
    // local tag) does not tell two legs apart.
    auto same = [](SipHeader* x, SipHeader* y) {
        if (x == nullptr || y == nullptr || x->pHeader == y->pHeader)
            return true;  // no tag, or one header: one tag
        // Each header keeps the text of its own tag.
        const char* one = header_tag_text(x);
        const char* other = header_tag_text(y);
        return *one == 0 || *other == 0 || std::strcmp(one, other) == 0;
    };
    return same(local_tag_header(a), local_tag_header(b)) && same(remote_tag_header(a), remote_tag_header(b));
}

Sdf_ty_u8bit CompareCallObjectHashKeys(void* key1, void* key2)
{
    auto* a = static_cast<CallObjectHashKey*>(key1);
    auto* b = static_cast<CallObjectHashKey*>(key2);
    return (a && b && IsSameCall(a->pKey, b->pKey)) ? 0 : 1;
}

void FreeCallObjectHashKey(void* key)
{
    auto* k = static_cast<CallObjectHashKey*>(key);
    if (k == nullptr)
        return;
    sdf_ivk_uaFreeCallObjectKey(k->pKey);
    if (k->pMsg)
        sip_freeSipMessage(k->pMsg);
    sdf_memfree(k);
}

namespace {
// Set while the table itself is freed (the phone stops with calls still in it).
std::atomic<bool> g_freeing_table {false};
}  // namespace

// An entry leaving the table gives up the table's reference; the creator's goes by hand before it
// (DeleteCallFromHash), or here when the whole table is freed with the entry still in it.
void FreeCallObjectHashElement(void* element)
{
    auto* call = static_cast<Sdf_st_callObject*>(element);
    if (call != nullptr && g_freeing_table.load()) {
        sdf_fn_uaLockMutex(&call->dCallObjectMutex);
        if (call->dRefCount > 1)
            --call->dRefCount;
        sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
    }
    sdf_ivk_uaFreeCallObject(&call);
}

void FreeCallObjectTable(Sdf_st_hash* table)
{
    g_freeing_table = true;
    sdf_ivk_uaHashFree(table);
    g_freeing_table = false;
}

void AddCallObjectRef(Sdf_st_callObject* call)
{
    sdf_fn_uaLockMutex(&call->dCallObjectMutex);
    ++call->dRefCount;
    sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
}

void DropCallObjectRefByHand(Sdf_st_callObject* call)
{
    sdf_fn_uaLockMutex(&call->dCallObjectMutex);
    if (call->dRefCount > 0)
        --call->dRefCount;
    sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
}

// ---- guard ----

CallObjectHashGuard::CallObjectHashGuard()
    : CallObjectHashGuard(KXSessionManager::instance())
{
}

CallObjectHashGuard::CallObjectHashGuard(KXSessionManager* manager)
    : manager_(manager)
{
    manager_->HashLock().lock();
}

CallObjectHashGuard::~CallObjectHashGuard() { manager_->HashLock().unlock(); }

// ---- table ----

bool KXSessionManager::GetCallObjectKey(Sdf_st_callObject* call, CallObjectHashKey** key, SipMessage* message)
{
    Sdf_st_error err;
    auto* record = static_cast<CallObjectHashKey*>(sdf_memget(sizeof(CallObjectHashKey), &err));
    if (record == nullptr) {
        *key = nullptr;
        return false;
    }
    record->pKey = nullptr;
    record->pMsg = message;
    if (message)
        sip_addRefSipMessage(message);
    *key = record;
    if (!sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &record->pKey, &err)) {
        Err("Failed to get call object key from call object.");
        return false;
    }
    return true;
}

bool KXSessionManager::AddCallToHash(Sdf_st_callObject* call)
{
    if (call == nullptr)
        return false;
    CallObjectHashGuard guard(this);
    if (!hash_ready_ || hash_.dNumberOfElements >= hash_.dMaxNumberOfElements) {
        Err("Hash table is full. Can not add new call object.");
        return false;
    }
    Sdf_st_error err;
    Sdf_st_appData* app = nullptr;
    if (!sdf_ivk_uaGetAppDataFromCallObject(call, &app, &err)) {
        Err("Error accessing the appData from the call object.");
        return false;
    }
    sdf_ivk_uaFreeCallObjectKey(static_cast<Sdf_st_callObjectKey*>(app->pData));
    app->pData = nullptr;
    Sdf_st_callObjectKey* own = nullptr;
    if (!sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &own, &err)) {
        Err("Failed to get call object key from call object.");
        sdf_ivk_uaFreeAppData(app);
        return false;
    }
    app->pData = own;
    sdf_ivk_uaFreeAppData(app);

    CallObjectHashKey* key = nullptr;
    if (!GetCallObjectKey(call, &key, nullptr)) {
        FreeCallObjectHashKey(key);
        return false;
    }
    AddCallObjectRef(call);
    if (!sdf_ivk_uaHashAdd(&hash_, call, key)) {
        Err("Failed to add call to hash table. All call objects are in use.");
        // Nothing of the failed insertion stays behind: the reference and the key go again.
        DropCallObjectRefByHand(call);
        FreeCallObjectHashKey(key);
        return false;
    }
    KX_DEBG("Call added to hash table.");
    DumpHashTable();
    return true;
}

bool KXSessionManager::DeleteCallFromHash(Sdf_st_callObject* call)
{
    Sdf_st_error err;
    Sdf_st_commonInfo* info = nullptr;
    if (call == nullptr || !sdf_ivk_uaGetCommonInfoFromCallObject(call, &info, &err)) {
        Err("Failed to delete call from the hash table.");
        return false;
    }
    InvalidateCall(info->pKey);
    CallObjectHashKey lookup {info->pKey, nullptr};
    bool removed = false;
    {
        CallObjectHashGuard guard(this);
        // Only an entry that is really in the table gives up the table's reference.
        if (hash_ready_ && sdf_ivk_uaHashFetch(&hash_, &lookup) == call) {
            sdf_ivk_uaHashRelease(&hash_, &lookup);
            // The creator's reference goes by hand, the table's with the entry.
            sdf_fn_uaLockMutex(&call->dCallObjectMutex);
            if (call->dRefCount > 1)
                --call->dRefCount;
            sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
            removed = sdf_ivk_uaHashRemove(&hash_, &lookup) == Sdf_co_success;
        } else if (hash_ready_ && sdf_ivk_uaHashFetch(&hash_, &lookup) != nullptr) {
            sdf_ivk_uaHashRelease(&hash_, &lookup);
        }
    }
    sdf_ivk_uaFreeCommonInfo(info);
    if (!removed) {
        Err("Failed to delete call from the hash table.");
        return false;
    }
    DumpHashTable();
    return true;
}

void KXSessionManager::InvalidateCall(Sdf_st_callObjectKey* key)
{
    KX::MonitorLock lock(queue_);
    for (KXEvent* event : queue_.events) {
        if (event->GetType() != KX_Sip_Event)
            continue;
        auto* sip = static_cast<SipEvent*>(event);
        auto* call = static_cast<Sdf_st_callObject*>(sip->GetCallObject());
        if (call == nullptr || sip->IsInvalidated())
            continue;
        Sdf_st_error err;
        Sdf_st_callObjectKey* event_key = nullptr;
        if (!sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &event_key, &err))
            continue;
        // The event holds its own reference on the call object until it is handled.
        if (IsSameCall(key, event_key)) {
            sip->Invalidate();
            KX_INFO("Call object invalidated.");
        }
        sdf_ivk_uaFreeCallObjectKey(event_key);
    }
}

unsigned KXSessionManager::HashTableLength()
{
    CallObjectHashGuard guard(this);
    return hash_ready_ ? hash_.dNumberOfElements : 0;
}

void KXSessionManager::DumpHashTable() { KX_DEBG("Hash Table length %d\n", static_cast<int>(HashTableLength())); }

// ---- call lists ----

void KXSessionManager::AddDialedCall(PartyRecord& party, struct timeval* time_out)
{
    stamp(party, time_out);
    party.call_type_ = PartyRecord::CT_DIALED;
    WriteCallList(party);
}

void KXSessionManager::AddReceivedCall(PartyRecord& party, struct timeval* time_out)
{
    stamp(party, time_out);
    party.call_type_ = PartyRecord::CT_RECEIVED;
    WriteCallList(party);
}

void KXSessionManager::AddCancelledCall(PartyRecord& party)
{
    stamp(party, nullptr);
    party.call_type_ = PartyRecord::CT_MISSED;
    WriteCallList(party);
}

void KXSessionManager::AddParkedCall(PartyRecord& party)
{
    stamp(party, nullptr);
    party.call_type_ = PartyRecord::CT_PARKED;
    WriteCallList(party);
}

void KXSessionManager::AddMissedKind(Sdf_st_callObject* call, int kind)
{
    Sdf_st_error err;
    Sdf_st_nameInfo* from = nullptr;
    if (!sdf_ivk_uaGetFromInfoFromCallObject(call, &from, &err))
        return;
    PartyRecord party;
    party.call_type_ = kind;
    AddPartyFromNameInfo(party, from);
    sdf_ivk_uaFreeNameInfo(from);
}

void KXSessionManager::AddMissedCall(Sdf_st_callObject* call) { AddMissedKind(call, PartyRecord::CT_REJECTED); }

void KXSessionManager::AddForwardedMissedCall(Sdf_st_callObject* call) { AddMissedKind(call, PartyRecord::CT_MISSED); }

void KXSessionManager::AddPartyFromNameInfo(PartyRecord& party, Sdf_st_nameInfo* info)
{
    if (info == nullptr)
        return;
    party.set_number(unescape(info->pAddress));
    party.name_ = party_name(info->pName, info->pAddress);
    if (!FindNameInAddressBook(party) && party.name_.empty())
        party.name_ = party.number();
    WriteCallList(party);
}

void KXSessionManager::WriteCallList(PartyRecord& party)
{
    switch (party.call_type_) {
    case PartyRecord::CT_MISSED:
    case PartyRecord::CT_REJECTED:
        KX::PostToUI(new TelephonyEvent(KX_Tel_CallMissed_Ev_Type, nullptr, 0), false);
        // The idle screen counts it, and the received calls' list shows it beside the answered ones.
        [[fallthrough]];
    case PartyRecord::CT_RECEIVED:
    case PartyRecord::CT_PARKED: {
        recved_numbers_CA guard;
        KXConfigManager::instance()->recved_numbers().add(party);
        break;
    }
    case PartyRecord::CT_DIALED: {
        dialed_numbers_CA guard;
        KXConfigManager::instance()->dialed_numbers().add(party);
        break;
    }
    default:
        break;
    }
}

void KXSessionManager::AddTalkTimeRecord(int, long, long) { }

bool KXSessionManager::FindNameInAddressBook(PartyRecord& party)
{
    address_book_RA guard;
    const address_book& book = KXConfigManager::instance()->address_book();
    PartyRecord found;
    auto lookup = [&](const KX::String& text) {
        return book.find_by_number(found, text) >= 0 || book.find_by_digits(found, text) >= 0;
    };
    if (!lookup(party.name_) && !lookup(party.number()))
        return false;
    party.name_ = found.name_;
    party.set_number(found.number());
    return true;
}
