// Tests of the run function's pieces: quit and restart requests, the signal thread, the shutdown order, the memory
// report.
#include "app/run_function.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/kx7phone.h"
#include "app/program_options.h"
#include "app/start_stages.h"
#include "config/config_storage.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

class RunFunction : public App_Test {
protected:
    void SetUp() override
    {
        App_Test::SetUp();
        reset_quit_state();
    }
    void TearDown() override
    {
        reset_quit_state();
        App_Test::TearDown();
    }
    // The end message the shutdown prints to standard error.
    static std::string end_message()
    {
        testing::internal::CaptureStderr();
        print_end_message();
        return testing::internal::GetCapturedStderr();
    }
};

void phone_restart(bool restart)
{
    if (restart)
        reboot_app();
    else
        quit_handler(0);
}

// Every way of asking the phone to end: the flags set, the end message, whether main exits 75 and
// whether the full system reboot ran (only once the provisioning server changed, or when asked).
TEST_F(RunFunction, QuitAndRestartMatrix)
{
    const struct {
        const char* request;
        void (*ask)();
        bool restart;
        bool system;  // the full reboot: unregistered, the save waited for, the file systems flushed
    } cases[] = {
        {"SIGTERM", [] { quit_handler(SIGTERM); }, false, false},
        {"SIGINT", [] { quit_handler(SIGINT); }, false, false},
        {"quit command", [] { quit_handler(0); }, false, false},
        {"reboot command", [] { reboot_app(); }, true, false},
        {"restart by the application object", [] { HXL_Singleton<KX7phone>::instance()->Reboot(false); }, true, false},
        {"system reboot", [] { HXL_Singleton<KX7phone>::instance()->SystemReboot(); }, true, true},
        {"restart after the provisioning server changed",
            [] {
                HXL_Singleton<KX7phone>::instance()->SetTftpServerChanged(true);
                HXL_Singleton<KX7phone>::instance()->Reboot(false);
            },
            true, true},
    };
    for (const auto& c : cases) {
        reset_quit_state();
        HXL_Singleton<KX7phone>::destroy_instance();
        KX7phone* phone = HXL_Singleton<KX7phone>::instance();
        phone->SetQuitHandler([](bool restart) {
            if (restart)
                reboot_app();
            else
                quit_handler(0);
        });
        output();
        c.ask();
        EXPECT_TRUE(quit_requested()) << c.request;
        EXPECT_TRUE(phone->IsStopping()) << c.request;  // the start-up's waits end
        EXPECT_EQ(restart_requested(), c.restart) << c.request;
        EXPECT_EQ(end_message(), c.restart ? "Restarting phone...\n" : "Terminating phone...\n") << c.request;
        const std::string log = output();
        EXPECT_EQ(log.find("***** REBOOTING *****") != std::string::npos, c.restart) << c.request;
        EXPECT_EQ(log.find("Calling system reboot...") != std::string::npos, c.system) << c.request;
    }
    (void)phone_restart;
}

TEST_F(RunFunction, ASecondRequestChangesNothing)
{
    reboot_app();
    quit_handler(SIGTERM);
    EXPECT_TRUE(restart_requested());
    reset_quit_state();
    quit_handler(SIGTERM);
    quit_handler(SIGINT);
    EXPECT_FALSE(restart_requested());
}

// SIGTERM, SIGINT and SIGHUP sent to the process reach quit_handler through the signal thread,
// whichever thread the kernel picks: every thread made after the block has them blocked.
TEST_F(RunFunction, SignalThreadTakesTheQuitSignals)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        reset_quit_state();
        sigset_t old;
        pthread_sigmask(SIG_SETMASK, nullptr, &old);
        SignalThread signals;
        signals.start();
        std::thread other([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        ASSERT_EQ(kill(getpid(), sig), 0);
        QuitMonitor* monitor = HXL_Singleton<QuitMonitor>::instance();
        {
            KX::MonitorLock lock(*monitor);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!quit_requested() && std::chrono::steady_clock::now() < deadline)
                lock.wait(100);
        }
        other.join();
        signals.stop();
        EXPECT_TRUE(quit_requested()) << sig;
        EXPECT_FALSE(restart_requested());
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}

TEST_F(RunFunction, ShutdownStepsRunInOrderEachAnnounced)
{
    std::string order;
    output();
    testing::internal::CaptureStderr();
    // The shutdown's steps as stages: stopped last first, so listed from the last step up.
    std::vector<app::StartStage> steps = {
        {"audio", true, nullptr, [&] { order += "a"; }},
        {"UI", true, nullptr, [&] { order += "b"; }},
        {"hardware", true, nullptr, [&] { order += "c"; }},
        {"GTimer", true, nullptr, [&] { order += "d"; }},
        {"embeded terminal", true, nullptr, [&] { order += "e"; }},
        {"tterm", true, nullptr, nullptr},
        {"SIP", true, nullptr, [&] { throw std::runtime_error("stuck"); }},
        {"end message", false, nullptr, [&] { print_end_message(); }},
        {"lcd_display", true, nullptr, [&] { order += "i"; }},
        {"WEB Server", true, nullptr, [&] { order += "j"; }},
        {"NTP time service", true, nullptr, [&] { order += "k"; }},
        {"ConfigManager", true, nullptr, [&] { order += "l"; }},
    };
    std::reverse(steps.begin(), steps.end());
    app::StageRunner runner(std::move(steps));
    ASSERT_TRUE(runner.start());
    runner.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Terminating phone...\n");
    EXPECT_EQ(order, "abcdeijkl");  // a step that throws does not stop the rest
    const std::string log = output();
    size_t at = 0;
    for (const char* name : {"audio", "UI", "hardware", "GTimer", "embeded terminal", "tterm", "SIP", "lcd_display",
             "WEB Server", "NTP time service", "ConfigManager"}) {
        const size_t next = log.find(std::string("Shutdown ") + name + "...", at);
        ASSERT_NE(next, std::string::npos) << name << "\n" << log;
        at = next + 1;
    }
}

// A stop that could not save names the stores on the terminal and ends with 74 where it would end with 0;
// any other status stays.
TEST(RunFunctionStop, WhatTheStopCouldNotSaveIsNamedAndEndsWith74)
{
    const struct {
        unsigned stores;
        const char* named;
    } names[] = {{0, ""}, {1, "the settings"}, {2, "the call lists"}, {3, "the settings and the call lists"}};
    for (const auto& row : names)
        EXPECT_EQ(unsaved_stores_text(row.stores), row.named) << row.stores;
    EXPECT_EQ(unsaved_stop_line("the call lists", "kx7_1.log"),
        "kx7: the call lists could not be saved at the stop: the changes since the last save are lost (kx7_1.log "
        "has the details)\n");
    EXPECT_EQ(unsaved_stop_line("", "kx7.log"), "");
    EXPECT_EQ(status_after_stop(0, "the settings"), 74);
    EXPECT_EQ(status_after_stop(0, ""), 0);
    EXPECT_EQ(status_after_stop(1, "the settings"), 1);
    EXPECT_EQ(status_after_stop(73, "the call lists"), 73);
}

// The configuration's stop in the shutdown hands on what its last pass could not save: the stop's line
// names it and the status says so, until the next run starts.
TEST_F(RunFunction, TheConfigurationsStopHandsOnWhatItCouldNotSave)
{
    class FullMedium : public ConfigStorage {
    public:
        uint32_t Load(int, char*, uint32_t) override { return 0; }
        bool Save(int, const char*, uint32_t) override { return false; }
    } full;
    KXConfigManager* config = KXConfigManager::instance();
    config->SetStorage(&full);
    config->Start();
    {
        dialed_numbers_WA g;
        config->dialed_numbers().add(PartyRecord(nullptr, "100", PartyRecord::CT_DIALED, nullptr));
    }
    stop_configuration_manager(*config);
    EXPECT_EQ(stores_unsaved_at_stop(), "the call lists");
    EXPECT_EQ(status_after_stop(0, stores_unsaved_at_stop()), 74);
    reset_quit_state();
    EXPECT_EQ(stores_unsaved_at_stop(), "");
    HXL_Singleton<KXConfigManager>::destroy_instance();
}

TEST_F(RunFunction, MemoryReportReadsFreeAndCached)
{
    EXPECT_EQ(MemoryMonitor::free_and_cached("        total:    used:    free:  shared: buffers:  cached:\n"
                                             "Mem:  30801920 25440256  5361664        0  1052672 10362880\n"),
        5361664L + 10362880L);
    EXPECT_EQ(MemoryMonitor::free_and_cached("MemTotal:       16283804 kB\nMemFree:         1234 kB\n"), 0);
    EXPECT_EQ(MemoryMonitor::free_and_cached(""), 0);
    EXPECT_EQ(MemoryMonitor::free_and_cached("Mem: 1 2 3 4 5\n"), 0);
    output();
    MemoryMonitor().report();  // the group's level keeps it quiet by default
    EXPECT_EQ(output().find("Memory|"), std::string::npos);
}

}  // namespace

// The debug terminal's socket: opened on the "-rt" port, 8023 when none is given; refused outside
// embedded mode; closing needs no port.
TEST_F(RunFunction, DebugTerminalSocketTakesTheRtPortOr8023)
{
    const struct {
        std::vector<std::string> args;
        bool open;
        bool result;
        const char* call;  // "on/port", empty when the socket is not touched
    } cases[] = {
        {{"kx7", "-e", "-rt"}, true, true, "1/8023"},
        {{"kx7", "-embedded", "-rt", "9000"}, true, true, "1/9000"},
        {{"kx7", "-e"}, true, true, "1/8023"},
        {{"kx7", "-rt", "9000"}, true, false, ""},
        {{"kx7", "-e", "-rt", "9000"}, false, true, "0/0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        save_arguments(static_cast<int>(argv.size()), argv.data());
        std::string call;
        // The remote terminal's socket records what it was asked.
        struct Terminals : app::TestProgramPorts {
            explicit Terminals(std::string& c)
                : call(c)
            {
            }
            bool RemoteTerminalSocket(bool on, int port) override
            {
                call = std::to_string(on) + "/" + std::to_string(port);
                return true;
            }
            std::string& call;
        } terminals(call);
        app::SetProgramPorts(&terminals);
        EXPECT_EQ(check_embedded(c.open), c.result) << args.back();
        EXPECT_EQ(call, c.call) << args.back();
        app::SetProgramPorts(nullptr);
    }
    save_arguments(0, nullptr);
}

// The debug terminal embedded mode starts: it serves on the "-rt" port (8023 when none or 0) only with
// the debug sockets on; otherwise it does not serve, and its port is 8023.
TEST_F(RunFunction, TheDebugTerminalStartsOnTheRtPortWithTheDebugSockets)
{
    const struct {
        std::vector<std::string> args;
        bool debug_sockets;
        bool serve;
        int port;
    } cases[] = {
        {{"kx7", "-e", "-rt", "9000"}, true, true, 9000},
        {{"kx7", "-e", "-rt", "65535"}, true, true, 65535},
        {{"kx7", "-e", "-rt", "0"}, true, true, 8023},
        {{"kx7", "-e", "-rt"}, true, true, 8023},
        {{"kx7", "-e", "-rt", "9000"}, false, false, 8023},
        {{"kx7", "-e"}, true, false, 8023},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        const PhoneOptions options = parse_phone_options(static_cast<int>(argv.size()), argv.data());
        const DebugTerminalStart start = debug_terminal_start(options, c.debug_sockets);
        EXPECT_EQ(start.serve, c.serve) << args.back() << " " << c.debug_sockets;
        EXPECT_EQ(start.port, c.port) << args.back() << " " << c.debug_sockets;
    }
}
