// Call lists and address book: bounded insertion, entry access and the caller searches.
#include "config/number_list.h"

#include <strings.h>

#include <iterator>

#include "config/kx_config_manager.h"
#include "config/setting_rules.h"

namespace {

// The record as the store will read it back: what a caller or a form sent is cut to the limits of
// its keys, with control characters as blanks, so a saved record reads back as it was kept and a
// full list of the longest records still fits its store.
PartyRecord storable(const PartyRecord& record)
{
    PartyRecord kept(record);
    kept.name_ = storable_text(record.name_, PARTY_NAME_LENGTH);
    const KX::String number = storable_text(record.number(), PARTY_NUMBER_LENGTH);
    if (number != record.number())
        kept.set_number(number);
    return kept;
}

}  // namespace

number_list::number_list()
    : _config_section(1)
{
}

number_list& number_list::operator=(const number_list& other)
{
    if (this != &other)
        calls = other.calls;
    return *this;
}

void number_list::add(const PartyRecord& record)
{
    PartyRecord kept = storable(record);
    while (calls.size() > MAX_CALLS)
        calls.pop_back();
    if (calls.size() < MAX_CALLS) {
        calls.push_front(kept);
        return;
    }
    // A full list moves its oldest record to the front and writes the new one over it: its places are
    // taken once, not again for each call, so a burst of calls leaves none of them among its own blocks.
    calls.splice(calls.begin(), calls, std::prev(calls.end()));
    calls.front() = kept;
}

void number_list::compact()
{
    std::list<PartyRecord> fresh;
    for (const PartyRecord& record : calls) {
        fresh.push_back(record);
        PartyRecord& copy = fresh.back();
        copy.name_ = KX::String(record.name_.c_str());
        copy.set_number(KX::String(record.number().c_str()));
    }
    calls.swap(fresh);
}

void compact_call_lists()
{
    KXConfigManager* manager = KXConfigManager::instance();
    for (number_list* list : {&manager->recved_numbers(), &manager->dialed_numbers()}) {
        list->wrlock();
        try {
            list->compact();
        } catch (...) {
            list->unlock();
            throw;
        }
        list->unlock();
    }
}

address_book::address_book()
    : _config_section(0)
{
}

address_book& address_book::operator=(const address_book& other)
{
    for (int i = 0; i < MAX_ENTRIES; ++i)
        entries[i] = other.entries[i];
    return *this;
}

bool address_book::operator==(const address_book& other) const
{
    for (int i = 0; i < MAX_ENTRIES; ++i) {
        if (entries[i] != other.entries[i])
            return false;
    }
    return true;
}

bool address_book::in_use(int index) const { return !entries[index].name_.empty() || !entries[index].number().empty(); }

bool address_book::is_free(int index) const { return index >= 0 && index < MAX_ENTRIES && !in_use(index); }

int address_book::free_entries(std::vector<int>& indexes) const
{
    indexes.clear();
    for (int i = 0; i < MAX_ENTRIES; ++i) {
        if (!in_use(i))
            indexes.push_back(i);
    }
    return static_cast<int>(indexes.size());
}

bool address_book::set_entry(int index, const PartyRecord& record)
{
    if (index < 0 || index >= MAX_ENTRIES)
        return false;
    entries[index] = storable(record);
    return true;
}

bool address_book::clear_entry(int index)
{
    if (index < 0 || index >= MAX_ENTRIES)
        return false;
    entries[index].name_.clear();
    entries[index].set_number(KX::String());
    return true;
}

bool address_book::get_entry(PartyRecord& record, int index) const
{
    if (index < 0 || index >= MAX_ENTRIES || !in_use(index))
        return false;
    record = entries[index];
    return true;
}

int address_book::find_first(PartyRecord& record,
    bool (*match)(const PartyRecord&, const KX::String&, const KX::String&), const KX::String& text,
    const KX::String& digits) const
{
    for (int i = 1; i < MAX_ENTRIES; ++i) {
        if (in_use(i) && match(entries[i], text, digits)) {
            record = entries[i];
            return i;
        }
    }
    return -1;
}

int address_book::find_by_number(PartyRecord& record, const KX::String& number) const
{
    return find_first(
        record, [](const PartyRecord& e, const KX::String& text, const KX::String&) { return e.number() == text; },
        number, KX::String());
}

int address_book::find_by_digits(PartyRecord& record, const KX::String& number) const
{
    return find_first(
        record,
        [](const PartyRecord& e, const KX::String& text, const KX::String& digits) {
            const KX::String mine = e.digits();
            return !mine.empty() && (mine == text || mine == digits);
        },
        number, PartyRecord::to_digits(number));
}

int address_book::find_next_by_name(PartyRecord& record, int& index, const KX::String& prefix) const
{
    if (index < 0)
        index = 0;
    for (; index < MAX_ENTRIES; ++index) {
        const PartyRecord& e = entries[index];
        if (in_use(index) && e.name_.length() >= prefix.length() &&
            strncasecmp(e.name_.c_str(), prefix.c_str(), prefix.length()) == 0) {
            record = e;
            return index++;
        }
    }
    return -1;
}
