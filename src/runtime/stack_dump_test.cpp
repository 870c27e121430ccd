// Tests of the stack dump and the profiling-point reset.
#include "runtime/stack_dump.h"

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/profile_point.h"
#include "runtime/runtime_test_library.h"

namespace {

const char kStart[] = "========= stackdump start ========";
const char kEnd[] = "========= stackdump end   ========";

// Everything written to a pipe by fn.
template <class Fn> std::string pipe_output(Fn fn)
{
    // The pipe is read only after fn returns, so the output has to fit into the pipe's buffer; a
    // larger one would block the writer forever.
    int fds[2];
    EXPECT_EQ(0, ::pipe(fds));
    fn(fds[1]);
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Read returns 0 only once the write end is closed, which is why the close comes before this
    // loop.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return text;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Number of lines between the two markers, or -1 when a marker is missing.
int frames_between_markers(const std::string& text)
{
    // Markers are searched for within a line, not compared with it, so the count also works on log
    // lines that carry a prefix such as "[ERR] ". With the start at index 0 and the end at index
    // 20, the result is 19.
    const auto lines = lines_of(text);
    int start = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (lines[i].find(kStart) != std::string::npos)
            start = i;
        if (lines[i].find(kEnd) != std::string::npos && start >= 0)
            return i - start - 1;
    }
    return -1;
}

// Not inlined, so that each level has a stack frame of its own; a depth of 40 gives 41 of them.
__attribute__((noinline)) void dump_at_depth(int depth, int fd)
{
    if (depth > 0) {
        dump_at_depth(depth - 1, fd);
        asm volatile("");  // keeps the recursion from becoming a loop
        return;
    }
    stack_dump_to_fd(fd);
}

// Starts a second dump while the first one writes its first line.
class Reentering_Sink : public Stack_Dump_Sink {
public:
    // The line is stored before the nested call, so the size is 1 just once. The nested dump finds
    // the running flag set and returns without calling this sink, and the outer dump then goes on
    // with its frames.
    void line(const char* text) override
    {
        lines.push_back(text);
        if (lines.size() == 1)
            stack_dump_to(*this);
    }
    void frame(void*) override { ++frames; }

    std::vector<std::string> lines;
    int frames = 0;
};

}  // namespace

TEST(StackDump, DeepStackGivesNineteenFramesBetweenMarkers)
{
    // 41 nested calls exceed the limit of 20 addresses, so the count is exactly 20 less the
    // skipped first one.
    const std::string text = pipe_output([](int fd) { dump_at_depth(40, fd); });
    EXPECT_EQ(19, frames_between_markers(text)) << text;
}

TEST(StackDump, ShallowStackStillHasBothMarkers)
{
    const std::string text = pipe_output([](int fd) { stack_dump_to_fd(fd); });
    const int frames = frames_between_markers(text);
    // The true depth depends on the test runner, so only the bounds are checked.
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 19);
}

TEST(StackDump, DumpInsideADumpPrintsOnlyTheNotice)
{
    // The capture redirects the descriptor itself, so it also catches text that is written without
    // stdio.
    testing::internal::CaptureStdout();
    Reentering_Sink sink;
    stack_dump_to(sink);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Recurcive stack dump call\n", out);
    // A nested dump that really ran would have added its own two markers, making 4 lines.
    ASSERT_EQ(2u, sink.lines.size());
    EXPECT_EQ(kStart, sink.lines[0]);
    EXPECT_EQ(kEnd, sink.lines[1]);
    EXPECT_GT(sink.frames, 0);
    // The flag is clear again: a later dump runs.
    Reentering_Sink again;
    // This sink starts a nested dump as well; the capture keeps its notice out of the test output.
    testing::internal::CaptureStdout();
    stack_dump_to(again);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(2u, again.lines.size());
}

class StackDumpLog : public Runtime_Test { };

TEST_F(StackDumpLog, LinesGoToTheProgramWideLogAsErrors)
{
    stack_dump();
    const std::string text = output();
    EXPECT_NE(std::string::npos, text.find(std::string("[ERR] ") + kStart)) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("[ERR] ") + kEnd)) << text;
    EXPECT_GE(frames_between_markers(text), 1) << text;
}

TEST(ProfilePoint, ResetEmptiesStatisticsAndKeepsIdentity)
{
    // Every statistic starts at a nonzero value, so a field that the reset leaves out shows up
    // below.
    Profile_Point point {{"a.cpp", 10}, {"a.cpp", 20}, 7, 3, 9, 5, 2, 8, {1, 2, 3, 4}};
    profile_point_reset(point);
    EXPECT_STREQ("a.cpp", point.start.file);
    EXPECT_EQ(10, point.start.line);
    EXPECT_EQ(20, point.end.line);
    EXPECT_EQ(0u, point.count);
    // The minimums go to the largest 32-bit value and the maximums to 0, so the first measurement
    // can replace both.
    EXPECT_EQ(0xFFFFFFFFu, point.min);
    EXPECT_EQ(0xFFFFFFFFu, point.min2);
    EXPECT_EQ(0u, point.max);
    EXPECT_EQ(0u, point.max2);
    EXPECT_EQ(0u, point.average);
    for (std::uint32_t word : point.acc)
        EXPECT_EQ(0u, word);
    // Any measured time is below the reset minimum.
    EXPECT_LT(0xFFFFFFFEu, point.min);
}
