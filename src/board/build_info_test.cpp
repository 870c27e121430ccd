// Tests of the build-information record: the program's own record and banner, and the reader over
// files and memory images (marker at read boundaries, incomplete records, unset and full fields).
#include "board/build_info.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "board/sys_utils.h"
#include "runtime/runtime_test_library.h"

namespace {

// The marker, taken from the program's own record so that the test adds no second copy of it.
std::string marker() { return std::string(build_record(), BUILD_MARKER_SIZE); }

// A record with the given six field texts.
std::string record(const std::vector<std::string>& fields)
{
    static const int offsets[6] = {0, 52, 64, 72, 96, 128};
    std::string r(BUILD_RECORD_SIZE, '\0');
    r.replace(0, 36, marker());
    r.replace(36, 8, "256   48");
    for (size_t i = 0; i < fields.size(); ++i)
        r.replace(size_t(48 + offsets[i]), fields[i].size(), fields[i]);
    return r;
}

const std::vector<std::string> sample = {"qelwren", "2.1.4", "417", "2026/12/13 22:50:01", "builder", "2.1.4b"};

class BuildInfoTest : public Runtime_Test {
protected:
    std::string write(const std::string& bytes)
    {
        const std::string path = folder_.path() + "/image";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    Test_Folder folder_ {"kx7_build"};
};

TEST_F(BuildInfoTest, OwnRecord)
{
    EXPECT_EQ(marker().substr(0, 14), "42953E3E-6FC6-");
    EXPECT_EQ(marker().substr(14), "49b5-9964-F6F2B49774D5");
    EXPECT_EQ(std::string(build_record() + 36, 9), std::string("256   48\0", 9));
    EXPECT_STREQ(get_build_product(), "qelwren");
    EXPECT_TRUE(std::regex_match(get_build_date(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
    EXPECT_STREQ(get_build_version2(), get_build_version());
    EXPECT_STRNE(get_build_host(), "Unknown");

    // The first record in the executable is the program's own.
    BuildInfo* info = find_build_info("/proc/self/exe");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->source, "/proc/self/exe");
    EXPECT_STREQ(build_info_product(info), get_build_product());
    EXPECT_STREQ(build_info_version(info), get_build_version());
    EXPECT_STREQ(build_info_number(info), get_build_number());
    EXPECT_STREQ(build_info_date(info), get_build_date());
    EXPECT_STREQ(build_info_host(info), get_build_host());
    EXPECT_STREQ(build_info_version2(info), get_build_version2());
    free_build_info(info);
}

TEST_F(BuildInfoTest, BannerIntoAPipeHasNoEscapes)
{
    fflush(stdout);
    const int saved = dup(1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    dup2(p[1], 1);
    print_version_banner();
    dup2(saved, 1);
    close(saved);
    close(p[1]);
    char buffer[2048];
    const ssize_t n = read(p[0], buffer, sizeof buffer);
    close(p[0]);
    ASSERT_GT(n, 0);
    const std::string text(buffer, size_t(n));
    EXPECT_EQ(text.find('\033'), std::string::npos);
    EXPECT_EQ(
        text.find(std::string("\nTalon KX7 v") + get_build_version() + " (build " + get_build_number() + ")\n"), 0u)
        << text;
    EXPECT_NE(text.find(std::string("Build date: ") + get_build_date() + ", build host: " + get_build_host() + "\n\n"),
        std::string::npos);
    EXPECT_NE(text.find(std::string("2002-") + std::string(get_build_date(), 4)), std::string::npos);
}

TEST_F(BuildInfoTest, FieldsOfAMemoryImage)
{
    std::vector<std::string> fields = sample;
    fields[2] = "*417";
    fields[4] = std::string(32, 'h');  // fills its whole width
    const std::string image = "xx" + record(fields) + "yy";
    BuildInfo* info = find_build_info_in_memory(image.data(), int(image.size()));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->source, "memory");
    EXPECT_STREQ(build_info_product(info), "qelwren");
    EXPECT_STREQ(build_info_version(info), "2.1.4");
    EXPECT_STREQ(build_info_number(info), "Unknown");
    EXPECT_STREQ(build_info_date(info), "2026/12/13 22:50:01");
    EXPECT_EQ(std::string(build_info_host(info)), std::string(31, 'h'));
    EXPECT_STREQ(build_info_version2(info), "2.1.4b");
    EXPECT_STREQ(build_info_field(info, 6), "Unknown");
    EXPECT_STREQ(build_info_field(nullptr, 0), "Unknown");
    free_build_info(info);
    free_build_info(nullptr);

    EXPECT_EQ(find_build_info_in_memory(image.data(), int(image.size()) - 3), nullptr);  // 255 bytes left
    EXPECT_EQ(find_build_info_in_memory(nullptr, 500), nullptr);
    EXPECT_EQ(find_build_marker(image.data(), 0, marker().data(), 36), -1);
    EXPECT_EQ(find_build_marker(image.data(), int(image.size()), marker().data(), 36), 2);
    EXPECT_EQ(make_build_info(nullptr, "x"), nullptr);
    EXPECT_EQ(make_build_info(image.data() + 2, nullptr), nullptr);
}

TEST_F(BuildInfoTest, RecordsInFiles)
{
    const std::string r = record(sample);
    struct Case {
        const char* name;
        size_t at;  // offset of the record in the file
        size_t cut;  // bytes of the record kept
        bool second;  // a whole record follows
        bool found;
    } cases[] = {
        {"first read", 100, 256, false, true},
        {"straddles the read boundary", 16384 - 10, 256, false, true},
        {"last 255 bytes of a read", 16384 - 100, 256, false, true},
        {"second read", 40000, 256, false, true},
        {"truncated, no later try", 16384 - 100, 150, false, false},
        {"short file", 0, 200, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.at, 'z') + r.substr(0, c.cut));
        BuildInfo* info = find_build_info(path.c_str());
        EXPECT_EQ(info != nullptr, c.found);
        if (info) {
            EXPECT_STREQ(build_info_number(info), "417");
            EXPECT_STREQ(info->source, path.c_str());
        }
        free_build_info(info);
    }
    EXPECT_EQ(find_build_info((folder_.path() + "/missing").c_str()), nullptr);
    EXPECT_EQ(find_build_info(nullptr), nullptr);
}

}  // namespace
