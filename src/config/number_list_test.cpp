// Tests of the call lists and the address book.
#include "config/number_list.h"

#include "config/config_test_env.h"

namespace {

class NumberListTest : public ConfigTest { };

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
    EXPECT_STREQ(entries.back().number().c_str(), "9");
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
    EXPECT_EQ(a.store(), 1);
}

TEST_F(NumberListTest, EntriesInUseAndFree)
{
    address_book book;
    EXPECT_EQ(address_book::max_entries(), 100);
    EXPECT_TRUE(book.is_free(0));
    EXPECT_FALSE(book.is_free(-1));
    EXPECT_FALSE(book.is_free(100));

    PartyRecord named(nullptr, nullptr, 5, "Only a name");
    PartyRecord numbered(nullptr, "123", 5, nullptr);
    EXPECT_TRUE(book.set_entry(0, named));
    EXPECT_TRUE(book.set_entry(2, numbered));
    EXPECT_FALSE(book.set_entry(100, named));
    EXPECT_FALSE(book.is_free(0));
    EXPECT_FALSE(book.is_free(2));

    std::vector<int> free_list {42};
    EXPECT_EQ(book.free_entries(free_list), 98);
    ASSERT_EQ(free_list.size(), 98u);
    EXPECT_EQ(free_list[0], 1);
    EXPECT_EQ(free_list[1], 3);
    EXPECT_EQ(free_list.back(), 99);

    PartyRecord out;
    EXPECT_TRUE(book.get_entry(out, 2));
    EXPECT_STREQ(out.number().c_str(), "123");
    EXPECT_FALSE(book.get_entry(out, 5));
    EXPECT_FALSE(book.get_entry(out, 100));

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
    book.set_entry(0, PartyRecord(nullptr, "5550101", 5, "Voice mail"));
    book.set_entry(3, PartyRecord(nullptr, "sip:5550101@pbx", 5, "Alice"));
    book.set_entry(7, PartyRecord(nullptr, "5550101", 5, "Alex"));
    book.set_entry(9, PartyRecord(nullptr, "+1 (555) 777-0000", 5, "Bob"));

    PartyRecord out(nullptr, "unchanged", 5, nullptr);
    EXPECT_EQ(book.find_by_number(out, KX::String("5550101")), 7);  // entry 0 never answers
    EXPECT_EQ(book.find_by_digits(out, KX::String("5550101")), 3);
    EXPECT_STREQ(out.name_.c_str(), "Alice");
    EXPECT_EQ(book.find_by_number(out, KX::String("15557770000")), -1);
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
    book.set_entry(50, PartyRecord(nullptr, "", 5, "A"));

    PartyRecord out;
    int index = 0;
    std::vector<int> found;
    int hit;
    while ((hit = book.find_next_by_name(out, index, KX::String("al"))) >= 0) {
        found.push_back(hit);
        EXPECT_EQ(index, hit + 1);
    }
    EXPECT_EQ(found, (std::vector<int> {1, 5, 99}));
    EXPECT_EQ(index, 100);

    index = 0;
    int every = 0;
    while (book.find_next_by_name(out, index, KX::String()) >= 0)
        ++every;
    EXPECT_EQ(every, 5);
    index = 100;
    EXPECT_EQ(book.find_next_by_name(out, index, KX::String()), -1);
}

}  // namespace
