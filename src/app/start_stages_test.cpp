// Tests of the start-up stage runner: start order, stop order, a refused start and a throwing stage.
#include "app/start_stages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/run_function.h"
#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"

namespace {

class StartStages : public Runtime_Test {
protected:
    // A stage that writes "+name" when started and "-name" when stopped; refuses when told.
    app::StartStage stage(const char* name, bool refuse = false)
    {
        return {name, true,
            [this, name, refuse] {
                trace_ += std::string("+") + name;
                return !refuse;
            },
            [this, name] { trace_ += std::string("-") + name; }};
    }
    std::string trace_;
};

TEST_F(StartStages, StartForwardsStopBackwardsEachAnnounced)
{
    app::StageRunner runner({stage("a"), stage("b"), stage("c")});
    ASSERT_TRUE(runner.start());
    EXPECT_EQ(trace_, "+a+b+c");
    EXPECT_EQ(runner.started(), 3u);
    output();
    runner.stop();
    EXPECT_EQ(trace_, "+a+b+c-c-b-a");
    const std::string log = output();
    const size_t c = log.find("Shutdown c..."), b = log.find("Shutdown b..."), a = log.find("Shutdown a...");
    ASSERT_NE(c, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(a, std::string::npos) << log;
    EXPECT_LT(c, b);
    EXPECT_LT(b, a);
    runner.stop();  // nothing is stopped twice
    EXPECT_EQ(trace_, "+a+b+c-c-b-a");
}

// A refused start stops what was started before it, last first, and neither itself nor what follows.
TEST_F(StartStages, RefusedStartUnwindsTheStartedOnes)
{
    const struct {
        int refusing;
        const char* trace;
    } cases[] = {
        {0, "+a"},
        {1, "+a+b-a"},
        {2, "+a+b+c-b-a"},
    };
    for (const auto& c : cases) {
        trace_.clear();
        std::vector<app::StartStage> stages = {
            stage("a", c.refusing == 0), stage("b", c.refusing == 1), stage("c", c.refusing == 2)};
        app::StageRunner runner(std::move(stages));
        EXPECT_FALSE(runner.start()) << c.refusing;
        EXPECT_EQ(runner.started(), 0u) << c.refusing;
        EXPECT_EQ(trace_, c.trace) << c.refusing;
    }
}

// Stages with only a start or only a stop; the unannounced one logs nothing; a stop that throws is
// logged and the ones after it still run.
TEST_F(StartStages, HalfStagesAndAThrowingStop)
{
    app::StageRunner runner({
        {"started elsewhere", true, nullptr, [this] { trace_ += "-x"; }},
        {"quiet", false, nullptr, [this] { trace_ += "-q"; }},
        {"start only", true, [this] { return trace_ += "+s", true; }, nullptr},
        {"stuck", true, nullptr, [] { throw std::runtime_error("busy"); }},
        {"hxl", true, nullptr, [] { throw HXL_Exception("device %d gone", 3); }},
    });
    ASSERT_TRUE(runner.start());
    output();
    runner.stop();
    EXPECT_EQ(trace_, "+s-q-x");
    const std::string log = output();
    EXPECT_NE(log.find("Shutdown stuck failed: busy"), std::string::npos) << log;
    EXPECT_NE(log.find("Shutdown hxl failed: device 3 gone"), std::string::npos) << log;
    EXPECT_NE(log.find("Shutdown start only..."), std::string::npos) << log;
    EXPECT_NE(log.find("Shutdown started elsewhere..."), std::string::npos) << log;
    EXPECT_EQ(log.find("Shutdown quiet..."), std::string::npos) << log;
}

// An exception out of a start leaves the runner to its destructor, which stops the stages started.
TEST_F(StartStages, ThrowingStartIsUnwoundByTheDestructor)
{
    EXPECT_THROW(
        {
            app::StageRunner runner(
                {stage("a"), {"b", true, []() -> bool { throw std::runtime_error("no"); }, nullptr}, stage("c")});
            runner.start();
        },
        std::runtime_error);
    EXPECT_EQ(trace_, "+a-a");
}

// A stop asked for while a stage starts (a quit signal early in the start) starts no later stage: the
// start ends as if complete, and the stop takes down only what was started.
TEST_F(StartStages, AQuitDuringTheStartStartsNothingMore)
{
    const struct {
        int quitting;  // the stage whose start asks for the quit
        const char* trace;
    } cases[] = {
        {0, "+a-a"},
        {1, "+a+b-b-a"},
        {2, "+a+b+c-c-b-a"},
    };
    for (const auto& c : cases) {
        trace_.clear();
        std::vector<app::StartStage> stages {stage("a"), stage("b"), stage("c")};
        auto start = stages[static_cast<size_t>(c.quitting)].start;
        stages[static_cast<size_t>(c.quitting)].start = [start] {
            quit_handler(0);
            return start();
        };
        {
            app::StageRunner runner(stages);
            EXPECT_TRUE(runner.start()) << c.quitting;
            EXPECT_EQ(runner.started(), static_cast<size_t>(c.quitting + 1)) << c.quitting;
        }
        EXPECT_EQ(trace_, c.trace) << c.quitting;
        reset_quit_state();
    }
}

}  // namespace
