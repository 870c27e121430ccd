// Tests of the copy-on-write string: sharing, self-reference, formatting, trimming and files.
#include "hxl/hxl_string.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_test_library.h"
#include "hxl/kx_string.h"

using String_Test = HXL_Library_Test;

namespace {

// Capacity of a string's block, or 1 when it is on the shared empty descriptor.
HXL_UINT32 cap(const HXL_String& s) { return s.capacity(); }

std::string write_temp(const std::string& content)
{
    char path[] = "/tmp/hxl_string_XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    return path;
}

}  // namespace

TEST_F(String_Test, EmptyStringsShareTheNullDescriptor)
{
    HXL_String a;
    HXL_String b("");
    HXL_String c(static_cast<const char*>(nullptr));
    HXL_String d("x");
    d.assign("");
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    EXPECT_EQ(a.c_str(), d.c_str());
    EXPECT_EQ(cap(a), 1u);
    EXPECT_EQ(HXL_String::statistics().total_allocations, 2u);  // only "x"

    HXL_String private_empty(0u);
    EXPECT_NE(private_empty.c_str(), a.c_str());
    EXPECT_EQ(cap(private_empty), 3u);
    EXPECT_TRUE(private_empty.empty());
    EXPECT_EQ(private_empty.c_str_or_null(), nullptr);
    EXPECT_EQ(HXL_String(13u).capacity(), 15u);
}

TEST_F(String_Test, CopySharesUntilWritten)
{
    HXL_String a("hello");
    HXL_String b(a);
    EXPECT_EQ(a.c_str(), b.c_str());
    b.append(" world");
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(b.c_str(), "hello world");

    HXL_String c = a;
    c[0] = 'j';
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(c.c_str(), "jello");

    HXL_String d = a;
    d.to_upper();
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(d.c_str(), "HELLO");
    d.to_lower();
    EXPECT_EQ(d, a);

    HXL_String e = a;
    e.clear();
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_EQ(cap(e), cap(a));
    EXPECT_NE(e.c_str(), a.c_str());

    HXL_String f = a;
    const HXL_String& same = f;  // assigned to itself through another name
    f = same;
    f.assign("other");
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(f.c_str(), "other");
}

TEST_F(String_Test, PrivateStringsChangeInPlace)
{
    HXL_String s("abcdefg");  // capacity 7
    const char* buffer = s.c_str();
    s.assign("xyz");
    EXPECT_EQ(s.c_str(), buffer);
    s.append("1234");
    EXPECT_EQ(s.c_str(), buffer);
    EXPECT_STREQ(s.c_str(), "xyz1234");
    s.append("5");
    EXPECT_NE(s.c_str(), buffer);
    EXPECT_STREQ(s.c_str(), "xyz12345");
    s.assign("tail", 2);
    EXPECT_STREQ(s.c_str(), "ta");
    s.reset();
    EXPECT_EQ(cap(s), 1u);
}

TEST_F(String_Test, OneCharacterAppends)
{
    // In place while the block is private and has room; a new block of the needed capacity
    // otherwise.
    HXL_String s("ab");  // capacity 3
    const char* buffer = s.c_str();
    s += 'c';
    EXPECT_EQ(s.c_str(), buffer);
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_EQ(s.length(), 3u);
    s += 'd';  // full: grows to 4 | 3
    EXPECT_NE(s.c_str(), buffer);
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(cap(s), 7u);

    HXL_String copy = s;  // shared, although its block has room
    copy += 'e';
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_STREQ(copy.c_str(), "abcde");
    EXPECT_EQ(copy.length(), 5u);

    HXL_String empty;  // the shared empty text is never written
    HXL_String other;
    empty += 'x';
    EXPECT_STREQ(empty.c_str(), "x");
    EXPECT_EQ(cap(empty), 3u);
    EXPECT_TRUE(other.empty());
    EXPECT_STREQ(other.c_str(), "");
}

TEST_F(String_Test, CharacterByCharacterGrowth)
{
    // Every full buffer grows to the next capacity of the form 4n - 1: a text of length k always
    // has capacity k | 3. A growth takes one buffer and gives the old one back.
    std::string expected;
    HXL_String s;
    for (int i = 0; i < 70; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        s += c;
        expected += c;
        ASSERT_EQ(s.length(), expected.size());
        ASSERT_STREQ(s.c_str(), expected.c_str());
        ASSERT_EQ(s.capacity(), static_cast<HXL_UINT32>(expected.size()) | 3) << i;
    }
    // A descriptor and 18 buffers, capacities 3, 7, ... 71.
    const HXL_String::Statistics first = HXL_String::statistics();
    EXPECT_EQ(first.total_allocations, 19u);
    s.reset();

    // Each buffer went back to its size's list: a second text built the same way takes them again.
    HXL_String again;
    for (int i = 0; i < 70; ++i)
        again += static_cast<char>('a' + i % 26);
    EXPECT_EQ(again, expected.c_str());
    const HXL_String::Statistics second = HXL_String::statistics();
    EXPECT_EQ(second.total_allocations - first.total_allocations, 19u);
    EXPECT_EQ(second.cache_hits - first.cache_hits, 19u);

    // A shared, full text: the copy grows on a block of its own.
    HXL_String full("abc");
    HXL_String copy = full;
    copy += 'd';
    EXPECT_STREQ(full.c_str(), "abc");
    EXPECT_EQ(cap(full), 3u);
    EXPECT_STREQ(copy.c_str(), "abcd");
    EXPECT_EQ(cap(copy), 7u);
}

TEST_F(String_Test, AssignGivesTheOldTextBack)
{
    // The last holder of a text gives its blocks back on assignment and on destruction; a text
    // still shared keeps them.
    HXL_String a("a text of twenty-two..");
    HXL_String b("another text");
    HXL_String kept = b;
    const HXL_String::Statistics before = HXL_String::statistics();
    b = a;  // "another text" is still held by kept
    HXL_String c("another text");  // a new pair: nothing of that size was given back
    const HXL_String::Statistics shared = HXL_String::statistics();
    EXPECT_EQ(shared.total_allocations - before.total_allocations, 2u);
    EXPECT_EQ(shared.cache_hits - before.cache_hits, 0u);
    EXPECT_STREQ(kept.c_str(), "another text");

    kept = a;  // now the last holder: its pair goes back and serves the next text of its size
    HXL_String d("more text 12");
    const HXL_String::Statistics reused = HXL_String::statistics();
    EXPECT_EQ(reused.total_allocations - shared.total_allocations, 2u);
    EXPECT_EQ(reused.cache_hits - shared.cache_hits, 2u);
    EXPECT_EQ(kept, a);
    EXPECT_EQ(b.c_str(), a.c_str());
    EXPECT_STREQ(c.c_str(), "another text");
    EXPECT_STREQ(d.c_str(), "more text 12");
}

TEST_F(String_Test, SelfReferenceSurvives)
{
    HXL_String s("abc");  // capacity 3: appending itself must grow
    s += s;
    EXPECT_STREQ(s.c_str(), "abcabc");
    s += s;
    EXPECT_STREQ(s.c_str(), "abcabcabcabc");
    s.append(s.c_str() + 9, 3);
    EXPECT_STREQ(s.c_str(), "abcabcabcabcabc");
    s.assign(s.c_str() + 12);
    EXPECT_STREQ(s.c_str(), "abc");

    // A private text beyond the cached sizes grows from its own bytes: its old buffer goes straight
    // back to the heap, so it must be read before it is given back.
    std::string pattern;
    for (int i = 0; i < 400; ++i)
        pattern += static_cast<char>('a' + i % 26);
    HXL_String big(pattern.c_str());
    big.append(big.c_str() + 100, 300);
    EXPECT_EQ(std::string(big.c_str()), pattern + pattern.substr(100));
    EXPECT_EQ(big.capacity(), 703u);

    HXL_String f("name");
    f.format("%s.%s/%d", f.c_str(), f.c_str(), 7);
    EXPECT_STREQ(f.c_str(), "name.name/7");
    HXL_String shared = f;
    f.format("[%s]", f.c_str());
    EXPECT_STREQ(f.c_str(), "[name.name/7]");
    EXPECT_STREQ(shared.c_str(), "name.name/7");
}

TEST_F(String_Test, ReserveDetachesOnlyWhenNeeded)
{
    HXL_String s("0123456789");  // capacity 11
    s.reserve(12);
    EXPECT_EQ(cap(s), 15u);
    const char* buffer = s.c_str();
    s.reserve(10);
    EXPECT_EQ(s.c_str(), buffer);
    EXPECT_EQ(cap(s), 15u);

    HXL_String copy = s;
    copy.reserve(10);
    EXPECT_NE(copy.c_str(), s.c_str());
    EXPECT_EQ(cap(copy), 15u);
    EXPECT_EQ(copy, s);
}

TEST_F(String_Test, FormattingGrowsByDoubling)
{
    HXL_String s;
    s.format("%d", 5);
    EXPECT_STREQ(s.c_str(), "5");
    EXPECT_EQ(cap(s), 63u);
    s.format("%200s", "x");
    EXPECT_EQ(s.length(), 200u);
    EXPECT_EQ(cap(s), 255u);
    s.format("%s %pa", "at", 0x0a000001u);
    EXPECT_STREQ(s.c_str(), "at 10.0.0.1");
    EXPECT_EQ(cap(s), 255u);
    HXL_String big;
    big.format("%5000d", 1);
    EXPECT_EQ(big.length(), 5000u);
    EXPECT_EQ(cap(big), 8191u);
}

TEST_F(String_Test, Trim)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  \t\r\n", ""},
        {"  text\t", "text"},
        {"a", "a"},
        {"\x80\xff word \xc3\xa9", "word"},
        {"\x01mid dle\x1f", "mid dle"},
        {"no-trim", "no-trim"},
    };
    for (const auto& c : cases) {
        HXL_String s(c.in);
        s.trim();
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
        HXL_String original(c.in);
        HXL_String shared = original;
        shared.trim();
        EXPECT_STREQ(shared.c_str(), c.out);
        EXPECT_STREQ(original.c_str(), c.in);
    }
    HXL_String blank("   ");
    HXL_String shared = blank;
    shared.trim();
    EXPECT_EQ(cap(shared), 1u);
}

TEST_F(String_Test, ComparisonsAndConcatenation)
{
    HXL_String a("abc");
    HXL_String b("abd");
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a != "abd");
    EXPECT_TRUE("abd" != a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(HXL_String().compare(nullptr), 0);
    EXPECT_TRUE(HXL_String() == static_cast<const char*>(nullptr));
    EXPECT_GT(a.compare(nullptr), 0);
    EXPECT_STREQ((a + "-" + b).c_str(), "abc-abd");
    EXPECT_STREQ(("x" + a).c_str(), "xabc");
    EXPECT_STREQ((a + b).c_str(), "abcabd");
    EXPECT_STREQ(a.c_str(), "abc");

    std::map<HXL_String, int> by_name {{b, 2}, {a, 1}};
    EXPECT_EQ(by_name.begin()->second, 1);

    KX::String k("kx");
    k += '-';
    k += "string";
    HXL_String base = k;
    EXPECT_EQ(base, "kx-string");
}

TEST_F(String_Test, LoadFile)
{
    HXL_String s("old");
    EXPECT_FALSE(s.load_file("/nonexistent/hxl/file"));
    EXPECT_TRUE(s.empty());

    const std::string text = write_temp("first line\nsecond\n");
    EXPECT_TRUE(s.load_file(text.c_str()));
    EXPECT_STREQ(s.c_str(), "first line\nsecond\n");
    ::unlink(text.c_str());

    const std::string zero = write_temp(std::string("ab\0cd", 5));
    EXPECT_TRUE(s.load_file(zero.c_str()));
    EXPECT_EQ(s.length(), 2u);
    ::unlink(zero.c_str());

    const std::string empty = write_temp("");
    EXPECT_TRUE(s.load_file(empty.c_str()));
    EXPECT_TRUE(s.empty());
    ::unlink(empty.c_str());

    EXPECT_TRUE(s.load_file("/proc/self/maps"));
    EXPECT_GT(s.length(), 0u);
    EXPECT_LE(s.length(), 4096u);
}

TEST_F(String_Test, CStringHelpers)
{
    char dst[6];
    EXPECT_STREQ(hxl_strncpy(dst, "abcdefgh", sizeof dst), "abcde");
    EXPECT_STREQ(hxl_strncpy(dst, "ab", sizeof dst), "ab");
    EXPECT_STREQ(hxl_copy_bounded(dst, "abcdefgh", 8, sizeof dst), "abcde");
    EXPECT_STREQ(hxl_copy_bounded(dst, "abcdefgh", 3, sizeof dst), "abc");
    EXPECT_EQ(hxl_string_hash(""), 0u);
    EXPECT_EQ(hxl_string_hash("ab"), 97u * 5 + 98);
    EXPECT_EQ(hxl_string_hash("\xff"), 0xffffffffu);
}

TEST_F(String_Test, CopiesMoveBetweenThreads)
{
    HXL_String shared("shared text");
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&shared, k] {
            for (int i = 0; i < 2000; ++i) {
                HXL_String copy = shared;
                HXL_String mine = copy;
                mine.format("%d-%d", k, i);
                mine += copy;
                EXPECT_EQ(copy, "shared text");
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, "shared text");
}

TEST_F(String_Test, BrokenInvariantsStop)
{
    EXPECT_DEATH(
        {
            HXL_String s("abc");
            s[3] = 'x';
        },
        "Condition: 'idx < data_->length_'");
    EXPECT_DEATH(
        {
            HXL_String s("abc");
            const_cast<char*>(s.c_str())[4] = 'Z';  // past the block of capacity 3
        },
        "Condition: '\\*\\(HXL_UINT32\\*\\)\\(p \\+ size\\) == 0x78787878'");
    EXPECT_DEATH(HXL_String().format(nullptr), "Condition: 'format_string'");
}

// A text of every length around the short copies' bounds (3, 4, 7, 8, 16, 17, 32, 33, 63, 64) arrives
// whole and terminated, its bytes in place, whether it comes from a C string, a counted buffer or an
// assignment, the first time and again once its blocks were given back and are taken as a pair.
TEST_F(String_Test, TextsOfEveryShortLengthAreCopiedWhole)
{
    std::string source;
    for (int i = 0; i < 80; ++i)
        source += static_cast<char>('A' + i % 26 + (i / 26) * 6);  // no two neighbours alike
    for (int round = 0; round < 2; ++round) {
        for (HXL_UINT32 n = 0; n <= 70; ++n) {
            SCOPED_TRACE(testing::Message() << "length " << n << ", round " << round);
            // The bytes sit at the end of a block of their own, so a read past them is seen by the sanitizer.
            std::vector<char> block(source.begin(), source.begin() + n);
            block.push_back('\0');
            const HXL_String from_text(block.data());
            const HXL_String from_buffer(block.data(), n, 0);
            HXL_String assigned("x");
            assigned.assign(block.data(), n);
            const HXL_String* const made[] = {&from_text, &from_buffer, &assigned};
            for (const HXL_String* s : made) {
                EXPECT_EQ(s->length(), n);
                EXPECT_EQ(s->capacity(), n ? n | 3 : 1);
                EXPECT_EQ(std::string(s->c_str()), source.substr(0, n));
                EXPECT_EQ(s->c_str()[n], '\0');
            }
        }
    }
}
