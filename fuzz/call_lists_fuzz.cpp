// Fuzz target: records of calls as the call handling puts them into the call lists, written into the
// number-lists store's text and read back at the next start: every record comes back exactly as the
// list kept it, in its list and place, and every number and name the list keeps is one the store's
// rules take (the list cuts and cleans what callers send as it takes it).
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "config/config_storage.h"
#include "config/config_text.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "fuzz_support.h"

namespace {

// Keeps what each store was given and hands it back.
class Kept_Storage : public ConfigStorage {
public:
    uint32_t Load(int store, char* buffer, uint32_t capacity) override
    {
        const std::string& text = texts[store == 1];
        const uint32_t n = text.size() < capacity ? static_cast<uint32_t>(text.size()) : capacity;
        std::memcpy(buffer, text.data(), n);
        return n;
    }
    bool Save(int store, const char* buffer, uint32_t length) override
    {
        texts[store == 1].assign(buffer, length);
        return true;
    }
    std::string texts[2];
};

// A text of the input up to a zero byte (or its end).
KX::String take_text(const uint8_t*& at, const uint8_t* end)
{
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    if (!stop)
        stop = end;
    const std::string text(reinterpret_cast<const char*>(at), static_cast<size_t>(stop - at));
    at = stop < end ? stop + 1 : end;
    return KX::String(text.c_str());
}

// Whether the store's rules take the value the list keeps for the key.
bool taken(const KX::String& value, const char* section, const char* key)
{
    const setting_rule* rule = find_setting_rule(section, key);
    return !rule || !setting_problem(*rule, value.c_str());
}

void check_taken(const std::list<PartyRecord>& calls, const char* section)
{
    for (const PartyRecord& r : calls)
        if (!taken(r.number(), section, "NUMBER01") || !taken(r.name_, section, "NAME01"))
            std::abort();
}

void clear_lists(KXConfigManager* manager)
{
    {
        dialed_numbers_WA guard;
        manager->dialed_numbers().calls.clear();
    }
    recved_numbers_WA guard;
    manager->recved_numbers().calls.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    return 0;
}

// Records, each: a call type byte (mod 6), four bytes of call time (seconds), the number and the name,
// each ended by a zero byte. Missed, rejected, received and parked calls go to the received list,
// dialed ones to the dialed list, as the call handling files them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;  // 64 records of such numbers and names always fit the store
    static Kept_Storage storage;
    KXConfigManager* manager = KXConfigManager::instance();
    manager->SetStorage(&storage);
    storage.texts[0].clear();
    storage.texts[1].clear();
    clear_lists(manager);
    const uint8_t* at = data;
    const uint8_t* const end = data + size;
    while (end - at >= 5) {
        const int type = at[0] % 6;
        timeval when {};
        when.tv_sec =
            static_cast<time_t>((uint32_t(at[1]) << 24) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 8) | at[4]);
        at += 5;
        const KX::String number = take_text(at, end);
        const KX::String name = take_text(at, end);
        const PartyRecord record(&when, number.c_str(), type, name.c_str());
        if (type == PartyRecord::CT_DIALED) {
            dialed_numbers_WA guard;
            manager->dialed_numbers().add(record);
        } else if (type != PartyRecord::CT_UNKNOWN) {
            recved_numbers_WA guard;
            manager->recved_numbers().add(record);
        }
    }
    std::list<PartyRecord> dialed, received;
    {
        dialed_numbers_RA guard;
        dialed = manager->dialed_numbers().calls;
    }
    {
        recved_numbers_RA guard;
        received = manager->recved_numbers().calls;
    }
    if (dialed.size() > number_list::MAX_CALLS || received.size() > number_list::MAX_CALLS)
        std::abort();
    check_taken(dialed, "DIALED_NUMBERS");
    check_taken(received, "RECVED_NUMBERS");
    if (!manager->write_config_text(1))
        std::abort();
    clear_lists(manager);
    manager->read_config_text();
    {
        dialed_numbers_RA guard;
        if (manager->dialed_numbers().calls != dialed)
            std::abort();
    }
    {
        recved_numbers_RA guard;
        if (manager->recved_numbers().calls != received)
            std::abort();
    }
    return 0;
}
