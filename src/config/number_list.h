// Call lists (dialed and received, newest first) and the 100-entry address book.
#pragma once

#include <list>
#include <vector>

#include "config/config_section.h"
#include "config/party_record.h"

// A call list of the number-lists store: at most 32 records, newest first.
class number_list : public _config_section {
public:
    enum { MAX_CALLS = 32 };

    number_list();
    number_list& operator=(const number_list& other);
    bool operator==(const number_list& other) const { return calls == other.calls; }
    bool reboot_needed(const number_list&) const { return false; }

    // Drops the oldest records while 32 or more are held, then puts a copy at the front, its name and
    // number in the form the store reads back (see storable_text).
    void add(const PartyRecord& record);
    std::list<PartyRecord> entries() const { return calls; }
    // Copies the records into blocks taken now, one after the other, and lets the old ones go; the
    // records stay equal. A list that calls wrote in a burst has its records among the burst's blocks,
    // each holding a page that would otherwise go back once the burst's memory is freed.
    void compact();

    std::list<PartyRecord> calls;
};

// Compacts both call lists, each under its own lock (no store is marked changed: the records stay
// equal). Called once the heap is quiet after a burst, before its free pages are handed back.
void compact_call_lists();

// The phone book: a fixed slot per index 0 .. 99; entry 0 is the voice-mail entry. An entry is
// free when both its name and its number are empty.
class address_book : public _config_section {
public:
    enum { MAX_ENTRIES = 100 };

    address_book();
    address_book& operator=(const address_book& other);
    bool operator==(const address_book& other) const;
    bool reboot_needed(const address_book&) const { return false; }

    static int max_entries() { return MAX_ENTRIES; }

    bool is_free(int index) const;
    int free_entries(std::vector<int>& indexes) const;
    // Keeps the name and number in the form the store reads back (see storable_text).
    bool set_entry(int index, const PartyRecord& record);
    bool clear_entry(int index);
    bool get_entry(PartyRecord& record, int index) const;
    // Searches of entries 1 .. 99 (never the voice-mail entry); the lowest index wins; -1 when
    // nothing matches, the output then unchanged.
    int find_by_number(PartyRecord& record, const KX::String& number) const;
    int find_by_digits(PartyRecord& record, const KX::String& number) const;
    // From index upwards, the next entry whose name begins with the prefix (any letter case);
    // index is left one past the hit.
    int find_next_by_name(PartyRecord& record, int& index, const KX::String& prefix) const;

    PartyRecord entries[MAX_ENTRIES];

private:
    bool in_use(int index) const;
    int find_first(PartyRecord& record, bool (*match)(const PartyRecord&, const KX::String&, const KX::String&),
        const KX::String& text, const KX::String& digits) const;
};
