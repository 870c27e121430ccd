// The phone's debug command table, its ports, and the key, display, LED and screen-report commands.
#include "diag/tterm_commands.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "board/lcd_driver.h"
#include "board/led.h"
#include "board/text_display.h"
#include "diag/terminal.h"
#include "diag/utm_link.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_time.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"

namespace {

TTerm_Ports ports;

void pause_ms(unsigned ms)
{
    if (ports.key_pause_scale)
        msleep(ms / ports.key_pause_scale);
}

struct Key_Name {
    const char* name;
    unsigned char code;
};
const Key_Name key_code_table[] = {
    {"Msg", 3},
    {"DND", 4},
    {"Call1", 1},
    {"Call2", 2},
    {"Redial", 5},
    {"Conf", 6},
    {"Trans", 7},
    {"Hold", 8},
    {"Speaker", 9},
    {"1", 22},
    {"2", 18},
    {"3", 13},
    {"4", 21},
    {"5", 17},
    {"6", 12},
    {"7", 20},
    {"8", 16},
    {"9", 11},
    {"*", 19},
    {"0", 15},
    {"#", 10},
    {"F", 24},
    {"Up", 14},
    {"Down", 23},
    {"OnHook", 38},
    {"OffHook", 37},
};

const char* const multitap_sequences[26] = {"2", "22", "222", "3", "33", "333", "4", "44", "444", "5", "55", "555", "6",
    "66", "666", "7", "77", "777", "7777", "8", "88", "888", "9", "99", "999", "9999"};

const unsigned char symbol_page[32] = {'.', ',', ':', ';', '-', '_', '#', '*', '(', ')', '\'', '"', '@', '&', '%', '/',
    '\\', '<', '>', '~', '+', 0x81, '=', 0x82, 0x83, 0x84, '?', '!', 0x87, '$', 0x88, 0x89};

int number(const char* word) { return std::atoi(word); }

bool display_ready(KX::Command_Output& out)
{
    if (ports.display)
        return true;
    out.printf("no display\n");
    return false;
}

// ---- keys

int tterm_key(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        tterm_usage(out);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (!press_named_key(argv[i]))
            break;
    return 0;
}

int tterm_dig(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 2) {
        tterm_usage(out);
        return 0;
    }
    for (const char* c = argv[1]; *c; ++c)
        if (!press_digit_char(*c))
            break;
    return 0;
}

void press_sequence(const char* digits)
{
    for (const char* d = digits; *d; ++d)
        press_digit_char(*d);
}

int tterm_char_inp(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 2) {
        tterm_usage(out);
        return 0;
    }
    const unsigned char c = std::strcmp(argv[1], "space") == 0 ? ' ' : static_cast<unsigned char>(argv[1][0]);
    if (c >= '0' && c <= '9') {
        press_named_key("F");
        pause_ms(200);
        press_digit_char(static_cast<char>(c));
        press_named_key("F");
        pause_ms(200);
        return 0;
    }
    if (c >= 'a' && c <= 'z') {
        press_sequence(multitap_sequences[c - 'a']);
        return 0;
    }
    if (c >= 'A' && c <= 'Z') {
        pause_ms(500);
        press_named_key("#");
        press_sequence(multitap_sequences[c - 'A']);
        press_named_key("#");
        pause_ms(500);
        return 0;
    }
    static const struct {
        unsigned char c;
        const char* presses;
    } fixed[] = {{'.', "*"}, {'!', "1111"}, {'-', "11"}, {'_', "111"}, {'~', "1"}, {'@', "0"}, {' ', "00"}};
    for (const auto& f : fixed) {
        if (f.c == c) {
            press_sequence(f.presses);
            return 0;
        }
    }
    for (unsigned p = 0; p < sizeof symbol_page; ++p) {
        if (symbol_page[p] != c)
            continue;
        press_named_key("*");
        press_named_key("*");
        pause_ms(700);
        for (unsigned i = 0; i < p; ++i) {
            press_named_key("Up");
            pause_ms(500);
        }
        // No keypad key confirms the picker without side effects in the form below it: the
        // choice is left selected, and "Enter" reports that it names no key.
        press_named_key("Enter");
        return 0;
    }
    out.printf("Invalid key symbol: \"%c\". Stopped\n", c);
    return 0;
}

// ---- display and LEDs

bool in_grid(int x, int y) { return x >= 0 && y >= 0 && x < ports.display->GetCols() && y < ports.display->GetLines(); }

int tterm_text(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 4) {
        tterm_usage(out);
        return 0;
    }
    if (!display_ready(out))
        return 0;
    const int x = number(argv[1]);
    const int y = number(argv[2]);
    if (!in_grid(x, y)) {
        out.printf("text: position %d,%d is outside the display\n", x, y);
        return 0;
    }
    ports.display->PutCharAt(x, y, static_cast<unsigned char>(argv[3][0]));
    return 0;
}

int tterm_cpos(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 3) {
        tterm_usage(out);
        return 0;
    }
    if (display_ready(out))
        ports.display->SetCursor(number(argv[1]), number(argv[2]));
    return 0;
}

int tterm_cset(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        tterm_usage(out);
        return 0;
    }
    if (display_ready(out))
        ports.display->SetCursorMode(number(argv[1]) != 0);
    return 0;
}

int tterm_led(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 3) {
        tterm_usage(out);
        return 0;
    }
    if (!ports.leds) {
        out.printf("no LEDs\n");
        return 0;
    }
    const int led = number(argv[1]);
    if (led < 0 || led >= MAX_LED_INDEX) {
        out.printf("led: no LED %d\n", led);
        return 0;
    }
    if (std::strcmp(argv[2], "?") == 0) {
        if (utm_link_active())
            UTLog(52, "%d:%s", led, ports.leds->GetLed(led));
        return 0;
    }
    ports.leds->SetLed(led, argv[2]);
    return 0;
}

int tterm_lcd(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        tterm_usage(out);
        return 0;
    }
    if (std::strcmp(argv[1], "cmd") == 0) {
        const char* word = argc > 2 ? argv[2] : "";
        out.printf(
            "cmd: %x\n command received but not supported\n", static_cast<unsigned>(std::strtoul(word, nullptr, 16)));
    } else if (std::strcmp(argv[1], "refresh") == 0) {
        const char* word = argc > 2 ? argv[2] : "";
        if (std::strcmp(word, "on") == 0 && ports.lcd)
            ports.lcd->frozen_ = _property<bool>(true);
        else if (std::strcmp(word, "off") == 0 && ports.lcd)
            ports.lcd->frozen_ = _property<bool>(false);
        else if (std::strcmp(word, "on") != 0 && std::strcmp(word, "off") != 0)
            out.printf("do_lcd: bad format");
    }
    return 0;
}

int tterm_lcdctrt(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        tterm_usage(out);
        return 0;
    }
    if (ports.lcd)
        ports.lcd->contrast_ = _ordinal<int>(number(argv[1]) & 0xFF);
    else
        out.printf("no display driver\n");
    return 0;
}

int tterm_screen(int argc, char*[], KX::Command_Output& out)
{
    if (argc != 1) {
        tterm_usage(out);
        return 0;
    }
    if (!display_ready(out))
        return 0;
    for (int y = 0; y < ports.display->GetLines(); ++y)
        out.printf("%.*s\n", ports.display->GetCols(), ports.display->GetCell(0, y));
    return 0;
}

int tterm_scr_lock(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 2) {
        tterm_usage(out);
        return 0;
    }
    if (display_ready(out))
        ports.display->LockScreen(number(argv[1]));
    return 0;
}

}  // namespace

// ---- screen text to the test manager

// The pending repetition of "tscreen": the line it will run and its timer event.
class __do_tscreen_helper : public KX::Monitor {
public:
    void run()
    {
        KX::String line;
        long id = 0;
        {
            KX::MonitorLock guard(*this);
            line = command_;
            id = timer_id_;
        }
        // Run without the helper's lock: the line takes the shell's lock, and a typed command takes
        // the shell's lock before the helper's.
        TTerminal* term = TTerminal::active_or_null();
        if (!line.empty() && term && id != 0)
            term->shell()->execute(line.c_str());
    }
    void set_command(const char* text) { command_ = text; }
    void set_timer_id(long id) { timer_id_ = id; }
    long timer_id() const { return timer_id_; }

private:
    long timer_id_ = 0;
    KX::String command_;
};

namespace {

int tterm_tscreen(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc >= 7) {
        tterm_usage(out);
        return 0;
    }
    if (!display_ready(out))
        return 0;
    const int cols = ports.display->GetCols();
    const int cells = cols * ports.display->GetLines();
    const int r = argc > 1 ? number(argv[1]) : 0;
    const int c = argc > 2 ? number(argv[2]) : 0;
    const long start = static_cast<long>(cols) * r + c;
    const int nc = argc > 3 ? number(argv[3]) : static_cast<int>(cells - start);
    const int times = argc > 4 ? number(argv[4]) : 1;
    const int delay = argc > 5 ? number(argv[5]) : 100;
    if (times != 0 && utm_link_active()) {
        // Only the grid is reported: the request is clipped to it.
        const long first = start < 0 ? 0 : start > cells ? cells : start;
        long count = nc < 0 ? 0 : nc;
        if (count > cells - first)
            count = cells - first;
        UTLog(51, "%.*s", static_cast<int>(count), ports.display->GetCell(0, 0) + first);
    }
    __do_tscreen_helper* helper = HXL_Singleton<__do_tscreen_helper>::instance();
    KX::Timer* timer = HXL_Singleton<KX::Timer>::instance();
    KX::MonitorLock guard(*helper);
    if (helper->timer_id() != 0)
        timer->cancel(helper->timer_id());
    if (argc >= 5 && times >= 2) {
        const KX::String line = KX::String::format("%s %d %d %d %d %d\n", argv[0], r, c, nc, times - 1, delay);
        helper->set_command(line.c_str());
        auto* event = new KX::TimerEventT<__do_tscreen_helper>(
            delay < 0 ? 0 : static_cast<uint32_t>(delay), helper, &__do_tscreen_helper::run);
        helper->set_timer_id(timer->add(event));
    }
    return 0;
}

}  // namespace

void tterm_set_ports(const TTerm_Ports& p) { ports = p; }

TTerm_Ports& tterm_ports() { return ports; }

void tterm_usage(KX::Command_Output& out)
{
    if (auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out))
        context->help();
}

bool press_named_key(const char* name)
{
    for (const Key_Name& key : key_code_table) {
        if (::strcasecmp(key.name, name) == 0) {
            if (ports.push_key)
                ports.push_key(key.code);
            pause_ms(20);
            return true;
        }
    }
    if (TTerminal* term = TTerminal::active_or_null())
        term->printf("Invalid key symbol: \"%s\"\n", name);
    return false;
}

bool press_digit_char(char c)
{
    const char name[2] = {c, '\0'};
    return press_named_key(name);
}

// The handlers of the other families, in tterm_app_commands.cpp.
int tterm_top(int argc, char* argv[], KX::Command_Output& out);
int tterm_mem(int argc, char* argv[], KX::Command_Output& out);
int tterm_bt(int argc, char* argv[], KX::Command_Output& out);
int tterm_version(int argc, char* argv[], KX::Command_Output& out);
int tterm_reboot(int argc, char* argv[], KX::Command_Output& out);
int tterm_quit(int argc, char* argv[], KX::Command_Output& out);
int tterm_sysreboot(int argc, char* argv[], KX::Command_Output& out);
int tterm_pit(int argc, char* argv[], KX::Command_Output& out);
int tterm_tail(int argc, char* argv[], KX::Command_Output& out);
int tterm_test(int argc, char* argv[], KX::Command_Output& out);
int tterm_ut_off(int argc, char* argv[], KX::Command_Output& out);
int tterm_ut_print(int argc, char* argv[], KX::Command_Output& out);
int tterm_cfg(int argc, char* argv[], KX::Command_Output& out);
int tterm_get_cfg(int argc, char* argv[], KX::Command_Output& out);
int tterm_set_cfg(int argc, char* argv[], KX::Command_Output& out);
int tterm_begin_set(int argc, char* argv[], KX::Command_Output& out);
int tterm_end_set(int argc, char* argv[], KX::Command_Output& out);
int tterm_flash_write(int argc, char* argv[], KX::Command_Output& out);
int tterm_clear_sets(int argc, char* argv[], KX::Command_Output& out);
int tterm_emode(int argc, char* argv[], KX::Command_Output& out);
int tterm_ds(int argc, char* argv[], KX::Command_Output& out);
int tterm_rtp_current(int argc, char* argv[], KX::Command_Output& out);
int tterm_rtp_history(int argc, char* argv[], KX::Command_Output& out);
int tterm_ut_rtpstat(int argc, char* argv[], KX::Command_Output& out);
int tterm_dhcp_cb(int argc, char* argv[], KX::Command_Output& out);
int tterm_dns(int argc, char* argv[], KX::Command_Output& out);
int tterm_http_list(int argc, char* argv[], KX::Command_Output& out);
int tterm_http_tone(int argc, char* argv[], KX::Command_Output& out);
int tterm_alog(int argc, char* argv[], KX::Command_Output& out);
int tterm_acal(int argc, char* argv[], KX::Command_Output& out);
int tterm_adcon(int argc, char* argv[], KX::Command_Output& out);
int tterm_adprint(int argc, char* argv[], KX::Command_Output& out);
int tterm_aec(int argc, char* argv[], KX::Command_Output& out);
int tterm_codec(int argc, char* argv[], KX::Command_Output& out);
int tterm_codvol(int argc, char* argv[], KX::Command_Output& out);
int tterm_cm_trs(int argc, char* argv[], KX::Command_Output& out);
int tterm_msend(int argc, char* argv[], KX::Command_Output& out);
int tterm_stone(int argc, char* argv[], KX::Command_Output& out);
int tterm_ut_tone(int argc, char* argv[], KX::Command_Output& out);
int tterm_s_check_idle(int argc, char* argv[], KX::Command_Output& out);
int tterm_s_force_idle(int argc, char* argv[], KX::Command_Output& out);
int tterm_s_hook_print(int argc, char* argv[], KX::Command_Output& out);
int tterm_s_sctrl_print(int argc, char* argv[], KX::Command_Output& out);
int tterm_s_sess_print(int argc, char* argv[], KX::Command_Output& out);
int tterm_estate(int argc, char* argv[], KX::Command_Output& out);
int tterm_get_payload(int argc, char* argv[], KX::Command_Output& out);
int tterm_start_rtp(int argc, char* argv[], KX::Command_Output& out);
int tterm_stop_rtp(int argc, char* argv[], KX::Command_Output& out);

const Shell_Cmnd tterm_commands[] = {
    {"alog", tterm_alog, "Audio log control. [clear | off | on] [ch] (Note: at phone start it is clean and on",
        nullptr},
    {"acal", tterm_acal, "AEC Calibration - do it only once!!!!", nullptr},
    {"adcon", tterm_adcon, "Connect audiostreams Src[codec,mixer,rtp,tone],Id,Dst[codec,mixer,rtp,tone],Id", nullptr},
    {"adprint", tterm_adprint, "Print current connections", nullptr},
    {"aec", tterm_aec, "Switch AEC on/off. Syntax: aec <speaker | headset | handset> <on | off", nullptr},
    {"begin_set", tterm_begin_set, "Begin setting parameters", nullptr},
    {"char_inp", tterm_char_inp, "Emulating arbitrary character input: <char_inp S>", nullptr},
    {"clear_sets", tterm_clear_sets, "Clear persistent info (addr.book, DND etc.", nullptr},
    {"cm_trs", tterm_cm_trs, "Set audio treshold: <cm_trs codec [treshold]>", nullptr},
    {"codec", tterm_codec, "Select Codec [0: Handset  1: Headset, 2 -Speaker]", nullptr},
    {"codvol", tterm_codvol, "Set Codec Volume Codec:[0: Handset  1: Headset, 2 -Speaker], Volume [0-9]", nullptr},
    {"cpos", tterm_cpos, "Set cursor position x[0-19],y[0-2]", nullptr},
    {"cset", tterm_cset, "Set cursor mode 1/0 (On/Off)", nullptr},
    {"cfg", tterm_cfg, "Print current config", nullptr},
    {"dhcp_cb", tterm_dhcp_cb, "DHCP callback (BUSY | READY | ERROR)", nullptr},
    {"dig", tterm_dig, "Emulating digit keypress <dig 1234...>", nullptr},
    {"dns", tterm_dns, "dns service proto [domain]", nullptr},
    {"ds", tterm_ds, "Turn on/off debug sockets. ds [1/0]", nullptr},
    {"emode", tterm_emode, "Set encryption mode: 0-norm on, 1-norm off, 2-always on, 3-never on", nullptr},
    {"end_set", tterm_end_set, "End setting parameters", nullptr},
    {"estate", tterm_estate, "Get encryption state of line. Usage enc [line - 1..4]", nullptr},
    {"flash_write", tterm_flash_write, "Writes to flash N times", nullptr},
    {"get_cfg", tterm_get_cfg, "Get_parameter sect key", nullptr},
    {"get_payload", tterm_get_payload, "get_payload lnum: Get current rtp payload for line lnum", nullptr},
    {"http_list", tterm_http_list, "Gets file list from http page. Usage: http_list url ext", nullptr},
    {"http_tone", tterm_http_tone, "Sets int_cust_ring from given URL. Usage: http_tone url", nullptr},
    {"key", tterm_key, "Emulating keypress <key [key ...]>", nullptr},
    {"lcd", tterm_lcd, "cmd <hexval>", nullptr},
    {"lcdctrt", tterm_lcdctrt, "Set LCD Contrast Value: [0-255]", nullptr},
    {"led", tterm_led, "Set Led color <Led[0-11],Color[OOOO]", nullptr},
    {"mem", tterm_mem, "Print memory allocation status", nullptr},
    {"msend", tterm_msend, "Send marker block [msend id [n]]", nullptr},
    {"quit", tterm_quit, "quit", nullptr},
    {"pit_print", tterm_pit, "Print profiling info", nullptr},
    {"pit_start", tterm_pit, "Start profiling", nullptr},
    {"pit_stop", tterm_pit, "Stop profiling", nullptr},
    {"reboot", tterm_reboot, "Rebooting the application", nullptr},
    {"rtp_current", tterm_rtp_current, "Print active RTP sessions", nullptr},
    {"rtp_history", tterm_rtp_history, "Print recent RTP sessions. Use option 'clear' to clear history.", nullptr},
    {"s_check_idle", tterm_s_check_idle, "Prints if SIP is idle.", nullptr},
    {"s_force_idle", tterm_s_force_idle, "Ensures all calls dropped; SIP idle.", nullptr},
    {"s_hook_print", tterm_s_hook_print, "Prints media & hook controller information.", nullptr},
    {"s_sctrl_print", tterm_s_sctrl_print, "Prints sip session controller information.", nullptr},
    {"s_sess_print", tterm_s_sess_print, "Prints sip session information.", nullptr},
    {"scr_lock", tterm_scr_lock, "Lock screen for n ms (0 - unlock)", nullptr},
    {"screen", tterm_screen, "Display current screen", nullptr},
    {"set_cfg", tterm_set_cfg, "Set_parameter sect key value", nullptr},
    {"start_rtp", tterm_start_rtp, "type start_rtp for help.", nullptr},
    {"stop_rtp", tterm_stop_rtp, "Stops any existing rtp traffic and disconnects all channels.", nullptr},
    {"sysreboot", tterm_sysreboot, "Restarts the phone program as a device reboot (unregisters, saves, exits 75).",
        nullptr},
    {"tail", tterm_tail,
        "tail [n] - Print n last lines from remote terminal log (see -rt option). Default is 500 lines.", nullptr},
    {"test", tterm_test, "test     - this is test", nullptr},
    {"text", tterm_text, "text to LCD - <x[0-19] y[0-3],text", nullptr},
    {"tscreen", tterm_tscreen, "Send screen data to the UTC <tscreen r c nc [times [delay]]>", nullptr},
    {"top", tterm_top, "CPU utilization", nullptr},
    {"ut_off", tterm_ut_off, "ut_off", nullptr},
    {"ut_rtpstat", tterm_ut_rtpstat, "ut_rtpstat", nullptr},
    {"ut_tone", tterm_ut_tone, "ut_tone {on | off | debug} [threshold] [chan]", nullptr},
    {"stone", tterm_stone, "Send tone [stone id [n]]", nullptr},
    {"ut_print", tterm_ut_print, "ut_print text", nullptr},
    {"version", tterm_version, "Get phone's name and s/w version", nullptr},
    {"bt", tterm_bt, "Print current stack back trace for all threads", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
