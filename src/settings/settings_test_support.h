// A fixture for the settings screens: the phone screens' fixture with a key translator, fake ports
// of the application and the board, and a pump that waits for events from the worker threads.
#pragma once

#include <chrono>
#include <functional>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_ports.h"
#include "net/time_service.h"
#include "runtime/events.h"
#include "screens/screens_test_support.h"
#include "settings/settings_ports.h"
#include "ui/key_translator.h"

namespace {

// The application side: records the hook events, quits when told.
struct FakeSettingsPort : KX::SettingsPort {
    void postHookEvent(HookEvent* event) override
    {
        hooks.push_back(event->GetState());
        event->release();
    }
    bool quitRequested() override { return quit; }
    void reboot() override { ++reboots; }
    bool setLocation(const char* name) override
    {
        locations.push_back(name);
        return true;
    }
    void updatePhoneStatus() override { ++statusUpdates; }
    std::vector<std::string> locations;
    int statusUpdates = 0;
    void resetToDefaults() override { ++resets; }
    int reboots = 0;
    int resets = 0;
    KX::String tftpServer() override { return server.c_str(); }
    KX::String tftpStatus() override { return status.c_str(); }
    std::vector<int> hooks;
    bool quit = false;
    std::string server = "not specified";
    std::string status = "not found";
};

// A routine's wait for a stop key, leaving the keys queued as the real routines' checks do.
inline void waitForStop(KX::SelfTestUI* ui)
{
    while (!ui->isStopRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A gate a worker thread passes only while it is open (open unless held).
class Gate {
public:
    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        opened_.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool held_ = false;
};

// The board: model, port links, counters and the loopback exchanges.
struct FakeBoard : KX::SettingsBoard {
    int model() override { return model_index; }
    PortStatus portStatus(int port) override { return status[port]; }
    bool readCounter(int port, int counter, uint32_t& value) override
    {
        auto it = counters.find({port, counter});
        if (it == counters.end())
            return false;
        value = it->second;
        return true;
    }
    bool macAddress(const char*, unsigned char out[6]) override
    {
        for (int i = 0; i < 6; ++i)
            out[i] = mac[i];
        return mac_ok;
    }
    void saveSwitchConfig() override { record("save"); }
    int setupLoopback(int port) override
    {
        record("setup" + std::to_string(port));
        return 0;
    }
    int loopbackTest() override
    {
        loopGate.pass();
        const size_t exchange = exchanges++;
        return loop_answer ? loop_answer(exchange) : loop_result.load();
    }
    void restoreSwitchConfig() override { record("restore"); }
    void displayTest(KX::SelfTestUI* ui, bool plant) override
    {
        record(plant ? "plant" : "lcd");
        waitForStop(ui);
    }
    void ledTest(KX::SelfTestUI* ui) override
    {
        record("led");
        waitForStop(ui);
    }
    void resetDisplay(bool restoreContrast, const std::function<void()>& whileLocked) override
    {
        record(restoreContrast ? "reset+contrast" : "reset");
        resetGate.pass();
        whileLocked();
    }
    void setContrast(int step) override { contrasts.push_back(step); }
    std::vector<int> contrasts;
    Gate resetGate;  // held: the display reset waits before it takes the queued keys
    Gate loopGate;  // held: each loopback exchange waits before it answers
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    size_t count(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count(calls.begin(), calls.end(), call));
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int model_index = 3;
    PortStatus status[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    std::map<std::pair<int, int>, uint32_t> counters;
    unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    bool mac_ok = true;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> loop_result {0};
    // When set (before a run), the answer of each exchange by its number in the run's order, in place of
    // loop_result.
    std::function<int(size_t exchange)> loop_answer;
    std::atomic<size_t> exchanges {0};
};

class SettingsTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        ui->SetKeyTranslator(&raw);
        KX::SetSettingsPort(&port);
        KX::SetSettingsBoard(&board);
    }
    void TearDown() override
    {
        board.resetGate.open();
        board.loopGate.open();
        ui->SetKeyTranslator(nullptr);
        ScreensTest::TearDown();
        KX::SetSettingsBoard(nullptr);
        KX::SetSettingsPort(nullptr);
    }
    // Handles events (also those the worker threads post) until done answers true; false after 10 s.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (KXEvent* e = ui->GetEvent(20)) {
                ui->HandleEvent(e);
                e->release();
            }
        }
        return true;
    }
    // Offers a key to the active window without draining the queue (a routine's stop notice may follow).
    bool press(int tkey, int button)
    {
        KX::KeyEvent k(tkey, button);
        return screen->getActiveWindow()->handleEvent(&k);
    }
    KX::RawKeyTranslator raw;
    FakeSettingsPort port;
    FakeBoard board;
};

}  // namespace
