// Tests of the DTMF conversions, kstrftime, memory figures, random bytes and socket set-up.
#include "runtime/utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_test_library.h"

using UtilsTest = HXL_Library_Test;

// The tests call the runtime helpers directly and compare return values, exception texts and state
// read back from the system. Table loops cover the conversions and time formats. The memory,
// random and descriptor tests run against the real machine, so they check properties of the result
// and not fixed figures.
TEST_F(UtilsTest, DtmfConversionsAreInverse)
{
    // The position in the string is the code, so '*' is 10, '#' is 11 and 'A' is 12.
    const char kChars[] = "0123456789*#ABCD";
    for (int code = 0; code < 16; ++code) {
        EXPECT_EQ(kChars[code], digitToChar(code));
        EXPECT_EQ(code, dtmf_to_code(kChars[code]));
    }
}

TEST_F(UtilsTest, DtmfConversionsThrowWithTheirTexts)
{
    // 16 is the first value past the table and -1 the last one below it.
    for (int bad : {16, -1, 100}) {
        try {
            digitToChar(bad);
            FAIL() << bad;
        } catch (const HXL_Exception& e) {
            EXPECT_STREQ(("unknown digit " + std::to_string(bad)).c_str(), e.what());
        }
    }
    // Letters are matched by case: 'A' converts, 'a' must throw.
    for (char bad : {'a', 'E', ' ', 'x'}) {
        try {
            dtmf_to_code(bad);
            FAIL() << bad;
        } catch (const HXL_Exception& e) {
            EXPECT_EQ(std::string("unknown dtmf '") + bad + "'", e.what());
        }
    }
}

TEST_F(UtilsTest, KstrftimeReplacesTheAmPmMarker)
{
    struct tm t { };
    t.tm_year = 120;
    t.tm_mon = 2;
    t.tm_mday = 7;
    char buf[64];
    const struct {
        int hour;
        const char* format;
        // Two markers in one format are both replaced, and hour 12 counts as p.
        const char* want;
    } cases[] = {{14, "%I:%M%f", "02:05p"}, {9, "%I:%M%f", "09:05a"}, {12, "%f%f %H", "pp 12"}, {0, "%H:%M", "00:05"}};
    for (const auto& c : cases) {
        t.tm_hour = c.hour;
        t.tm_min = 5;
        const size_t n = kstrftime(buf, sizeof buf, c.format, &t);
        EXPECT_STREQ(c.want, buf) << c.format;
        EXPECT_GT(n, 0u);
    }
    t.tm_hour = 14;
    // The count is of "02:05%f", seven characters, while the buffer ends up with the six of
    // "02:05p".
    EXPECT_EQ(7u, kstrftime(buf, sizeof buf, "%I:%M%f", &t)) << "strftime's count, before the marker";
    EXPECT_EQ(0u, kstrftime(buf, 3, "%I:%M%f", &t));
}

TEST_F(UtilsTest, FreeMemoryReportsThisMachine)
{
    const unsigned long kUnset = ~0UL;
    unsigned long free_bytes = 0, arena = kUnset, in_use = kUnset, chunks = kUnset;
    EXPECT_EQ(0, freeMemory(free_bytes, arena, in_use, chunks));
    EXPECT_GT(free_bytes, 0u);
    // The heap figures are always stored (a sanitizer's heap reports zeros).
    EXPECT_NE(kUnset, arena);
    EXPECT_NE(kUnset, in_use);
    EXPECT_NE(kUnset, chunks);
}

TEST_F(UtilsTest, RandomBytes)
{
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(get_random_bytes(a, sizeof a));
    ASSERT_TRUE(get_random_bytes(b, sizeof b));
    // Two equal draws of 32 random bytes are too unlikely to fail this by chance.
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

TEST_F(UtilsTest, NonBlockingDescriptors)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    EXPECT_EQ(0, set_nonblocking(fds[0]));
    EXPECT_NE(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    close(fds[0]);
    close(fds[1]);
    // Nothing is opened after the close, so the number is still invalid; the helper returns the
    // errno value itself.
    EXPECT_EQ(EBADF, set_nonblocking(fds[0]));

    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    EXPECT_EQ(0, set_socket_nonblocking(sock, 2));
    timeval tv {};
    socklen_t len = sizeof tv;
    // Reads the second argument back as the send timeout in seconds.
    ASSERT_EQ(0, getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, &len));
    EXPECT_EQ(2, tv.tv_sec);
    EXPECT_NE(0, fcntl(sock, F_GETFL) & O_NONBLOCK);
    close(sock);
    errno = ENOENT;
    EXPECT_EQ(ENOENT, get_errno());
}
