// Tests of the string list: name=value lookups, the multi-string form, files and sorting.
#include "hxl/hxl_string_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "hxl/hxl_test_library.h"

namespace {

using String_List_Test = HXL_Library_Test;

HXL_String_List make(std::initializer_list<const char*> entries)
{
    HXL_String_List list;
    for (const char* e : entries)
        list.push_back(e);
    return list;
}

TEST_F(String_List_Test, ValueOfMatchesWholeNameIgnoringCase)
{
    // "ident" stands before "id", so a prefix match would give 7 for "id"; "Id=6" shows that the
    // first of equal names wins.
    HXL_String_List list = make({"ident=7", "novalue", "id=5", "Id=6", "empty=", "=x"});
    struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"ID", "5"},
        {"id", "5"},
        {"ident", "7"},
        {"iden", ""},
        {"novalue", ""},
        {"empty", ""},
        {"", "x"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(list.value_of(c.key).c_str(), c.value) << c.key;
}

TEST_F(String_List_Test, SetValueReplacesNameLettersOrAppends)
{
    HXL_String_List list = make({"a=0", "mode=1"});
    list.set_value("Mode", "2");
    list.set_value("new", "3");
    // The replaced entry keeps its place but takes the new spelling "Mode", while the unknown name
    // goes to the end.
    EXPECT_EQ(list, make({"a=0", "Mode=2", "new=3"}));
}

TEST_F(String_List_Test, NameAndValueOfEntries)
{
    HXL_String_List list = make({"=x", "x", "k=v=w"});
    EXPECT_STREQ(list.name_at(0).c_str(), "");
    EXPECT_STREQ(list.value_at(0).c_str(), "x");
    EXPECT_STREQ(list.name_at(1).c_str(), "x");
    EXPECT_STREQ(list.value_at(1).c_str(), "");
    EXPECT_STREQ(list.name_at(2).c_str(), "k");
    EXPECT_STREQ(list.value_at(2).c_str(), "v=w");
}

TEST_F(String_List_Test, AssignMultiStringStopsAtEmptyTextOrEndOfBuffer)
{
    HXL_String_List list;
    const char two[] = "a=1\0b=2\0\0c=3\0";
    // The size leaves out the literal's own NUL. Entries end at offsets 3 and 7; the NUL at 8
    // closes an empty text, so "c=3" is not reached.
    list.assign_multi_string(two, sizeof(two) - 1);
    EXPECT_EQ(list, make({"a=1", "b=2"}));
    const char unterminated[] = {'a', '=', '1', '\0', 'b', '=', '2'};
    // The scan runs out of bytes before a NUL follows "b=2", so that text is not added.
    list.assign_multi_string(unterminated, sizeof(unterminated));
    EXPECT_EQ(list, make({"a=1"}));
}

TEST_F(String_List_Test, ToMultiStringCutsAtTheBufferAndCountsSize)
{
    HXL_String_List list = make({"abc", "de"});
    char buffer[8];
    std::memset(buffer, 'z', sizeof(buffer));
    // Size 5 leaves room for 4 bytes, which "abc" and its NUL fill; the loop ends before "de" and
    // the closing NUL lands at offset 4.
    char* end = list.to_multi_string(buffer, 5);
    EXPECT_EQ(end, buffer + 4);
    EXPECT_EQ(std::string(buffer, 5), std::string("abc\0\0", 5));
    // The 'z' fill shows that nothing was written past the given size.
    EXPECT_EQ(buffer[5], 'z');

    end = list.to_multi_string(buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, 8), std::string("abc\0de\0\0", 8));
    EXPECT_EQ(end, buffer + 7);

    HXL_String_List with_empty = make({"abc", "", "de"});
    // The empty entry adds nothing: 1 + 4 + 3 = 8.
    EXPECT_EQ(with_empty.multi_string_size(), 8u);
}

TEST_F(String_List_Test, LoadFileSplitsLinesAtCarriageReturnsAndLineFeeds)
{
    char path[] = "/tmp/hxl_string_list_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The first "\r\n" is one break, the next "\n" ends an empty line, and the "\r" after "b\n"
    // ends another.
    const char text[] = "a\r\n\nb\n\rc\n";
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), ssize_t(sizeof(text) - 1));
    close(fd);
    HXL_String_List list = make({"old"});
    EXPECT_TRUE(list.load_file(path));
    EXPECT_EQ(list, make({"a", "", "b", "", "c"}));
    unlink(path);
    EXPECT_FALSE(list.load_file(path));
    EXPECT_EQ(list.size(), 5u);  // unchanged
}

TEST_F(String_List_Test, SortOrdersByNameOnly)
{
    HXL_String_List list = make({"abc=0", "a=1", "B=1", "ab=1"});
    // 'B' sorts before 'a' by byte value, and a name that begins another name comes before it.
    list.sort();
    EXPECT_EQ(list, make({"B=1", "a=1", "ab=1", "abc=0"}));
}

TEST_F(String_List_Test, RemoveIndexOfCopyAndText)
{
    HXL_String_List list = make({"x", "y", "z"});
    list.remove_at(1);
    EXPECT_EQ(list, make({"x", "z"}));
    EXPECT_EQ(list.index_of("z"), 1);
    EXPECT_EQ(list.index_of("y"), -1);
    list.push_back("");
    // A null argument matches the empty entry.
    EXPECT_EQ(list.index_of(nullptr), 2);

    HXL_String_List copy(list);
    copy.append_list(list);
    EXPECT_STREQ(copy.to_text().c_str(), "x\r\nz\r\n\r\nx\r\nz\r\n\r\n");
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    // Clearing the source must leave the copy's entries intact, three from each append.
    EXPECT_EQ(copy.size(), 6u);
    copy.add_pair("k", "v");
    EXPECT_STREQ(copy[6].c_str(), "k=v");
}

TEST_F(String_List_Test, ManyEntriesSurviveGrowth)
{
    HXL_String_List list;
    for (int i = 0; i < 300; ++i) {
        HXL_String s;
        s.format("key%d=%d", i, i * 2);
        list.push_back(s);
    }
    // The last entry is asked for in other case, so the lookup walks all 300 slots; 299 * 2 = 598.
    EXPECT_STREQ(list.value_of("KEY299").c_str(), "598");
    EXPECT_STREQ(list[0].c_str(), "key0=0");
}

TEST_F(String_List_Test, IndexOutOfRangeFails)
{
    HXL_String_List list = make({"a"});
    // With one entry, index 1 is the first out of range; the expected text comes from the base
    // vector's check.
    EXPECT_DEATH(list[1], "index < size_");
}

}  // namespace
