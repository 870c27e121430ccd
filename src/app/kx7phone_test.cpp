// Tests of the application object's answers to the configuration and of the configuration start-up.
#include "app/kx7phone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/config_start.h"
#include "config/cfg_mgr_debug_group.h"
#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/runtime_test_library.h"
#include "sim/sim_board.h"

namespace {

// Holds the last argument given to on_quit(). SetUp() clears it, so a restart in one test is not
// seen by the next.
bool restart_asked = false;
void on_quit(bool restart) { restart_asked = restart; }

class KX7phoneTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        root_ = folder_.path();
        sim::set_board_root((root_ + "/board").c_str());
        restart_asked = false;
    }
    void TearDown() override
    {
        // Stopping can still write changed settings to flash, so it comes before the flash port
        // and the board root are taken away.
        KXConfigManager::instance()->Stop();
        config_ports::install(static_cast<ConfigFlashPort*>(nullptr));
        set_config_base_name(nullptr);
        sim::set_board_root("board");
        Runtime_Test::TearDown();
    }
    // Returns the whole content of one simulated flash device. A missing file gives an empty
    // string, so a comparison with erased flash fails for it too.
    std::string flash(int n)
    {
        std::ifstream in(root_ + "/board/dev/mtd" + std::to_string(n), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Test_Folder folder_ {"kx7_app"};
    std::string root_;
};

TEST_F(KX7phoneTest, AnswersTheConfiguration)
{
    EXPECT_STREQ(program_name(), "KX7");
    EXPECT_EQ(app_id(), 28);
    KX7phone* phone = HXL_Singleton<KX7phone>::instance();
    // The channel passes errors and warnings only until its level is raised.
    phone->SetState(KX7phone::KX7_START_SIP_REGISTR);
    EXPECT_EQ(output().find("Enter state"), std::string::npos);
    HXL_Singleton<KX7phoneDebugGroup>::instance()->settings().max_level = 2;
    phone->SetState(KX7phone::KX7_START_SIP_REGISTR);
    EXPECT_NE(output().find("Enter state KX7_START_SIP_REGISTR"), std::string::npos);
    EXPECT_EQ(config_ports::app_state(), 8);
    EXPECT_STREQ(KX7phone::StateName(10), "UNKNOWN");
    phone->SetInstance(3);
    phone->SetUnitTestMode(true);
    EXPECT_EQ(config_ports::instance_number(), 3);
    EXPECT_TRUE(config_ports::unit_test_mode());
    EXPECT_FALSE(config_ports::app_stopping());
    phone->RequestQuit();
    EXPECT_TRUE(config_ports::app_stopping());

    phone->SetQuitHandler(on_quit);
    // The quit requested above does not hold back this restart. In RebootWaitsForIdle a quit does
    // cancel one, because there Reboot(true) is still waiting.
    config_ports::reboot(false);
    EXPECT_TRUE(phone->RestartRequested());
    EXPECT_TRUE(restart_asked);
    EXPECT_NE(output().find("***** REBOOTING *****"), std::string::npos);

    HXL_Singleton<KX7phone>::destroy_instance();
    EXPECT_EQ(config_ports::app_state(), 0);  // gone with the object
}

// A call port and a window port whose answers the test sets; each counts the questions.
struct BusyPorts : SessionIdlePort, UserWindowPort {
    bool IsIdle() override
    {
        ++asked;
        return idle.load();
    }
    bool IsUserWindowActive() override { return window.load(); }
    // These are atomic because the rebooting thread reads them while the test's thread changes
    // them.
    std::atomic<bool> idle {true};
    std::atomic<bool> window {false};
    std::atomic<int> asked {0};
};

// Waits (bounded) until the condition holds.
template <class Condition> bool eventually(Condition condition)
{
    // Sleeps at least 1 ms up to 30000 times, so it gives up after 30 s or somewhat more. The
    // condition is evaluated once more for the result and must therefore bear being repeated.
    for (int i = 0; i < 30000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

TEST_F(KX7phoneTest, IdleAsksCallControlAndTheUI)
{
    KX7phone* phone = HXL_Singleton<KX7phone>::instance();
    EXPECT_TRUE(phone->IsSystemIdle());  // nothing registered: idle
    BusyPorts ports;
    phone->SetSessionIdlePort(&ports);
    phone->SetUserWindowPort(&ports);
    // Of the four combinations only an idle call side without an active user window counts as
    // idle.
    struct Case {
        bool idle, window, expected;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    for (const Case& c : cases) {
        ports.idle = c.idle;
        ports.window = c.window;
        EXPECT_EQ(phone->IsSystemIdle(), c.expected) << c.idle << c.window;
    }
    // The phone was given the address of a local object, so both ports are withdrawn before that
    // object goes out of scope.
    phone->SetSessionIdlePort(nullptr);
    phone->SetUserWindowPort(nullptr);
    HXL_Singleton<KX7phone>::destroy_instance();
}

// A restart that waits for idle happens only once the phone is idle; a quit request ends the wait
// without a restart.
TEST_F(KX7phoneTest, RebootWaitsForIdle)
{
    // Each round makes a phone of its own, so the quit or restart request of one round does not
    // reach the other.
    for (bool quit : {false, true}) {
        KX7phone* phone = HXL_Singleton<KX7phone>::instance();
        phone->SetQuitHandler(on_quit);
        BusyPorts ports;
        ports.idle = false;
        phone->SetSessionIdlePort(&ports);
        std::thread rebooter([phone] { phone->Reboot(true); });
        // A second question proves that the first "not idle" answer did not let the restart
        // through.
        ASSERT_TRUE(eventually([&] { return ports.asked >= 2; }));  // a whole wait went by
        EXPECT_FALSE(phone->RestartRequested());
        if (quit)
            phone->RequestQuit();
        else
            ports.idle = true;
        rebooter.join();
        EXPECT_EQ(phone->RestartRequested(), !quit) << quit;
        phone->SetSessionIdlePort(nullptr);
        HXL_Singleton<KX7phone>::destroy_instance();
    }
}

TEST_F(KX7phoneTest, ConfigurationStartsOnTheBoardsFlash)
{
    start_configuration(2, true);
    KXConfigManager* m = KXConfigManager::instance();
    EXPECT_STREQ(config_base_name().c_str(), "unknown_2");
    {
        hw_config_WA g;
        m->hw_config().ring_volume = 6;
    }
    // The write guard's scope has ended by now. The new volume is looked for in flash only after
    // this call, which has to save it.
    m->Stop();
    EXPECT_NE(flash(0).find("RING_VOLUME=6\n"), std::string::npos);
    EXPECT_EQ(flash(1), std::string(0x40000, '\xFF'));  // store 1 unchanged: never written
}

TEST_F(KX7phoneTest, FactoryResetErasesTheStoresAndStopsSaving)
{
    KX7phone* phone = HXL_Singleton<KX7phone>::instance();
    // The stores are expected as unknown.cfg and unknown.cf2 in the working directory, so the test
    // moves into its own folder first.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    start_configuration(0, false);
    KXConfigManager* m = KXConfigManager::instance();
    // The level is raised so that the MenuExit() message checked below reaches the output.
    HXL_Singleton<CfgMgrDebugGroup>::instance()->settings().max_level = 2;
    m->WriteAllStores();
    struct stat st;
    ASSERT_EQ(stat((root_ + "/unknown.cfg").c_str(), &st), 0);
    m->MenuEnter();
    {
        misc_config_WA g;
        // An edit made inside the menu is pending when the reset comes. The reset has to drop it,
        // so IsChanged(1) is false afterwards.
        m->misc_config().sim_netw_fail = true;
    }
    phone->ResetToDefaults();
    EXPECT_TRUE(m->IsResetPending());
    EXPECT_FALSE(m->IsChanged(1));
    m->MenuExit();
    EXPECT_NE(output().find("MenuExit() ignored: reset to factory defaults is required."), std::string::npos);
    {
        hw_config_WA g;
        // A change made after the reset must not bring the stores back: Stop() would otherwise
        // save it and create the files again.
        m->hw_config().ring_volume = 1;
    }
    m->Stop();
    // A non-zero stat() result is the wanted one here: the file that existed before the reset is
    // gone.
    EXPECT_NE(stat((root_ + "/unknown.cfg").c_str(), &st), 0);
    EXPECT_NE(stat((root_ + "/unknown.cf2").c_str(), &st), 0);
    // Erased flash reads as 0xFF in all of its 0x40000 bytes.
    EXPECT_EQ(flash(0), std::string(0x40000, '\xFF'));
}

TEST(KX7phoneNames, DhcpStatusNames)
{
    const char* const names[] = {"DHCP_UNKNOWN", "DHCP_BUSY", "DHCP_CFG_READY", "DHCP_CFG_UNAVAILABLE", "DHCP_STOPPED",
        "DHCP_ERROR", "DHCP_UNKNOWN"};
    // The table is shifted by one so that it can start with a status below the range: -1 reads
    // names[0] and 5 reads names[6], both DHCP_UNKNOWN. A new status needs a new entry and a
    // higher loop bound.
    for (int status = -1; status <= 5; ++status)
        EXPECT_STREQ(KX7phone::DHCP_StatusName(status), names[status + 1]) << status;
}

}  // namespace
