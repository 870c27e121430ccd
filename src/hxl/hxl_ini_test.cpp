// Tests of the ini reader: the grammar, the stream functions and whole files read into sections.
#include "hxl/hxl_ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "hxl/hxl_test_library.h"

namespace {

// The NUL-separated entries of a reader's output.
std::vector<std::string> entries(const char* out, size_t n)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < n; i += std::strlen(out + i) + 1)
        result.push_back(out + i);
    return result;
}

std::vector<std::string> read_section(const std::string& text, const char* name, size_t size = 256)
{
    ini_buffer buf {text.data(), text.data() + text.size()};
    std::vector<char> out(size, 'z');
    size_t n = ini_read_section(&buf, name, out.data(), out.size());
    EXPECT_LT(n, size);
    EXPECT_EQ(out[n], '\0');
    return entries(out.data(), n);
}

using V = std::vector<std::string>;

TEST(Ini_Grammar, KeyLinesOfASection)
{
    struct {
        const char* text;
        const char* name;
        V lines;
    } cases[] = {
        {"[a]\nk=v\n", "a", {"k=v"}}, {"[a]\r\nk=v\r\n\r\nx=y\r\n", "a", {"k=v", "x=y"}},
        {"[A]\nk=v", "a", {"k=v"}},  // case-insensitive header, no final line end
        {"[a]\n \tkey \t=  \tvalue  \n", "a", {"key=value  "}},  // blanks around '=' go, trailing stay
        {"[a]\nk=v=w\n", "a", {"k=v=w"}},  // second '=' belongs to the value
        {"[a]\n =v\nnoequals\n;c=1\n\n", "a", {";c=1"}},  // empty key and no '=' ignored; no comments
        {"[a]\nk=1\n [b]\nm=2\n", "a", {"k=1", "m=2"}},  // indented header is no header
        {"[a]\nk=1\n[b]\nm=2\n", "a", {"k=1"}},  // body ends at the next header
        {"[a]\nk=1\n[\nm=2\n", "a", {"k=1"}},  // ... also a malformed one
        {"[a] trailing\nk=1\n", "a", {"k=1"}},  // rest of the header line ignored
        {"[b\n[a]\nk=1\n", "a", {"k=1"}},  // header without ']' skipped
        {"[ab]\nk=1\n[a]\nm=2\n", "a", {"m=2"}},  // name must end where the header ends
        {"[a b]\nk=1\n", "a b", {"k=1"}},  // blanks belong to the name
        {"[a]\n[b]\nk=1\n", "a", {}},  // empty section
        {"k=0\n[b]\nk=1\n", "c", {}},  // absent section
        {"[{]\nk=1\n", "[", {"k=1"}},  // characters 0x20 apart match
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_section(c.text, c.name), c.lines) << c.text;
}

TEST(Ini_Grammar, SectionNamesInOrderWithDuplicates)
{
    struct {
        const char* text;
        V names;
    } cases[] = {
        {"[a]\nk=1\n[b]\n[a]\n", {"a", "b", "a"}},
        {"[]\n[x\n [y]\n[z] rest\n", {"z"}},
        {"k=v\n", {}},
    };
    for (const auto& c : cases) {
        ini_buffer buf {c.text, c.text + std::strlen(c.text)};
        char out[64];
        size_t n = ini_get_section_names(&buf, out, sizeof(out));
        EXPECT_EQ(entries(out, n), c.names) << c.text;
    }
}

TEST(Ini_Grammar, EntriesThatDoNotFitAreDroppedWhole)
{
    // 9 bytes: "k=1\0" fits, "long=2222\0" does not, "m=3\0" fits; the last byte is for the final NUL.
    EXPECT_EQ(read_section("[a]\nk=1\nlong=2222\nm=3\n", "a", 9), (V {"k=1", "m=3"}));
    EXPECT_EQ(read_section("[a]\nk=1\n", "a", 4), V {});
}

TEST(Ini_Grammar, ReadingContinuesFromTheCurrentPosition)
{
    const std::string text = "[a]\nk=1\n[b]\nm=2\n";
    ini_buffer buf {text.data(), text.data() + text.size()};
    char out[64];
    EXPECT_EQ(entries(out, ini_read_section(&buf, "b", out, sizeof(out))), V {"m=2"});
    EXPECT_EQ(ini_read_section(&buf, "a", out, sizeof(out)), 0u);  // lies before the position
    buf.cur_ = text.data();
    EXPECT_EQ(entries(out, ini_read_section(&buf, "a", out, sizeof(out))), V {"k=1"});
    // The first read stopped before [b], so the unnamed read there finds nothing.
    EXPECT_EQ(ini_read_unnamed_section(&buf, out, sizeof(out)), 0u);
}

TEST(Ini_Grammar, ByteFFEndsTextInMemory)
{
    const std::string text = "[a]\nk=1\xffm=2\n";
    EXPECT_EQ(read_section(text, "a"), V {"k=1"});
}

using Ini_Test = HXL_Library_Test;

std::string write_temp(const std::string& text)
{
    char path[] = "/tmp/hxl_ini_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    return path;
}

TEST_F(Ini_Test, FileIntoSectionsFirstBodyOfARepeatedNameWins)
{
    std::string path = write_temp("top=0\n[Net]\nip = 10.0.0.1\n[sip]\nport=5060\n[NET]\nip=2\n");
    HXL_Ini ini(path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(ini.section_count(), 2u);
    HXL_Ini_Section* net = ini.find_section("net");
    ASSERT_NE(net, nullptr);
    EXPECT_STREQ(net->name.c_str(), "Net");
    EXPECT_STREQ(net->values.value_of("IP").c_str(), "10.0.0.1");
    EXPECT_STREQ(ini.section_at(1)->values.value_of("port").c_str(), "5060");
    EXPECT_EQ(ini.find_section("top"), nullptr);
    HXL_String_List names;
    ini.get_section_names(names);
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(Ini_Test, FileWithoutHeaderGivesUnnamedSection)
{
    // One short line without a line end: the work buffer must still hold it.
    std::string path = write_temp("a=1");
    HXL_Ini ini(path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(ini.section_count(), 1u);
    EXPECT_STREQ(ini.section_at(0)->name.c_str(), "");
    EXPECT_STREQ(ini.section_at(0)->values.value_of("a").c_str(), "1");
}

TEST_F(Ini_Test, MissingFileAndHeaderlessTextGiveNoSections)
{
    HXL_Ini missing("/nonexistent/file.ini");
    EXPECT_EQ(missing.section_count(), 0u);
    EXPECT_EQ(missing.find_section("a"), nullptr);
    const char text[] = "a=1\n";
    HXL_Ini no_header(text, sizeof(text) - 1);
    EXPECT_EQ(no_header.section_count(), 0u);
    const char two[] = "[x]\nk=v";
    HXL_Ini from_text(two, sizeof(two) - 1);
    ASSERT_NE(from_text.find_section("X"), nullptr);
    EXPECT_STREQ(from_text.find_section("X")->values[0].c_str(), "k=v");
}

TEST_F(Ini_Test, ProcFileReportingSizeZeroIsRead)
{
    HXL_Ini ini("/proc/self/status");
    ASSERT_EQ(ini.section_count(), 0u);  // no '=' lines in it, so no unnamed section either
    std::string path = write_temp("");
    HXL_Ini empty(path.c_str());
    unlink(path.c_str());
    EXPECT_EQ(empty.section_count(), 0u);
}

TEST_F(Ini_Test, SectionIndexIsChecked)
{
    HXL_Ini ini("/nonexistent/file.ini");
    EXPECT_DEATH(ini.section_at(0), "index < size_");
}

}  // namespace
