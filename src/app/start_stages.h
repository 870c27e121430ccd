// The phone's start-up as one list of stages: each started in turn, the started ones stopped backwards.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace app {

// One stage of the start-up. The shutdown's fixed order is not the mirror of the start-up, so a stage
// may have only a start (its part is stopped by a later stage) or only a stop (its part was started
// elsewhere, by the start-up thread or an earlier stage).
struct StartStage {
    // The part's name, logged as "Shutdown <name>..." before the stop when announced.
    const char* name;
    bool announced;
    // False refuses the start: the stages already started are stopped, this one is not.
    std::function<bool()> start;
    std::function<void()> stop;
};

// Runs a list of stages forwards to start and backwards to stop. Only stages whose start succeeded
// are stopped, each once; a stop that throws is logged and the others still run. A runner destroyed
// while stages are started (an exception out of a start) stops them.
class StageRunner {
public:
    explicit StageRunner(std::vector<StartStage> stages);
    ~StageRunner();
    StageRunner(const StageRunner&) = delete;
    StageRunner& operator=(const StageRunner&) = delete;

    // Starts the stages in order; false when one refused (the earlier ones are stopped again then).
    bool start();
    // Stops the started stages, last first.
    void stop();
    // How many stages are started.
    size_t started() const { return started_; }

private:
    std::vector<StartStage> stages_;
    size_t started_ = 0;
};

}  // namespace app
