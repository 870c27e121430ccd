// Test fixture of the application folder: support library running, the app's entries replaced by fakes.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "app/app_ports.h"
#include "app/kx7phone.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/events.h"
#include "runtime/runtime_test_library.h"

// Records the reasons of the system events that reach the UI queue; a user window can be opened.
class App_Test : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        app::ports() = app::Ports();
        app::Ports& p = app::ports();
        p.user_window_active = [this] { return window_.load(); };
        p.post_to_ui = [this](KXEvent* e) {
            if (auto* s = dynamic_cast<SystemEvent*>(e)) {
                std::lock_guard<std::mutex> lock(mutex_);
                posted_.push_back(s->reason());
            }
            e->release();
        };
        HXL_Singleton<KX7phoneDebugGroup>::instance()->settings().max_level = 5;
    }
    void TearDown() override
    {
        HXL_Singleton<KX7phone>::destroy_instance();
        app::ports() = app::Ports();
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
};
