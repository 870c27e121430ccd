// The debug command table: its rows as "?" lists them, wrong word counts, key emulation, display,
// LED and system commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board/led.h"
#include "board/text_display.h"
#include "diag/shell_test_support.h"
#include "diag/tterm_commands.h"
#include "runtime/timer.h"

namespace {

const char* const table_names[62] = {"alog", "acal", "adcon", "adprint", "aec", "begin_set", "char_inp", "clear_sets",
    "cm_trs", "codec", "codvol", "cpos", "cset", "cfg", "dhcp_cb", "dig", "dns", "ds", "emode", "end_set", "estate",
    "flash_write", "get_cfg", "get_payload", "http_list", "http_tone", "key", "lcd", "lcdctrt", "led", "mem", "msend",
    "quit", "pit_print", "pit_start", "pit_stop", "reboot", "rtp_current", "rtp_history", "s_check_idle",
    "s_force_idle", "s_hook_print", "s_sctrl_print", "s_sess_print", "scr_lock", "screen", "set_cfg", "start_rtp",
    "stop_rtp", "sysreboot", "tail", "test", "text", "tscreen", "top", "ut_off", "ut_rtpstat", "ut_tone", "stone",
    "ut_print", "version", "bt"};

class Fake_Leds : public KX::LEDS {
public:
    bool SetLed(int led, const char* pattern) override
    {
        set += std::to_string(led) + ":" + pattern + ";";
        return true;
    }
    const char* GetLed(int) override { return "OOOO"; }
    std::string set;
};

class Fake_App : public TTerm_App_Port {
public:
    bool run(const char* name, int argc, char*[], KX::Command_Output&) override
    {
        ran += std::string(name) + "/" + std::to_string(argc) + ";";
        return std::string(name) != "sysreboot";
    }
    KX::String last_terminal_lines(int n) override { return KX::String::format("%d lines\n", n); }
    void quit() override { ran += "quit;"; }
    void reboot() override { ran += "reboot;"; }
    void dhcp_status(int status) override { ran += "dhcp " + std::to_string(status) + ";"; }
    void post_button_event(int button, int state) override
    {
        ran += "button " + std::to_string(button) + " " + std::to_string(state) + ";";
    }
    std::string ran;
};

std::vector<int>& pushed()
{
    static std::vector<int> codes;
    return codes;
}

class TTerm_Commands : public Shell_Fixture {
protected:
    void SetUp() override
    {
        Shell_Fixture::SetUp();
        term_->shell()->add_commands(tterm_commands);
        pushed().clear();
        TTerm_Ports p;
        p.push_key = [](unsigned char code) {
            pushed().push_back(code);
            return true;
        };
        p.leds = &leds_;
        display_ = std::make_unique<NullDisplay>();
        p.display = display_.get();
        p.key_pause_scale = 0;
        tterm_set_ports(p);
    }
    void TearDown() override
    {
        tterm_set_ports(TTerm_Ports());
        term_.reset();
        display_.reset();
        Shell_Fixture::TearDown();
    }
    Fake_Leds leds_;
    std::unique_ptr<NullDisplay> display_;
};

TEST_F(TTerm_Commands, HelpListsTheSixtyTwoCommandsInOrder)
{
    const std::string all = run("?");
    size_t at = all.find(" dg ");
    ASSERT_NE(at, std::string::npos);
    for (const char* name : table_names) {
        const std::string row = std::string(" ").append(name).append(20 - std::strlen(name), ' ');
        const size_t next = all.find(row, at);
        ASSERT_NE(next, std::string::npos) << name;
        EXPECT_GT(next, at) << name;
        at = next;
    }
    EXPECT_EQ(run("help adprint"), " adprint             Print current connections\n");
}

struct Usage_Row {
    const char* line;
    const char* name;
};

class TTerm_Usage : public TTerm_Commands, public ::testing::WithParamInterface<Usage_Row> { };

TEST_P(TTerm_Usage, WrongWordCountPrintsTheHelpLine)
{
    const std::string text = run(GetParam().line);
    const std::string name = GetParam().name;
    EXPECT_EQ(text.rfind(" " + name + std::string(20 - name.size(), ' '), 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(pushed().empty());
    EXPECT_TRUE(leds_.set.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TTerm_Usage,
    ::testing::Values(Usage_Row {"key", "key"}, Usage_Row {"dig", "dig"}, Usage_Row {"dig 1,2", "dig"},
        Usage_Row {"char_inp", "char_inp"}, Usage_Row {"char_inp a b", "char_inp"}, Usage_Row {"text 1 2", "text"},
        Usage_Row {"cpos 1", "cpos"}, Usage_Row {"cset", "cset"}, Usage_Row {"led 1", "led"}, Usage_Row {"lcd", "lcd"},
        Usage_Row {"lcdctrt", "lcdctrt"}, Usage_Row {"screen now", "screen"}, Usage_Row {"scr_lock", "scr_lock"},
        Usage_Row {"scr_lock 1 2", "scr_lock"}, Usage_Row {"tscreen 1 2 3 4 5 6", "tscreen"},
        Usage_Row {"quit now", "quit"}, Usage_Row {"reboot now", "reboot"}));

TEST_F(TTerm_Commands, KeyEmulation)
{
    run("key msg MSG");
    EXPECT_EQ(pushed(), (std::vector<int> {3, 3}));
    pushed().clear();
    EXPECT_EQ(run("KEY Up Down Foo Msg"), "Invalid key symbol: \"Foo\"\n");
    EXPECT_EQ(pushed(), (std::vector<int> {14, 23}));
    pushed().clear();
    EXPECT_EQ(run("dig 12a4"), "Invalid key symbol: \"a\"\n");
    EXPECT_EQ(pushed(), (std::vector<int> {22, 18}));
    pushed().clear();
    run("dig *#f0");
    EXPECT_EQ(pushed(), (std::vector<int> {19, 10, 24, 15}));
}

TEST_F(TTerm_Commands, CharacterInput)
{
    const struct {
        const char* line;
        std::vector<int> codes;
    } rows[] = {
        {"char_inp Hello", {10, 21, 21, 10}},
        {"char_inp space", {15, 15}},
        {"char_inp s", {20, 20, 20, 20}},
        {"char_inp z", {11, 11, 11, 11}},
        {"char_inp 5", {24, 17, 24}},
        {"char_inp .", {19}},
        {"char_inp !", {22, 22, 22, 22}},
        {"char_inp @", {15}},
    };
    for (const auto& row : rows) {
        pushed().clear();
        EXPECT_EQ(run(row.line), "") << row.line;
        EXPECT_EQ(pushed(), row.codes) << row.line;
    }
    pushed().clear();
    EXPECT_EQ(run("char_inp ;"), "Invalid key symbol: \"Enter\"\n");
    EXPECT_EQ(pushed(), (std::vector<int> {19, 19, 14, 14, 14}));
    pushed().clear();
    EXPECT_EQ(run("char_inp ^"), "Invalid key symbol: \"^\". Stopped\n");
    EXPECT_TRUE(pushed().empty());
}

TEST_F(TTerm_Commands, DisplayAndLeds)
{
    run("text 15 2 Zed");
    run("text a b c");
    EXPECT_EQ(run("text 16 0 x"), "text: position 16,0 is outside the display\n");
    EXPECT_EQ(run("text 0 -1 x"), "text: position 0,-1 is outside the display\n");
    const std::string screen = run("screen");
    EXPECT_EQ(screen.substr(0, 1), "c");
    EXPECT_EQ(screen.substr(screen.size() - 2), "Z\n");
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 3);
    run("led 2 GRYO");
    EXPECT_EQ(leds_.set, "2:GRYO;");
    EXPECT_EQ(run("led 6 GGGG"), "led: no LED 6\n");
    EXPECT_EQ(run("led -1 GGGG"), "led: no LED -1\n");
    EXPECT_EQ(run("led 2 ?"), "");
    EXPECT_EQ(leds_.set, "2:GRYO;");
    EXPECT_EQ(run("lcd refresh maybe"), "do_lcd: bad format");
    EXPECT_EQ(run("lcd cmd 1f"), "cmd: 1f\n command received but not supported\n");
    EXPECT_EQ(run("lcd other"), "");
}

TEST_F(TTerm_Commands, SystemCommands)
{
    EXPECT_EQ(run("ut_print a b"), "a b \n");
    EXPECT_EQ(run("ut_print"), "\n");
    EXPECT_EQ(print_grouped(999), "999");
    EXPECT_EQ(print_grouped(1000), "1.000");
    EXPECT_EQ(print_grouped(1005), "1.005");
    EXPECT_EQ(print_grouped(1000000), "1.000.000");
    EXPECT_EQ(print_mem_deltas(-4096, 512), "(-4.096/+512)");
    EXPECT_EQ(run("mem").rfind("Memory:  Total: ", 0), 0u);
    EXPECT_NE(run("mem").find(" Alloc: "), std::string::npos);
    EXPECT_NE(run("version").find(":Version="), std::string::npos);
    EXPECT_EQ(run("quit"), "quit: not available\n");
    EXPECT_EQ(run("dhcp_cb ready"), "dhcp_cb: not available\n");
    EXPECT_EQ(run("sysreboot"), "sysreboot: not available on this platform\n");
    Fake_App app;
    tterm_ports().app = &app;
    run("quit");
    run("reboot");
    run("dhcp_cb ready");
    run("dhcp_cb UNAVAIL");
    EXPECT_EQ(run("dhcp_cb maybe").rfind(" dhcp_cb ", 0), 0u);
    EXPECT_EQ(run("tail 3"), "3 lines\n");
    EXPECT_EQ(run("tail 0"), "");
    EXPECT_EQ(run("tail"), "500 lines\n");
    EXPECT_EQ(run("sysreboot"), "sysreboot: not available on this platform\n");
    EXPECT_EQ(app.ran, "quit;reboot;dhcp 1;dhcp 2;sysreboot/1;");
    tterm_ports().app = nullptr;
}

}  // namespace

namespace {

TEST_F(TTerm_Commands, TopSharesAddUpToAHundred)
{
    const std::string text = run("top");
    unsigned u = 0, ut = 0, n = 0, nt = 0, s = 0, st = 0, i = 0, it = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "User: %u.%u%%, nice: %u.%u%%, sys: %u.%u%%, idle: %u.%u%%\n", &u, &ut, &n, &nt,
                  &s, &st, &i, &it),
        8)
        << text;
    EXPECT_EQ((u + n + s + i) * 10 + ut + nt + st + it, 1000u) << text;
}

}  // namespace

namespace {

// Runs the "tscreen" handler after recording the line, so that the repetition can be followed.
int recording_tscreen(int argc, char* argv[], KX::Command_Output& out)
{
    Recorded::record(argc, argv, out);
    const Shell_Cmnd* row = dynamic_cast<Shell_Cmnd_Context&>(out).shell->find_command("tscreen");
    return row->handler(argc, argv, out);
}

TEST_F(TTerm_Commands, TscreenRepeatsItsLineUntilTheCountEnds)
{
    static const Shell_Cmnd table[] = {{"tsrec", recording_tscreen, "", nullptr}, {nullptr, nullptr, nullptr, nullptr}};
    term_->shell()->add_commands(table);
    HXL_Singleton<KX::Timer>::instance()->start(1, "diagtest");
    run("tsrec 1 0 16 3 5");
    EXPECT_EQ(wait_line(3), "tsrec 1 0 16 1 5");
    EXPECT_EQ(wait_line(2), "tsrec 1 0 16 2 5");
    // A new command with a count of 0 cancels a running repetition; a request outside the grid is safe.
    run("tsrec 0 0 16 50 100000");
    run("tsrec 7 99 1000 0 0");
    EXPECT_EQ(wait_line(4), "tsrec 0 0 16 50 100000");
    EXPECT_EQ(wait_line(5), "tsrec 7 99 1000 0 0");
    run("rec end");
    EXPECT_EQ(wait_line(6), "rec end");
    std::lock_guard<std::mutex> lock(Recorded::mutex());
    EXPECT_EQ(Recorded::lines().size(), 6u);
    HXL_Singleton<KX::Timer>::instance()->stop();
}

}  // namespace
