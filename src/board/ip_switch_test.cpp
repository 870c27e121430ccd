// Tests of the switch driver over the simulated switch and PHYs: VLAN programming, port status and
// enable bits, PHY reset hold, counters, loopback set-up and frame, and the link thread.
#include "board/ip_switch.h"

#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_test_env.h"
#include "config/kx_config_manager.h"
#include "runtime/kx_time.h"
#include "hxl/hxl_exception.h"
#include "sim/sim_network.h"

namespace {

struct Vlan {
    int id;
    const char* members;
};

class IpSwitchTest : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        sim::add_network_interface("incaip_lan", 1);
        sim::add_network_interface("incaip_pc", 2);
        sim::set_link("incaip_lan", true);
        hardware_ = TAbstractHardware::instance();
    }
    void TearDown() override
    {
        delete switch_;
        TIpSwitch::clock = &now_ms;
        TIpSwitch::pause_ms = &msleep;
        Board_Test::TearDown();
    }
    TIpSwitch* make()
    {
        switch_ = new TIpSwitch(hardware_);
        return switch_;
    }
    static void configure(bool on, int priority, const std::vector<Vlan>& vlans)
    {
        vlan_config& c = KXConfigManager::instance()->vlan_config();
        c.mode = on ? 1 : 0;
        c.cos_setting = priority;
        for (int i = 0; i < vlan_config::SLOTS; ++i) {
            c.vlan_id[i] = i < int(vlans.size()) ? vlans[size_t(i)].id : -1;
            c.circuits[i] = i < int(vlans.size()) ? vlans[size_t(i)].members : "EEEEE";
        }
    }
    static std::vector<uint32_t> table()
    {
        std::vector<uint32_t> t;
        for (int i = 0; i < 8; ++i)
            t.push_back(sim::vlan_entry(i));
        return t;
    }

    TAbstractHardware* hardware_ = nullptr;
    TIpSwitch* switch_ = nullptr;
};

constexpr uint32_t C = 0x7ffff;  // a cleared entry

TEST_F(IpSwitchTest, UpdateConfigProgramsTableAndDefaultVlans)
{
    struct Case {
        const char* name;
        bool on;
        int priority;
        std::vector<Vlan> vlans;
        uint32_t mode, pvid_pc, pvid_lan, pvid_cpu;
        std::vector<uint32_t> table;
        bool vid1_missing;
    } cases[] = {
        {"defaults", true, 5, {{1, "UUUUU"}}, 0x71, 1, 1, 0x5001, {0x47001, C, C, C, C, C, C, C}, false},
        // positions: phone, PC (switch port 0), LAN (switch port 1)
        {"two", true, 5, {{100, "TUE"}, {5, "UEU"}}, 0x71, 100, 5, 0x5005, {0x46005, 0x65064, C, C, C, C, C, C}, true},
        {"order by id", true, 0, {{2100, "EEE"}, {100, "EEE"}}, 0x71, 1, 1, 0x0001,
            {0x40064, 0x40834, C, C, C, C, C, C}, true},
        {"last U wins, tags", true, 7, {{7, "UTT"}, {8, "UUU"}, {9, "TUT"}}, 0x71, 9, 8, 0x7008,
            {0x5f007, 0x47008, 0x77009, C, C, C, C, C}, true},
        {"other letters", true, 1, {{1, "xyz"}}, 0x71, 1, 1, 0x1001, {0x47001, C, C, C, C, C, C, C}, false},
        {"ids out of range", true, 5, {{0, "UUU"}, {4095, "UUU"}, {4094, "EEE"}}, 0x71, 1, 1, 0x5001,
            {0x40ffe, C, C, C, C, C, C, C}, true},
        {"off", false, 5, {{1, "UUUUU"}}, 0, 0xaa, 0xbb, 0xcc, {C, C, C, C, C, C, C, C}, false},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the table the one before left.
        sim::set_switch_register(0x08, 0xaa);
        sim::set_switch_register(0x0c, 0xbb);
        sim::set_switch_register(0x10, 0xcc);
        configure(c.on, c.priority, c.vlans);
        output();
        switch_->update_config();
        EXPECT_EQ(sim::switch_register(0x04), c.mode);
        EXPECT_EQ(sim::switch_register(0x08), c.pvid_pc);
        EXPECT_EQ(sim::switch_register(0x0c), c.pvid_lan);
        EXPECT_EQ(sim::switch_register(0x10), c.pvid_cpu);
        EXPECT_EQ(table(), c.table);
        const std::string log = output();
        EXPECT_EQ(log.find("vid=1 not defined by user") != std::string::npos, c.vid1_missing) << log;
        EXPECT_NE(log.find("update_config() done"), std::string::npos);
    }
}

int pauses = 0;
int count_pause(unsigned ms)
{
    pauses += int(ms);
    return 0;
}

TEST_F(IpSwitchTest, VlanTableWaitsForTheBusyBit)
{
    TIpSwitch::pause_ms = &count_pause;
    pauses = 0;
    make();
    configure(true, 5, {{1, "UUU"}});
    sim::set_vlan_busy_reads(49);  // the 50th read is the last one allowed
    output();
    switch_->update_config();
    EXPECT_EQ(sim::vlan_entry(0), 0x47001u);
    EXPECT_NE(output().find("read vlan entry=0 vid=1 0x47001"), std::string::npos);
    EXPECT_EQ(pauses, 18 * 49);  // 8 clears (read and write), one write and its read-back
    pauses = 0;

    sim::set_vlan_busy_reads(-1);
    configure(false, 5, {});
    switch_->update_config();  // every access gives up and the run goes on
    const std::string log = output();
    EXPECT_NE(log.find("read vlan entry=7 0xffffffff"), std::string::npos) << log;
    EXPECT_NE(log.find("update_config() done"), std::string::npos);
    EXPECT_EQ(sim::switch_register(0x04), 0u);
    EXPECT_EQ(pauses, 16 * 50);  // 50 reads per access, then it gives up
}

TEST_F(IpSwitchTest, ConcurrentUpdatesDoNotInterleave)
{
    make();
    configure(true, 5, {{100, "TUE"}, {5, "UEU"}});
    sim::set_vlan_busy_reads(1);  // each table access yields between command and data
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([this] {
            for (int j = 0; j < 3; ++j)
                switch_->update_config();
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(table(), (std::vector<uint32_t> {0x46005, 0x65064, C, C, C, C, C, C}));
    const std::string log = output();
    // Every run's begin is followed by its own done before the next begin.
    size_t at = 0;
    int runs = 0;
    while ((at = log.find("update_config() begin", at)) != std::string::npos) {
        const size_t done = log.find("update_config() done", at);
        ASSERT_NE(done, std::string::npos);
        const size_t next = log.find("update_config() begin", at + 1);
        EXPECT_TRUE(next == std::string::npos || next > done);
        at = done;
        ++runs;
    }
    EXPECT_EQ(runs, 9);
}

TEST_F(IpSwitchTest, PortStatusFromThePhys)
{
    make();
    struct Case {
        bool up, speed100, full;
    } cases[] = {{true, true, true}, {true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        sim::set_link("incaip_pc", c.up, c.speed100, c.full);
        const PortStatus s = switch_->GetPortStatus(1);
        EXPECT_EQ(s.link, c.up ? 1 : 0);
        EXPECT_EQ(s.speed100, c.speed100 ? 1 : 0);
        EXPECT_EQ(s.full_duplex, c.full ? 1 : 0);
    }
    sim::set_link("incaip_lan", false, true, false);
    EXPECT_EQ(switch_->GetPortStatus(0).link, 0);
    EXPECT_EQ(switch_->GetPortStatus(0).speed100, 1);
    const PortStatus phone = switch_->GetPortStatus(2);
    EXPECT_EQ(phone.link + phone.speed100 + phone.full_duplex, 0);

    // A PHY that cannot be read is an error, not a link that is down.
    sim::fail_mii("incaip_pc", true);
    EXPECT_NE(thrown([&] { switch_->GetPortStatus(1); }).find("SIOCGMIIPHY on incaip_pc failed"), std::string::npos);
}

TEST_F(IpSwitchTest, PortEnableBits)
{
    make();
    struct Case {
        uint32_t reg;
        bool lan, pc, phone;
    } cases[] = {{0x3f, true, true, true}, {0x0c, true, false, false}, {0x08, false, false, false},
        {0x03, false, true, false}, {0x01, false, false, false}, {0x30, false, false, true},
        {0x20, false, false, false}};
    for (const Case& c : cases) {
        sim::set_switch_register(0x18, c.reg);
        EXPECT_EQ(switch_->IsPortEnabled(0), c.lan) << c.reg;
        EXPECT_EQ(switch_->IsPortEnabled(1), c.pc) << c.reg;
        EXPECT_EQ(switch_->IsPortEnabled(2), c.phone) << c.reg;
        EXPECT_FALSE(switch_->IsPortEnabled(3));
    }
    sim::set_switch_register(0x18, 0x100);
    switch_->EnablePort(1);
    EXPECT_EQ(sim::switch_register(0x18), 0x103u);
    switch_->EnablePort(0);
    switch_->EnablePort(2);
    EXPECT_EQ(sim::switch_register(0x18), 0x13fu);
    switch_->EnablePort(7);
    EXPECT_EQ(sim::switch_register(0x18), 0x13fu);
    EXPECT_NE(output().find("PC port enabled"), std::string::npos);
}

// Each clock read advances 50 ms.
unsigned fake_ms = 0;
unsigned stepping_clock() { return fake_ms += 50; }

TEST_F(IpSwitchTest, PortResetHeldForAtMostTwentySeconds)
{
    make();
    TIpSwitch::clock = &stepping_clock;
    for (int ms : {30000, 1000}) {
        fake_ms = 0;
        const unsigned resets = sim::phy_resets("incaip_pc");
        switch_->SetPortReset(1, ms);
        const unsigned held = std::min(ms, 20000);
        // The last reset starts at or before the end, the release follows within one reset cycle.
        EXPECT_GT(fake_ms, held);
        EXPECT_LE(fake_ms, held + 400);
        EXPECT_GT(sim::phy_resets("incaip_pc") - resets, held / 400);
        EXPECT_EQ(sim::mii_register("incaip_pc", 0) & 0x8000, 0);
    }
    EXPECT_NE(output().find("eth port 'incaip_pc' released"), std::string::npos);

    // A PHY that never finishes its reset ends the hold with an error after 0.5 s.
    sim::set_phy_reset_reads(-1);
    fake_ms = 0;
    EXPECT_EQ(thrown([&] { switch_->SetPortReset(0, 1000); }), "PHY reset of 'incaip_lan' not finished");
    EXPECT_LE(fake_ms, 700u);
    EXPECT_NE(thrown([&] { switch_->SetPortReset(2, 10); }).find("empty-value"), std::string::npos);
}

TEST_F(IpSwitchTest, CountersReadInSevenTries)
{
    make();
    sim::set_counter(2, 21, 0x2bcdef12);  // bits 24..29 come from the status register
    sim::set_counter(0, 1, 0x3fffffff);
    uint32_t v = 0;
    sim::set_counter_busy_reads(6);
    EXPECT_TRUE(switch_->ReadCounters(2, 21, v));
    EXPECT_EQ(v, 0x2bcdef12u);
    EXPECT_TRUE(switch_->ReadCounters(0, 1, v));
    EXPECT_EQ(v, 0x3fffffffu);
    sim::set_counter_busy_reads(7);
    v = 5;
    EXPECT_FALSE(switch_->ReadCounters(2, 21, v));
    EXPECT_EQ(v, 5u);
    EXPECT_NE(output().find("counter read busy error: port=2 cnt=21"), std::string::npos);
    EXPECT_FALSE(switch_->ReadCounters(3, 0, v));
    EXPECT_FALSE(switch_->ReadCounters(-1, 0, v));
    const std::string log = output();
    EXPECT_NE(log.find("Switch port 3 out of rage"), std::string::npos);
    EXPECT_NE(log.find("Switch port -1 out of rage"), std::string::npos);
}

TEST_F(IpSwitchTest, LoopbackFrame)
{
    const std::vector<uint8_t> f = TIpSwitch::LoopbackFrame();
    ASSERT_EQ(f.size(), 528u);
    const std::vector<uint8_t> head = {0x45, 0, 0x02, 0x10, 0, 0, 0, 0, 64, 17, 0x78, 0xDE, 0, 0, 0, 0, 0xff, 0xff,
        0xff, 0xff, 0x0f, 0xa0, 0x13, 0x88, 0x01, 0xfc, 0x2E, 0x24};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 28), head);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 28, f.end()), std::vector<uint8_t>(500, 0xAA));
}

TEST_F(IpSwitchTest, LoopbackSetUpAndRestore)
{
    make();
    configure(true, 5, {{1, "UUU"}});
    sim::set_switch_register(0x2c, 0x1234);
    sim::set_switch_register(0x00, 0xffff);
    switch_->SaveConfig();
    EXPECT_EQ(switch_->setup_loopback_test(1), 0);
    EXPECT_EQ(sim::switch_register(0x2c), 0x800u);
    EXPECT_EQ(sim::switch_register(0x00), 0x13fu);
    EXPECT_EQ(switch_->setup_loopback_test(0), 0);
    EXPECT_EQ(sim::switch_register(0x2c), 0x1000u);
    switch_->restore_config();
    EXPECT_EQ(sim::switch_register(0x2c), 0x1234u);
    EXPECT_EQ(sim::switch_register(0x00), 0xffffu);
    EXPECT_EQ(sim::switch_register(0x04), 0x71u);

    sim::set_switch_register(0x04, 0);
    EXPECT_EQ(switch_->setup_loopback_test(2), -1);
    EXPECT_NE(output().find("Error: Switch port  2 out of range"), std::string::npos);
    EXPECT_EQ(sim::switch_register(0x2c), 0x1234u);
    EXPECT_EQ(sim::switch_register(0x04), 0x71u);  // re-applied
}

std::mutex reports_mutex;
std::condition_variable reports_changed;
std::vector<bool> reports;

void record(bool up)
{
    std::lock_guard<std::mutex> lock(reports_mutex);
    reports.push_back(up);
    reports_changed.notify_all();
}

bool wait_reports(size_t count)
{
    std::unique_lock<std::mutex> lock(reports_mutex);
    return reports_changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= count; });
}

TEST_F(IpSwitchTest, LinkThreadReportsChanges)
{
    reports.clear();
    make();
    EXPECT_TRUE(switch_->IsLinkUp());
    switch_->Start(&record);
    sim::set_link("incaip_lan", false);
    ASSERT_TRUE(wait_reports(1));
    EXPECT_FALSE(switch_->IsLinkUp());
    sim::set_link("incaip_lan", true);
    ASSERT_TRUE(wait_reports(2));
    EXPECT_TRUE(switch_->WaitLinkUp(0));

    // During a loopback test changes are not reported; afterwards the next change is.
    configure(false, 5, {});
    switch_->SaveConfig();
    switch_->setup_loopback_test(0);
    sim::set_link("incaip_lan", false);
    sim::set_link("incaip_lan", true);
    switch_->restore_config();
    // A failing read is traced and the thread goes on.
    sim::fail_mii("incaip_lan", true);
    sim::set_link("incaip_pc", true);
    std::string log;
    for (int i = 0; i < 1000 && log.find("link status unreadable") == std::string::npos; ++i) {
        log += output();
        usleep(10000);
    }
    EXPECT_NE(log.find("IpSwitch: link status unreadable"), std::string::npos);
    sim::fail_mii("incaip_lan", false);
    sim::set_link("incaip_lan", false);
    ASSERT_TRUE(wait_reports(3));
    std::lock_guard<std::mutex> lock(reports_mutex);
    EXPECT_EQ(reports, (std::vector<bool> {false, true, false}));
}

TEST_F(IpSwitchTest, WaitLinkUpAndDefaultCallback)
{
    sim::set_link("incaip_lan", false);
    make();
    EXPECT_FALSE(switch_->WaitLinkUp(0));
    EXPECT_FALSE(switch_->WaitLinkUp(30));
    sim::set_link("incaip_lan", true);
    EXPECT_TRUE(switch_->WaitLinkUp(~0u));
    TIpSwitch::DefaultCallback(true);
    EXPECT_NE(output().find("IpSwitch callback called with status 1"), std::string::npos);
}

TEST_F(IpSwitchTest, DebugCommands)
{
    make();
    KX::String_Output out;
    char name[] = "speed", port[] = "1", mode[] = "100F", bad[] = "1000F";
    char* ok_args[] = {name, port, mode};
    char* bad_args[] = {name, port, bad};
    EXPECT_EQ(switch_->PortSpeedCommand(3, ok_args, out), 0);
    EXPECT_EQ(switch_->PortSpeedCommand(3, bad_args, out), -1);
    EXPECT_NE(std::string(out.text().c_str()).find("usage: speed <port>"), std::string::npos);

    // Without the loop interface every run fails and is listed.
    TIpSwitch::loopback_interface = "kx7none";
    KX::String_Output lb;
    char lname[] = "loopback", runs[] = "1";
    char* lb_args[] = {lname, runs};
    configure(false, 5, {});
    EXPECT_EQ(switch_->LoopbackCommand(2, lb_args, lb, nullptr), 0);
    TIpSwitch::loopback_interface = "eth0";
    const std::string text = lb.text().c_str();
    EXPECT_EQ(text.find("press any key to stop, testing ... \n"), 0u);
    EXPECT_NE(text.find("1. port PC: error="), std::string::npos);
    EXPECT_NE(text.find("2. port LAN: error="), std::string::npos);
    EXPECT_NE(text.find("finished: 2 sent, 2 errors\n"), std::string::npos);
}

}  // namespace
