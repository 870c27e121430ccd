// Test fixture of the application folder: support library running, the app's roles replaced by fakes.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "app/app_ports.h"
#include "app/idle_ports.h"
#include "app/kx7phone.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/events.h"
#include "runtime/runtime_test_library.h"

namespace app {

// Test bases of the application's roles: a fake overrides what its test looks at, and the rest answers
// the neutral values.
class TestPhonePorts : public IdlePhonePorts { };
class TestProgramPorts : public IdleProgramPorts { };

}  // namespace app

// Records the reasons of the system events that reach the UI queue; a user window can be opened.
class App_Test : public Runtime_Test {
protected:
    // The roles below the application: the UI's are this fixture's, the others neutral unless a
    // fixture's fake derived from this one overrides them.
    class FakePorts : public app::TestPhonePorts {
    public:
        explicit FakePorts(App_Test& test)
            : test_(test)
        {
        }
        bool UserWindowActive() override { return test_.window_.load(); }
        void PostToUi(KXEvent* e) override
        {
            if (auto* s = dynamic_cast<SystemEvent*>(e)) {
                std::lock_guard<std::mutex> lock(test_.mutex_);
                test_.posted_.push_back(s->reason());
            }
            e->release();
        }

    private:
        App_Test& test_;
    };

    void SetUp() override
    {
        Runtime_Test::SetUp();
        app::ResetPorts();
        app::SetPhonePorts(&ports_);
        HXL_Singleton<KX7phoneDebugGroup>::instance()->settings().max_level = 5;
    }
    void TearDown() override
    {
        HXL_Singleton<KX7phone>::destroy_instance();
        app::ResetPorts();
        Runtime_Test::TearDown();
    }
    std::vector<int> posted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> r;
        r.swap(posted_);
        return r;
    }

    std::atomic<bool> window_ {false};
    std::mutex mutex_;
    std::vector<int> posted_;
    FakePorts ports_ {*this};
};
