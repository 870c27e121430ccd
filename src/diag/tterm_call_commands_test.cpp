// The call and SIP commands over a recording stand-in of the session manager and its neighbours.
#include <gtest/gtest.h>

#include "config/section_guards.h"
#include "diag/shell_test_support.h"
#include "diag/tterm_commands.h"

namespace {

class Fake_Call : public TTerm_Call_Port {
public:
    bool sip_started() override { return started; }
    bool manager_idle() override { return idle; }
    bool on_hook() override { return hook; }
    bool audio_idle() override { return audio; }
    void release_all_calls() override { calls += "release;"; }
    void bring_sip_up() override { calls += "up;"; }
    void print_hook_state(KX::Command_Output& out) override { out.printf("hook\n"); }
    void print_controller_state(KX::Command_Output& out) override { out.printf("controller\n"); }
    void print_sessions(KX::Command_Output& out) override { out.printf("sessions\n"); }
    bool has_session(int line) override { return started && (line == 1 || line == 2); }
    unsigned encryption_state(int line) override { return static_cast<unsigned>(line + 1); }
    int current_payload(int line) override { return line == 1 ? 8 : 0; }
    void start_test_sending(int line, bool mixed) override { add("send", line, mixed); }
    void start_test_receiving(int line, bool mixed) override { add("recv", line, mixed); }
    void stop_test_sending(int line) override { add("stopsend", line, false); }
    void stop_test_receiving(int line) override { add("stoprecv", line, false); }

    void add(const char* what, int line, bool mixed)
    {
        calls += std::string(what) + std::to_string(line) + (mixed ? "m" : "") + ";";
    }
    bool started = true, idle = true, hook = true, audio = true;
    std::string calls;
};

class TTerm_Call : public Shell_Fixture {
protected:
    void SetUp() override
    {
        Shell_Fixture::SetUp();
        term_->shell()->add_commands(tterm_commands);
        TTerm_Ports p;
        p.call = &call_;
        tterm_set_ports(p);
    }
    void TearDown() override
    {
        tterm_set_ports(TTerm_Ports());
        Shell_Fixture::TearDown();
    }
    Fake_Call call_;
};

TEST_F(TTerm_Call, IdleCheck)
{
    EXPECT_EQ(run("s_check_idle"), "SIP is Idle\n");
    call_.idle = false;
    EXPECT_EQ(run("s_check_idle extra"), "SIP is Active\n");
    call_.idle = true;
    call_.hook = false;
    EXPECT_EQ(run("s_check_idle"), "SIP is Active\n");
    call_.hook = true;
    call_.audio = false;
    EXPECT_EQ(run("s_check_idle"), "SIP is Active\n");
    EXPECT_EQ(run("s_check_idle checkidle"), "");
    call_.started = false;
    EXPECT_EQ(run("s_check_idle"), "SIP is Idle\n");
    tterm_ports().call = nullptr;
    EXPECT_EQ(run("s_check_idle"), "SIP is Idle\n");
}

TEST_F(TTerm_Call, ForceIdleEndsCallsAndClearsTheFeatures)
{
    {
        sip_config_WA guard;
        sip_config& sip = KXConfigManager::instance()->sip_config();
        sip.dnd_status = sip.mute_status = true;
        sip.fwd_condition = 1;
        sip.fwd_address = "100";
        sip.redial_btn_normal = false;
        sip.redial_special_ext = "200";
    }
    call_.started = false;
    EXPECT_EQ(run("s_force_idle"), "SIP is Idle\n");
    EXPECT_EQ(call_.calls, "");
    EXPECT_TRUE(KXConfigManager::instance()->sip_config().dnd_status);
    call_.started = true;
    EXPECT_EQ(run("s_force_idle"), "SIP is Idle\n");
    EXPECT_EQ(call_.calls, "release;up;");
    const sip_config& sip = KXConfigManager::instance()->sip_config();
    EXPECT_FALSE(sip.dnd_status);
    EXPECT_FALSE(sip.mute_status);
    EXPECT_EQ(sip.fwd_condition, 0);
    EXPECT_EQ(sip.fwd_address, "");
    EXPECT_TRUE(sip.redial_btn_normal);
    EXPECT_EQ(sip.redial_special_ext, "");
}

TEST_F(TTerm_Call, LineQueries)
{
    EXPECT_EQ(run("estate 3").rfind(" estate ", 0), 0u);
    EXPECT_EQ(run("estate 0").rfind(" estate ", 0), 0u);
    EXPECT_EQ(run("estate").rfind(" estate ", 0), 0u);
    EXPECT_EQ(run("estate 2"), "Encrypt:2:3\n");
    EXPECT_EQ(run("get_payload 1"), "Line 1: payload type=8\n");
    EXPECT_EQ(run("get_payload 7"), "Line 7: payload type=-1\n");
    EXPECT_EQ(run("get_payload").rfind(" get_payload ", 0), 0u);
    call_.started = false;
    EXPECT_EQ(run("get_payload 1"), "Line 1: payload type=-1\n");
    EXPECT_EQ(run("s_hook_print") + run("s_sctrl_print") + run("s_sess_print"), "hook\ncontroller\nsessions\n");
}

TEST_F(TTerm_Call, TestMedia)
{
    run("start_rtp 1sr 2r 3s");
    EXPECT_EQ(call_.calls, "send1m;recv1m;recv2m;");
    call_.calls.clear();
    run("start_rtp 2s");
    EXPECT_EQ(call_.calls, "send2;");
    for (const char* line : {"start_rtp 5s", "start_rtp 1x", "start_rtp 1", "start_rtp 1s 0r"})
        EXPECT_EQ(run(line), "type start_rtp for help.\n") << line;
    const std::string usage = run("start_rtp 1s 2s 3s 4s");
    EXPECT_EQ(usage.rfind("NOTE: Sending is not completely implemented.", 0), 0u);
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 7);
    EXPECT_EQ(run("start_rtp"), usage);
    call_.calls.clear();
    run("stop_rtp");
    EXPECT_EQ(call_.calls, "stopsend1;stoprecv1;stopsend2;stoprecv2;");
}

}  // namespace
