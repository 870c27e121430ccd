// Tests of the assertion report, the stack trace and the error print.
#include "hxl/hxl_assert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int evaluations = 0;

bool counted(bool value)
{
    ++evaluations;
    return value;
}

}  // namespace

TEST(Assert, TrueConditionIsEvaluatedOnceAndPrintsNothing)
{
    testing::internal::CaptureStderr();
    HXL_ASSERT(counted(true));
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AssertDeathTest, ReportNamesLineFileAndConditionThenTrace)
{
    // Standard error of the dying child is a pipe, so the report carries no colours.
    EXPECT_DEATH(HXL_ASSERT(1 + 1 == 3),
        "^Assertion failed:\nline [0-9]+, file '[^']*hxl_assert_test\\.cpp'\nCondition: '1 \\+ 1 == 3'\n"
        "(0x[0-9a-f]{8,16}\n)+$");
}

TEST(AssertDeathTest, PercentSignsArePrintedUnchanged)
{
    int v = 10;
    EXPECT_DEATH(HXL_ASSERT(v % 7 == 0 && "100%s%d"), "Condition: 'v % 7 == 0 && \"100%s%d\"'");
}

TEST(AssertDeathTest, MisalignedWordStops)
{
    alignas(8) char words[16] = {};
    EXPECT_DEATH(hxl_assert_aligned(words + 2), "Condition: '!\\(\\(long\\)p & 3\\)'");
}

TEST(Assert, StackTraceHasHeadingFramesAndClosingLine)
{
    testing::internal::CaptureStderr();
    hxl_print_stack_trace();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_THAT(out, testing::MatchesRegex("Stack trace:\n(0x[0-9a-f]{8,16}\n){3,}-{80}\n"));
}

TEST(Assert, EprintfIsVisibleAtOnce)
{
    char path[] = "/tmp/hxl_eprintf_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const int saved = ::dup(::fileno(stderr));
    std::fflush(stderr);
    ::dup2(fd, ::fileno(stderr));
    hxl_eprintf("ip %pa, %s\n", 0x7f000001u, "up");
    // Read through the descriptor before restoring stderr: nothing may still sit in a stream buffer.
    char buffer[64] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    ::dup2(saved, ::fileno(stderr));
    ::close(saved);
    ::close(fd);
    ::unlink(path);
    EXPECT_EQ(n, 17);
    EXPECT_STREQ(buffer, "ip 127.0.0.1, up\n");
}
