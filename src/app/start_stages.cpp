// The start-up stage runner: forwards to start, backwards to stop, unwinding a refused start.
#include "app/start_stages.h"

#include <exception>

#include "app/run_function.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/log.h"

namespace app {

StageRunner::StageRunner(std::vector<StartStage> stages)
    : stages_(std::move(stages))
{
}

StageRunner::~StageRunner() { stop(); }

bool StageRunner::start()
{
    while (started_ < stages_.size()) {
        // A stop asked for during the start starts nothing more: the caller's wait for the quit ends at once
        // and the stages started so far are stopped.
        if (quit_requested())
            return true;
        const StartStage& stage = stages_[started_];
        if (stage.start && !stage.start()) {
            stop();
            return false;
        }
        ++started_;
    }
    return true;
}

void StageRunner::stop()
{
    while (started_ > 0) {
        const StartStage& stage = stages_[--started_];
        if (stage.announced)
            log_shutdown(stage.name);
        if (!stage.stop)
            continue;
        try {
            stage.stop();
        } catch (const std::exception& e) {
            HXL_Singleton<KX::GlobalLog>::instance()->Err("Shutdown %s failed: %s", stage.name, e.what());
        }
    }
}

}  // namespace app
