// Tests of the call lists and the address book.
#include "config/number_list.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

// Checks the call lists and the address book at two levels: as plain objects, and inside a running
// manager whose stores are saved and read back. The plain tests build their calls from a single
// integer, so number, time and order can be worked out for each record. The stored tests change
// the sections under write guards, let those guards go, write both stores and start a fresh
// manager on the same storage. They then compare the sections under read guards, so a difference
// between the kept and the reread form shows up.
class NumberListTest : public ConfigTest { };

// Call n has number n, time 1000 + n and no name, so one integer is enough to check a whole
// record.
PartyRecord call(int n, int type = PartyRecord::CT_DIALED)
{
    struct timeval t = {1000 + n, 0};
    return PartyRecord(&t, KX::String::format("%d", n).c_str(), type, nullptr);
}

TEST_F(NumberListTest, NewestFirstAndBoundedTo32)
{
    number_list l;
    l.add(call(1));
    l.add(call(1));  // the same number twice is listed twice
    EXPECT_EQ(l.entries().size(), 2u);
    for (int n = 2; n <= 40; ++n)
        l.add(call(n));
    auto entries = l.entries();
    ASSERT_EQ(entries.size(), 32u);
    EXPECT_STREQ(entries.front().number().c_str(), "40");
    // Of 41 adds the last 32 stay, 40 down to 9; both calls numbered 1 and the calls 2 to 8 have
    // been dropped.
    EXPECT_STREQ(entries.back().number().c_str(), "9");
}

// A full list writes each new call over its oldest record: the 32 records keep the places they were
// given, so a burst of calls leaves the list among no block of its own; the order and the records
// themselves are those of a list that dropped the oldest.
TEST_F(NumberListTest, FullListKeepsItsRecordsPlaces)
{
    number_list l;
    // Filled with rejected calls, while the later ones are dialed, so a field left over from an
    // overwritten record would be seen.
    for (int n = 1; n <= 32; ++n)
        l.add(call(n, PartyRecord::CT_REJECTED));
    // A std::list node keeps its address when it is spliced, so the addresses taken here stay
    // comparable after any number of adds.
    std::set<const PartyRecord*> places;
    for (const PartyRecord& r : l.calls)
        places.insert(&r);
    const PartyRecord* oldest = &l.calls.back();
    // The 33rd call takes over the node of call 1, which moves from the back to the front.
    l.add(call(33));
    EXPECT_EQ(&l.calls.front(), oldest);
    // Calls 33 to 100 are 68 overwrites, so each of the 32 nodes is reused at least twice.
    for (int n = 34; n <= 100; ++n)
        l.add(call(n));
    ASSERT_EQ(l.calls.size(), 32u);
    int expected = 100;
    for (const PartyRecord& r : l.calls) {
        EXPECT_EQ(places.count(&r), 1u);
        EXPECT_STREQ(r.number().c_str(), KX::String::format("%d", expected).c_str());
        EXPECT_EQ(r.call_time_.tv_sec, 1000 + expected);
        EXPECT_EQ(r.call_type_, PartyRecord::CT_DIALED);
        --expected;
    }
}

// Compacting copies every record into new blocks (no string is shared with the record it was) and
// keeps the list equal, in its order; an empty name stays empty.
TEST_F(NumberListTest, CompactCopiesTheRecordsIntoNewBlocks)
{
    number_list l;
    // Calls 9 to 40 remain. Only odd ones get a name, so the newest record has none and the oldest
    // is "Caller 9".
    for (int n = 1; n <= 40; ++n) {
        PartyRecord r = call(n, PartyRecord::CT_REJECTED);
        if (n % 2)
            r.name_ = KX::String::format("Caller %d", n);
        l.add(r);
    }
    number_list before;
    before = l;
    // Addresses of the texts before compacting. Empty texts are left out, as only text with
    // content has to move.
    std::vector<const char*> texts;
    for (const PartyRecord& r : l.calls)
        for (const char* t : {r.name_.c_str(), r.number().c_str(), r.digits().c_str()})
            if (*t)
                texts.push_back(t);
    l.compact();
    EXPECT_TRUE(l == before);
    ASSERT_EQ(l.calls.size(), 32u);
    EXPECT_STREQ(l.calls.front().number().c_str(), "40");
    // compact() sets the number again through set_number(), and the digits must still agree with
    // it afterwards.
    EXPECT_STREQ(l.calls.front().digits().c_str(), "40");
    EXPECT_STREQ(l.calls.front().name_.c_str(), "");
    EXPECT_STREQ(l.calls.back().name_.c_str(), "Caller 9");
    // std::count compares the pointers here, not the characters: equal text at a new address is
    // what is wanted, and one old address found again would count as shared.
    size_t shared = 0;
    for (const PartyRecord& r : l.calls)
        for (const char* t : {r.name_.c_str(), r.number().c_str(), r.digits().c_str()})
            shared += std::count(texts.begin(), texts.end(), t);
    EXPECT_EQ(shared, 0u);
}

TEST_F(NumberListTest, ListEquality)
{
    number_list a, b;
    a.add(call(1));
    b.add(call(1));
    EXPECT_TRUE(a == b);
    b.add(call(2));
    EXPECT_FALSE(a == b);
    a = b;
    EXPECT_TRUE(a == b);
    // The store number comes from the constructor; the list's assignment copies the calls and
    // nothing else.
    EXPECT_EQ(a.store(), 1);
}

TEST_F(NumberListTest, EntriesInUseAndFree)
{
    address_book book;
    EXPECT_EQ(address_book::max_entries(), 100);
    EXPECT_TRUE(book.is_free(0));
    // The range is tested before the slot is looked at, so an index outside 0 to 99 is simply not
    // free.
    EXPECT_FALSE(book.is_free(-1));
    EXPECT_FALSE(book.is_free(100));

    // A name alone or a number alone is enough to occupy a slot; one record of each kind proves
    // both halves of the test.
    PartyRecord named(nullptr, nullptr, 5, "Only a name");
    PartyRecord numbered(nullptr, "123", 5, nullptr);
    EXPECT_TRUE(book.set_entry(0, named));
    EXPECT_TRUE(book.set_entry(2, numbered));
    EXPECT_FALSE(book.set_entry(100, named));
    EXPECT_FALSE(book.is_free(0));
    EXPECT_FALSE(book.is_free(2));

    // The 42 put in beforehand must vanish, since free_entries() clears the vector before filling
    // it.
    std::vector<int> free_list {42};
    // Slots 0 and 2 are taken, which leaves 98 of 100, beginning with 1 and 3.
    EXPECT_EQ(book.free_entries(free_list), 98);
    ASSERT_EQ(free_list.size(), 98u);
    EXPECT_EQ(free_list[0], 1);
    EXPECT_EQ(free_list[1], 3);
    EXPECT_EQ(free_list.back(), 99);

    PartyRecord out;
    EXPECT_TRUE(book.get_entry(out, 2));
    EXPECT_STREQ(out.number().c_str(), "123");
    // An empty slot and an index out of range give the same answer, false.
    EXPECT_FALSE(book.get_entry(out, 5));
    EXPECT_FALSE(book.get_entry(out, 100));

    // Clearing empties the name and number but keeps time and type, so those two say nothing about
    // whether a slot is in use.
    const struct timeval kept = book.entries[2].call_time_;
    EXPECT_TRUE(book.clear_entry(2));
    EXPECT_TRUE(book.is_free(2));
    EXPECT_TRUE(book.entries[2].digits().empty());
    EXPECT_EQ(book.entries[2].call_time_.tv_sec, kept.tv_sec);
    EXPECT_EQ(book.entries[2].call_type_, 5);
    EXPECT_FALSE(book.clear_entry(-1));
}

TEST_F(NumberListTest, CallerSearches)
{
    address_book book;
    book.set_entry(0, PartyRecord(nullptr, "*86", 5, "Voice mail"));
    // Replaces the record just set and gives slot 0 the number of entry 7, so a search beginning
    // at 0 instead of 1 would return the wrong index.
    book.set_entry(0, PartyRecord(nullptr, "5550101", 5, "Voice mail"));
    book.set_entry(3, PartyRecord(nullptr, "sip:5550101@pbx", 5, "Alice"));
    book.set_entry(7, PartyRecord(nullptr, "5550101", 5, "Alex"));
    book.set_entry(9, PartyRecord(nullptr, "+1 (555) 777-0000", 5, "Bob"));

    PartyRecord out(nullptr, "unchanged", 5, nullptr);
    // This search compares the text exactly: entry 3 has the same digits inside a SIP URI, yet is
    // passed over.
    EXPECT_EQ(book.find_by_number(out, KX::String("5550101")), 7);  // entry 0 never answers
    // By digits both 3 and 7 match, and the lower index wins.
    EXPECT_EQ(book.find_by_digits(out, KX::String("5550101")), 3);
    EXPECT_STREQ(out.name_.c_str(), "Alice");
    EXPECT_EQ(book.find_by_number(out, KX::String("15557770000")), -1);
    // The spelling differs from entry 9, but both reduce to 15557770000; the search before it
    // failed because it compared the bare digits with the full text.
    EXPECT_EQ(book.find_by_digits(out, KX::String("+1 555-777-0000")), 9);
    EXPECT_EQ(book.find_by_digits(out, KX::String("abc")), -1);
    EXPECT_STREQ(out.name_.c_str(), "Bob");  // a miss leaves the output alone
}

TEST_F(NumberListTest, FindNextByName)
{
    address_book book;
    book.set_entry(1, PartyRecord(nullptr, "1", 5, "alice"));
    book.set_entry(4, PartyRecord(nullptr, "4", 5, "Bob"));
    book.set_entry(5, PartyRecord(nullptr, "5", 5, "ALbert"));
    book.set_entry(99, PartyRecord(nullptr, "99", 5, "Al"));
    // In use through its name alone, but one letter is too short for the prefix "al"; only the
    // empty prefix finds it.
    book.set_entry(50, PartyRecord(nullptr, "", 5, "A"));

    PartyRecord out;
    int index = 0;
    std::vector<int> found;
    int hit;
    // Each hit leaves the index one past itself, so calling again with the same variable goes on
    // without repeating an entry.
    while ((hit = book.find_next_by_name(out, index, KX::String("al"))) >= 0) {
        found.push_back(hit);
        EXPECT_EQ(index, hit + 1);
    }
    EXPECT_EQ(found, (std::vector<int> {1, 5, 99}));
    // The final miss runs the index to the end, so it has to be reset before another search.
    EXPECT_EQ(index, 100);

    index = 0;
    // An empty prefix matches each entry in use, here 1, 4, 5, 50 and 99.
    int every = 0;
    while (book.find_next_by_name(out, index, KX::String()) >= 0)
        ++every;
    EXPECT_EQ(every, 5);
    index = 100;
    EXPECT_EQ(book.find_next_by_name(out, index, KX::String()), -1);
}

// What a caller sends, as the stores keep it: saved with both stores, read back by a fresh manager.
class StoredPartiesTest : public ConfigNeighboursTest {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        start_manager(storage_);
    }
    // Saves both stores of the running manager and reads them into a new one.
    KXConfigManager* restart()
    {
        // Both stores are written before the new manager starts, as it knows only what the storage
        // holds. Callers go on with the pointer returned.
        KXConfigManager* m = KXConfigManager::instance();
        EXPECT_TRUE(m->write_config_text(0));
        EXPECT_TRUE(m->write_config_text(1));
        return start_manager(storage_);
    }
    // Belongs to the fixture, so the saved text is still there for the next manager.
    MemoryStorage storage_;
};

// A string with every byte kept, NUL bytes too.
KX::String bytes(const std::string& s)
{
    // The length is passed along, so a NUL in the middle does not end the string: "a\0b" arrives
    // as three bytes.
    const auto n = static_cast<HXL_UINT32>(s.size());
    return KX::String(HXL_String(s.data(), n, n + 1));
}

struct PartyCase {
    const char* what;
    std::string name, number;
    std::string kept_name, kept_number;  // as the list shows it at once and after a restart
};

TEST_F(StoredPartiesTest, WhatCallersSendIsReadBackAsItWasKept)
{
    const std::string n128(128, 'n'), u256(256, '7');
    // U+00E9 is two bytes: a cut inside it goes back to its start.
    const std::string e_acute = "\xC3\xA9";
    // The limits are 128 bytes for a name and 256 for a number, so "sip:" leaves room for 252
    // more. With 127 letters the two-byte character would end at 129 and is dropped whole; with
    // 126 it ends at exactly 128 and stays. Each control byte becomes one blank, so a CR LF pair
    // gives two. Leading blanks go, trailing ones stay.
    const PartyCase cases[] = {
        {"longest name and number", n128, u256, n128, u256},
        {"name over 128 bytes", n128 + "xyz", "1", n128, "1"},
        {"number over 256 bytes", "A", u256 + "1234", "A", u256},
        {"a 3,200-byte user part", "B", "sip:" + std::string(3200, 'u') + "@10.0.0.1", "B",
            "sip:" + std::string(252, 'u')},
        {"a 200-character display name", std::string(200, 'd'), "2", std::string(128, 'd'), "2"},
        {"a cut inside a UTF-8 letter", std::string(127, 'e') + e_acute, "3", std::string(127, 'e'), "3"},
        {"a letter that fits whole", std::string(126, 'e') + e_acute, "3", std::string(126, 'e') + e_acute, "3"},
        {"a tab", "Ann\tLee", "4", "Ann Lee", "4"},
        {"line ends", "Ann\r\nLee", "sip:4\n@h", "Ann  Lee", "sip:4 @h"},
        {"other control bytes",
            "a\x01\x1f\x7f"
            "b",
            "5\x7f", "a   b", "5 "},
        {"an escaped NUL", std::string("a\0b", 3), "6", "a b", "6"},
        {"leading blanks", "  Ann", " \t 7", "Ann", "7"},
        {"only blanks", "   ", "8", "", "8"},
        {"trailing blanks", "Ann  ", "9  ", "Ann  ", "9  "},
        {"a bracket and an equals sign", "[RECVED_NUMBERS]", "a=b", "[RECVED_NUMBERS]", "a=b"},
        {"Latin-1 bytes", "Jos\xE9", "10", "Jos\xE9", "10"},
        {"a byte 0xFF", "\xFF\xFF", "11", "\xFF\xFF", "11"},
        {"empty name", "", "12", "", "12"},
    };
    for (const PartyCase& c : cases) {
        // Fetched anew in each round, because the round before ended with a restart.
        KXConfigManager* m = KXConfigManager::instance();
        {
            struct timeval t = {1700000000, 0};
            const PartyRecord r(&t, c.number.c_str(), PartyRecord::CT_MISSED, nullptr);
            PartyRecord record(r);
            // Name and number are set through bytes(), since a plain C string would stop at the
            // NUL of one case.
            record.name_ = bytes(c.name);
            record.set_number(bytes(c.number));
            record.call_type_ = PartyRecord::CT_MISSED;
            // The write guards last to the end of this block; they must be gone before the check
            // takes its read guards and before the stores are saved.
            recved_numbers_WA r_guard;
            // The record of the previous round came back with the restart and would otherwise make
            // the size 2.
            m->recved_numbers().calls.clear();
            m->recved_numbers().add(record);
            dialed_numbers_WA d_guard;
            m->dialed_numbers().calls.clear();
            record.call_type_ = PartyRecord::CT_DIALED;
            m->dialed_numbers().add(record);
            address_book_WA b_guard;
            m->address_book().set_entry(7, record);
        }
        // A failed ASSERT leaves only this lambda, before front() could touch an empty list; the
        // remaining cases still run.
        auto holds = [&](KXConfigManager* k, const char* when) {
            recved_numbers_RA r_guard;
            dialed_numbers_RA d_guard;
            address_book_RA b_guard;
            ASSERT_EQ(k->recved_numbers().calls.size(), 1u) << c.what << when;
            ASSERT_EQ(k->dialed_numbers().calls.size(), 1u) << c.what << when;
            for (const PartyRecord* p : {&k->recved_numbers().calls.front(), &k->dialed_numbers().calls.front(),
                     &k->address_book().entries[7]}) {
                EXPECT_EQ(std::string(p->name_.c_str()), c.kept_name) << c.what << when;
                EXPECT_EQ(std::string(p->number().c_str()), c.kept_number) << c.what << when;
            }
            EXPECT_EQ(k->recved_numbers().calls.front().call_type_, PartyRecord::CT_MISSED) << c.what << when;
        };
        holds(m, " (kept)");
        m = restart();
        holds(m, " (read back)");
        const std::string log = output();
        EXPECT_EQ(log.find("read as missing"), std::string::npos) << c.what << log;
    }
}

// Two full lists of the longest records, and the longest address book, still fit their stores.
TEST_F(StoredPartiesTest, FullListsOfTheLongestRecordsAreSaved)
{
    KXConfigManager* m = KXConfigManager::instance();
    m->SetStorage(&storage_);
    const std::string huge(5000, 'w');
    {
        recved_numbers_WA r_guard;
        dialed_numbers_WA d_guard;
        address_book_WA b_guard;
        // Eight more than a list holds, so records 8 to 39 remain.
        for (int i = 0; i < 40; ++i) {
            // Times close to the lowest 32-bit value take eleven characters with the sign, which
            // makes the saved records as long as possible; the type below does the same.
            struct timeval t = {-2147483647L - 1 + i, 0};
            // The counter stands in front of the filler, so it survives the cut and still
            // identifies the record.
            PartyRecord r(
                &t, (std::to_string(i) + huge).c_str(), PartyRecord::CT_MISSED, (std::to_string(i) + huge).c_str());
            r.call_type_ = -2147483647 - 1;
            m->recved_numbers().add(r);
            m->dialed_numbers().add(r);
        }
        for (int i = 0; i < address_book::MAX_ENTRIES; ++i)
            m->address_book().set_entry(i, PartyRecord(nullptr, huge.c_str(), 5, huge.c_str()));
    }
    m = restart();
    EXPECT_EQ(output().find("does not fit"), std::string::npos);
    recved_numbers_RA r_guard;
    dialed_numbers_RA d_guard;
    address_book_RA b_guard;
    ASSERT_EQ(m->recved_numbers().calls.size(), 32u);
    ASSERT_EQ(m->dialed_numbers().calls.size(), 32u);
    EXPECT_EQ(m->recved_numbers().calls.front().number().length(), 256u);
    EXPECT_EQ(m->recved_numbers().calls.front().name_.length(), 128u);
    // The last call added, 39, is still the first after the restart, so saving and reading kept
    // the order.
    EXPECT_EQ(std::string(m->recved_numbers().calls.front().name_.c_str(), 2), "39");
    EXPECT_EQ(m->address_book().entries[99].number().length(), 256u);
}

}  // namespace
