// kx7 as a new user meets it, on the console of a tmux pane with tmux's own terminal type and keys as
// tmux sends them, started as ./run starts it (restart loop, no stored configuration): the first start's
// lines in kx7.log, the idle clock on the host's time, the time set by hand and kept over a restart,
// an account entered from the keypad that registers at Kamailio (Digest), a call to baresip with its
// timers, the versions of the Manufacture screen, the ordered shutdown's unregistration seen in
// Kamailio's location table, and every offered language's texts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

using kx7_e2e::wait_for;

// The host's time zone as kx7 sees it (its TZ): five and a half hours east of UTC, far from the phone's
// own default of eight hours west, and not a whole number of hours.
constexpr const char* kHostZone = "KXT-5:30";
constexpr int kHostZoneMinutes = 330;

class Kx7FirstStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(kx7_e2e::enter_private_network());
        folder_ = e2e::tempDir();
        data_ = folder_ + "/data";
        pane_ = kx7_e2e::Kx7Tmux(folder_);
        ASSERT_EQ(system(("mkdir -m 0700 " + data_).c_str()), 0);
    }
    void TearDown() override
    {
        const int status = pane_.stop();
        if (started_ && !stopped_)
            kx7_e2e::expect_clean_exit(status, folder_);
        if (HasFailure())
            printf("screens:\n%s\nkx7 log:\n%s\n", kx7_e2e::screen_history(screens_).c_str(), log().c_str());
    }
    // kx7 in the data folder as ./run starts it: no options, started again while it ends with 75 (each
    // status noted in "statuses"); the pane's terminal type is tmux's.
    void Start()
    {
        std::ofstream(folder_ + "/kx7.sh")
            << "cd '" << data_ << "' || exit 1\nstatus=75\nwhile [ $status -eq 75 ]; do\n"
            << "  TZ=" << kHostZone << " KX7_BOARD_MODEL=QelWren " << kx7_e2e::own_paging_address(data_) << " "
            << kx7_e2e::kx7_word() << " 2>>err.txt\n  status=$?\n"
            << "  echo $status >> statuses\ndone\nexit $status\n";
        pane_.statuses = data_ + "/statuses";
        ASSERT_TRUE(pane_.open("exec sh " + folder_ + "/kx7.sh"));
        started_ = true;
    }
    std::string log() const { return e2e::readFile(data_ + "/kx7.log"); }
    std::string statuses() const { return e2e::readFile(data_ + "/statuses"); }
    // The top-left 16 by 3 of the pane, rows joined by "|", trailing blanks removed; noted when it changed.
    std::string display() { return kx7_e2e::note_screen(screens_, pane_.display(true)); }
    bool shows(const std::string& start, int seconds = 60)
    {
        return wait_for([&] { return display().rfind(start, 0) == 0; }, seconds);
    }
    void keys(const std::string& keys) { ASSERT_TRUE(pane_.keys(keys)); }
    // One key (or several), then the screen that must start with the text.
    void key(const std::string& name, const std::string& start)
    {
        keys(name);
        ASSERT_TRUE(shows(start)) << name << " -> " << start << "\n" << display();
    }
    // The keypad's function key, then '+' Menu, '-' Enter or '&' Escape.
    void function(char which, const std::string& start)
    {
        key(kx7_e2e::function_then("-- '" + std::string(1, which) + "'"), start);
    }
    // The idle screen with a date and a time (the clock is set: never "--:--").
    bool idle(int seconds = 90)
    {
        return wait_for(
            [&] {
                const std::string d = display();
                return d.rfind("QelWren SIP Phon", 0) == 0 && d.find("--:--") == std::string::npos &&
                    d.find('/') != std::string::npos;
            },
            seconds);
    }
    // Types into the open editor whose field shows old: Backspace erases it, then each character is
    // typed once the one before shows. The dots of an address are keyed apart (two stars within
    // 800 ms open the character picker). A masked field (a password) shows a star per character typed.
    void retype(const std::string& old, const std::string& value, bool masked = false)
    {
        for (size_t i = 0; i < old.size(); ++i)
            keys("BSpace");
        const std::string before = display();
        const std::string rows = before.substr(0, before.rfind('|') + 2);  // the rows above and the mark
        if (!masked) {
            ASSERT_TRUE(wait_for([&] { return display() == rows; }, 10)) << display();
        }
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '.')
                usleep(900000);
            keys(std::string("'") + value[i] + "'");
            const std::string typed = masked ? std::string(i + 1, '*') : value.substr(0, i + 1);
            ASSERT_TRUE(wait_for([&] { return display() == rows + typed; }, 10)) << display();
        }
    }
    // From the idle screen: the main menu, "Pswd Settings" and the administrator's login (default
    // password); ends on the list "Pswd Settings" with "Password" current.
    void log_in()
    {
        function('+', "Menu|>Phone Book");
        key("Down Down Down", "Menu| User Settings|>Pswd Settings");
        function('-', "Pswd Settings|>Password| IP Settings");
        function('-', "PSettings | Pswd|>Enter password");
        key("5 7 3 9 2 0", "PSettings | Pswd|>Enter password|******");
        function('-', "PSettings | Pswd|>Log out");
        function('&', "Pswd Settings|>Password| IP Settings");
    }

    std::string folder_, data_;
    kx7_e2e::Kx7Tmux pane_;
    std::vector<std::string> screens_;
    bool started_ = false, stopped_ = false;
};

// Kamailio as registrar and proxy for users 2001 and 2002 (password 4321), with its location table
// readable through kamcmd on a control socket in its folder.
struct Registrar {
    unsigned short port = e2e::freeUdpPort();
    std::string dir = e2e::tempDir();
    std::unique_ptr<e2e::Peer> peer;
    Registrar()
    {
        std::string cfg = e2e::Kamailio::Template(e2e::Kamailio::kLocation);
        for (auto [k, v] : {std::pair<std::string, std::string> {"@PORT@", std::to_string(port)},
                 {"@USERS@", "^200[12]$"}, {"@PASSWORD@", "4321"}})
            kx7_e2e::replace_all(cfg, k, v);
        kx7_e2e::replace_all(cfg, "loadmodule \"xlog.so\"\n",
            "loadmodule \"xlog.so\"\nloadmodule \"ctl.so\"\nmodparam(\"ctl\", \"binrpc\", \"unix:" + dir +
                "/kamailio.ctl\")\n");
        peer = kx7_e2e::start_kamailio(dir, cfg, port);
    }
    std::string Log() const { return e2e::readFile(dir + "/kamailio.log"); }
    // The contacts the location table holds for the user.
    std::string Contacts(const std::string& user) const
    {
        return kx7_e2e::output_of("kamcmd -s unix:" + dir + "/kamailio.ctl ul.lookup location s:" + user + " 2>&1");
    }
    bool Registered(const std::string& user) const { return Contacts(user).find("Address: sip:") != std::string::npos; }
};

TEST_F(Kx7FirstStart, AccountFromTheKeypadRegistersCallsAndTheShutdownUnregisters)
{
    ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("kamcmd") && e2e::programExists("baresip"))
        << "kamailio, kamcmd and baresip are needed";
    Registrar registrar;
    ASSERT_NE(registrar.peer, nullptr) << registrar.Log();
    e2e::Baresip callee("2002", registrar.port, "4321");
    ASSERT_TRUE(wait_for([&] { return registrar.Registered("2002"); }, 30))
        << registrar.Contacts("2002") << callee.Log();

    Start();
    ASSERT_TRUE(idle()) << display();
    // The first start's lines: the banner, then the profile laid down.
    const std::string first = log();
    EXPECT_NE(first.find("QelWren v"), std::string::npos) << first;
    EXPECT_NE(first.find("Build date: "), std::string::npos) << first;
    EXPECT_NE(first.find("First start on this PC: address 127.0.0.1/255.0.0.0"), std::string::npos) << first;
    EXPECT_NE(first.find("registration on, no registrar yet, time zone 330 minutes from UTC"), std::string::npos)
        << first;
    // The idle clock shows the host's local time: its date at the left of the last row and the minute now
    // (or the one before, which may still be shown) at the right.
    ASSERT_TRUE(wait_for(
        [&] {
            const std::string d = display();
            const std::string row = d.substr(d.rfind('|') + 1);
            for (int minutes = kHostZoneMinutes; minutes >= kHostZoneMinutes - 1; --minutes) {
                const tm at = kx7_e2e::zone_time(minutes);
                char date[48], clock[32];
                std::snprintf(date, sizeof date, "%02d/%d/%d ", at.tm_mon + 1, at.tm_mday, at.tm_year + 1900);
                std::snprintf(clock, sizeof clock, " %02d:%02d", at.tm_hour, at.tm_min);
                if (row.rfind(date, 0) == 0 && row.size() >= 6 && row.compare(row.size() - 6, 6, clock) == 0)
                    return true;
            }
            return false;
        },
        30))
        << display();

    // The clock set by hand (the 5th of this month in the phone's zone, 14:07:09), which the restart below
    // keeps.
    char day[40];
    const tm shown_day = kx7_e2e::zone_time(kHostZoneMinutes);  // the month the date form starts on
    std::snprintf(day, sizeof day, "%02d/5/%d", shown_day.tm_mon + 1, shown_day.tm_year + 1900);
    function('+', "Menu|>Phone Book");
    key("Down Down", "Menu| Information|>User Settings");
    function('-', "User Settings|>LCD Contrast");
    key("Down Down Down", "User Settings| Clear settings|>Date and Time");
    function('-', "Enter date:|Day:");
    key("0 5", "Enter date:|Day:|>05");  // the two digits take the full field's place
    key("-", "Enter date:|Month:");  // in an entry form '-' is Enter
    key("-", "Enter date:|Year:");
    key("-", "Enter time:");
    keys("1 4 0 7 0 9");
    key("-", "User Settings");
    function('+', "QelWren SIP Phon");
    ASSERT_TRUE(wait_for([&] { return display().find(std::string(day) + "  14:0") != std::string::npos; }, 30))
        << display();

    // The account from the keypad: the outbound proxy's address, port and password, then the device id.
    log_in();
    key("Down Down", "Pswd Settings| IP Settings|>SIP Settings");
    function('-', "PSettings | SIP|>Outbound proxy");
    function('-', "Outbound proxy|>Address| Port");
    function('-', "Outbound proxy|Address|>");
    retype("", "127.0.0.1");
    function('-', "Outbound proxy|>Address| Port");
    keys("Down");
    function('-', "Outbound proxy|Port|>5060");
    retype("5060", std::to_string(registrar.port));
    function('-', "Outbound proxy| Address|>Port");
    keys("Down");
    function('-', "Outbound proxy|Password|>");  // a star for each character stored: none yet
    retype("", "4321", true);
    function('-', "Outbound proxy");
    function('&', "PSettings | SIP|>Outbound proxy");
    function('&', "Pswd Settings| IP Settings|>SIP Settings");
    key("Down Down", "Pswd Settings| VLAN|>Names & Numbers");
    function('-', "PSetting | Names|>Device ID");
    function('-', "PSettings|Device ID|>");
    const std::string shown = display();
    retype(shown.substr(shown.rfind('>') + 1), "2001");  // the hardware address until one is entered
    function('-', "PSetting | Names|>Device ID");
    // Menu leaves the settings: the phone saves, restarts (75) and registers.
    keys(kx7_e2e::function_then("-- '+'"));
    if (!wait_for([&] { return statuses() == "75\n"; }, 20))
        keys(kx7_e2e::function_then("-- '+'"));  // the main menu was left open: Menu once more
    ASSERT_TRUE(wait_for([&] { return statuses() == "75\n"; }, 60)) << statuses() << display();
    ASSERT_TRUE(wait_for([&] { return registrar.Registered("2001"); }, 60))
        << registrar.Contacts("2001") << registrar.Log();
    ASSERT_TRUE(idle()) << display();
    EXPECT_NE(display().find(std::string(day) + "  14:"), std::string::npos) << "the time set by hand is kept\n"
                                                                             << display();

    // A call to baresip: off hook (Home), its number; the connected screen's timer; baresip hangs up:
    // the disconnected screen shows the call's duration in seconds; on hook.
    keys("Home");
    ASSERT_TRUE(shows("1. Call")) << display();
    keys("2 0 0 2");
    ASSERT_TRUE(shows("1. Connected", 60)) << display() << registrar.Log();
    ASSERT_TRUE(callee.WaitEvent("CALL_ESTABLISHED", 10000)) << callee.Log();
    ASSERT_TRUE(wait_for(
        [&] {
            const std::string d = display();
            return d.size() > 8 && d.compare(d.size() - 8, 8, "00:00:02") == 0;
        },
        20))
        << display();
    ASSERT_TRUE(callee.Command("hangup")) << callee.Log();
    ASSERT_TRUE(shows("1. Disconnected", 20)) << display();
    const std::string ended = display();
    const std::string duration = ended.substr(ended.find_last_of("| ") + 1);
    EXPECT_TRUE(duration >= "0:00:02" && duration <= "0:00:09" && duration.size() == 7) << ended;
    keys("Home");

    // The Manufacture screen names the versions of the running program and board.
    ASSERT_TRUE(idle()) << display();
    function('+', "Menu|>Phone Book");
    key("Down", "Menu| Phone Book|>Information");
    function('-', "Information|>Times");
    key("Down Down", "Information| Communications|>Manufacture");
    function('-', "Info | Manfr");
    key("Down", "Info | Manfr|");
    for (const char* page : {"S/W version", "Boot code", "H/W version", "Manufactured on"}) {
        ASSERT_TRUE(wait_for([&] { return display().find(page) != std::string::npos; }, 10)) << page << "\n"
                                                                                             << display();
        const std::string d = display();
        EXPECT_GT(d.size(), d.rfind('|') + 2) << page << ": no value\n" << d;
        keys("Down");
    }
    function('&', "Information");
    function('+', "QelWren SIP Phon");

    // The ordered shutdown completes the unregistration: Kamailio's location table lets go of 2001.
    ASSERT_TRUE(registrar.Registered("2001"));
    stopped_ = true;
    EXPECT_EQ(pane_.stop(), 0);
    EXPECT_FALSE(registrar.Registered("2001")) << registrar.Contacts("2001") << registrar.Log();
    EXPECT_TRUE(registrar.Registered("2002"));
}

// The translations of a compiled message catalogue (.mo), by original text; empty when it cannot be read.
std::map<std::string, std::string> mo_entries(const std::string& path)
{
    const std::string mo = e2e::readFile(path);
    auto word = [&](size_t at) -> uint32_t {
        if (at + 4 > mo.size())
            return 0;
        uint32_t w = 0;
        for (int i = 3; i >= 0; --i)
            w = w << 8 | static_cast<unsigned char>(mo[at + size_t(i)]);
        return w;
    };
    auto text = [&](uint32_t table, uint32_t i) {
        const uint32_t length = word(table + 8 * i), offset = word(table + 8 * i + 4);
        return size_t(offset) + length <= mo.size() ? mo.substr(offset, length) : std::string();
    };
    std::map<std::string, std::string> entries;
    if (word(0) != 0x950412de)
        return entries;
    const uint32_t count = word(8), originals = word(12), translations = word(16);
    for (uint32_t i = 0; i < count; ++i)
        entries[text(originals, i)] = text(translations, i);
    return entries;
}

// The text, written in the character set, in UTF-8; a byte the set does not define becomes '?'.
std::string utf8_from(const std::string& charset, const std::string& text)
{
    std::string out;
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    for (const char c : text) {
        char in = c, converted[8];
        char *from = &in, *to = converted;
        size_t inLeft = 1, outLeft = sizeof converted;
        if (iconv(cd, &from, &inLeft, &to, &outLeft) == static_cast<size_t>(-1))
            out += '?';
        else
            out.append(converted, static_cast<size_t>(to - converted));
    }
    iconv_close(cd);
    return out;
}

// Each offered language, chosen from the keypad, shows its own texts: the list's title ("Set | Language")
// reads as the language's catalogue has it, letter for letter. The console runs in a UTF-8 locale, and the
// catalogue's texts, which the phone reads in the language's 8-bit character set, are converted to UTF-8
// here, so Greek and Russian show as their own letters. The list is sorted in the language shown; the walk
// reads the current entry at each step and chooses each language by its name as the shown language's
// catalogue gives it. In each language the main menu and its Information, User Settings and Pswd Settings
// lists show no text that the language's catalogue translates left in English.
TEST_F(Kx7FirstStart, EveryOfferedLanguageShowsItsTexts)
{
    // The language codes and the names the phone lists them by, and each language's catalogue as the phone
    // reads it (beside the program, in the language's character set), its texts in UTF-8.
    const std::vector<std::pair<std::string, std::string>> languages = {{"fr", "French"}, {"de", "German"},
        {"el", "Greek"}, {"it", "Italian"}, {"pl", "Polish"}, {"pt", "Portuguese"}, {"ru", "Russian"},
        {"es", "Spanish"}, {"sv", "Swedish"}, {"en", "English"}};
    const std::string program = KX7_PROGRAM;
    const std::string i18n_folder = program.substr(0, program.rfind('/')) + "/i18n";
    std::map<std::string, std::map<std::string, std::string>> catalogues;
    if (DIR* d = opendir(i18n_folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string locale = e->d_name;
            if (locale.size() > 2 && locale[2] == '_' && locale.find('.') != std::string::npos) {
                auto& entries = catalogues[locale.substr(0, 2)];
                const std::string charset = locale.substr(locale.find('.') + 1);
                for (const auto& [original, translation] :
                    mo_entries(i18n_folder + "/" + locale + "/LC_MESSAGES/kx7.mo"))
                    entries[original] = utf8_from(charset, translation);
            }
        }
        closedir(d);
    }
    for (const auto& [language, name] : languages)
        if (language != "en") {
            ASSERT_FALSE(catalogues[language].empty()) << language;
        }
    auto text = [&](const std::string& language, const std::string& original) {
        const auto& entries = catalogues[language];
        const auto found = entries.find(original);
        return found == entries.end() ? original : found->second;
    };
    // The text cut to its first width characters (UTF-8), trailing blanks removed.
    auto trimmed = [](std::string row, size_t width) {
        size_t end = 0;
        for (size_t characters = 0; end < row.size() && characters < width; ++characters)
            for (++end; end < row.size() && (static_cast<unsigned char>(row[end]) & 0xC0) == 0x80;)
                ++end;
        row.resize(end);
        row.erase(row.find_last_not_of(' ') + 1);
        return row;
    };
    // The display: the pane's first three rows of 16 characters.
    auto rows = [&]() {
        std::istringstream in(kx7_e2e::output_of(pane_.tmux + "capture-pane -p"));
        std::vector<std::string> out;
        for (std::string line; out.size() < 3;) {
            if (!std::getline(in, line))
                line.clear();
            out.push_back(trimmed(line, 16));
        }
        kx7_e2e::note_screen(screens_, out[0] + "|" + out[1] + "|" + out[2]);
        return out;
    };

    // kx7 as ./run starts it, on a terminal whose locale is UTF-8.
    std::ofstream(folder_ + "/phone.sh") << "cd '" << data_ << "' || exit 1\nstatus=75\nwhile [ $status -eq 75 ]; do\n"
                                         << "  LC_ALL=C.UTF-8 TZ=" << kHostZone << " KX7_BOARD_MODEL=QelWren "
                                         << kx7_e2e::kx7_word() << " 2>>err.txt\n  status=$?\n"
                                         << "  echo $status >> statuses\ndone\nexit $status\n";
    pane_.statuses = data_ + "/statuses";
    ASSERT_TRUE(pane_.open("exec sh " + folder_ + "/phone.sh"));
    started_ = true;
    ASSERT_TRUE(idle()) << display();

    // One key, then a screen other than the one before.
    auto step = [&](const std::string& name) {
        const std::vector<std::string> before = rows();
        keys(name);
        return wait_for([&] { return rows() != before; }, 30);
    };
    // Opens the language list from the idle screen (the menus keep their order in every language); the
    // list's title as shown.
    auto open_languages = [&]() -> std::string {
        EXPECT_TRUE(step(kx7_e2e::function_then("-- '+'")));
        EXPECT_TRUE(step("Down Down"));
        EXPECT_TRUE(step(kx7_e2e::function_then("-- '-'")));
        keys("Down Down Down Down Down Down Down");
        EXPECT_TRUE(step(kx7_e2e::function_then("-- '-'")));
        keys("Down");
        keys(kx7_e2e::function_then("-- '-'"));
        std::string title;
        wait_for(
            [&] {
                const auto r = rows();
                for (const auto& [language, name] : languages)
                    if (r[0] == trimmed(text(language, "Set | Language"), 16) &&
                        (r[1].rfind(">", 0) == 0 || r[2].rfind(">", 0) == 0))
                        title = r[0];
                return !title.empty();
            },
            30);
        return title;
    };
    // The current entry of the open list.
    auto current_entry = [&]() {
        const auto r = rows();
        return r[1].rfind(">", 0) == 0 ? r[1].substr(1) : r[2].rfind(">", 0) == 0 ? r[2].substr(1) : std::string();
    };

    // Each screen on the way is checked for a text that the shown language translates but shows untranslated.
    std::string shown = "en";
    auto check_translated = [&](const std::vector<std::string>& screen) {
        if (shown == "en")
            return;
        for (const std::string& row : screen) {
            const std::string plain = row.empty() ? row : trimmed(row.substr(row[0] == '>' || row[0] == ' '), 16);
            for (const auto& [original, translation] : catalogues[shown])
                if (translation != original && original.size() > 3 && !plain.empty() &&
                    (row == trimmed(original, 16) || plain == trimmed(original, 15)))
                    ADD_FAILURE() << shown << ": \"" << original << "\" shows untranslated\n" << display();
        }
    };
    // A list's title and entries are all the catalogue's texts: a row that no line of a translation of the
    // shown language reads as (cut to the row's width; an entry after its mark, or after a disabled entry's
    // sign) is a text the catalogue lacks.
    auto check_catalogued = [&](const std::vector<std::string>& screen) {
        if (shown == "en")
            return;
        for (size_t row = 0; row < screen.size(); ++row) {
            const std::string plain = row == 0 || screen[row].empty() ? screen[row] : screen[row].substr(1);
            bool known = plain.empty();
            for (const auto& [original, translation] : catalogues[shown])
                for (std::istringstream lines(translation); !known;) {
                    std::string line;
                    if (!std::getline(lines, line))
                        break;
                    if (line.rfind("%s", 0) == 0)
                        line.erase(0, 2);  // the entry's mark, written in front
                    known = plain == trimmed(line, row == 0 ? 16 : 15) ||
                        (plain[0] == '@' && plain.substr(1) == trimmed(line, 14));
                }
            if (!known)
                ADD_FAILURE() << shown << ": \"" << plain << "\" is no text of the catalogue\n" << display();
        }
    };
    // Walks the open list once round (it wraps) back to the entry it was on.
    auto walk_list = [&]() {
        std::string first;
        ASSERT_TRUE(wait_for([&] { return !(first = current_entry()).empty(); }, 30)) << display();
        check_translated(rows());
        check_catalogued(rows());
        for (int moves = 0; moves < 40; ++moves) {
            ASSERT_TRUE(step("Down")) << display();
            check_translated(rows());
            check_catalogued(rows());
            if (current_entry() == first)
                return;
        }
        ADD_FAILURE() << "the list did not come round to \"" << first << "\"\n" << display();
    };
    // From the idle screen: the main menu and the lists of its second to fourth entries (Information, User
    // Settings, Pswd Settings), each walked once round; back on the idle screen.
    auto walk_menus = [&]() {
        ASSERT_TRUE(step(kx7_e2e::function_then("-- '+'")));
        walk_list();
        for (int entry = 1; entry <= 3; ++entry) {
            ASSERT_TRUE(step("Down"));
            const std::string name = current_entry();
            ASSERT_TRUE(step(kx7_e2e::function_then("-- '-'")));
            walk_list();
            ASSERT_TRUE(step(kx7_e2e::function_then("-- '&'")));
            ASSERT_TRUE(wait_for([&] { return current_entry() == name; }, 30)) << name << "\n" << display();
        }
        function('+', "QelWren SIP Phon");
    };

    // Opens the current entry's list and walks it, then each list at the positions given within it; back on
    // the entry.
    const std::string enter = kx7_e2e::function_then("-- '-'"), escape = kx7_e2e::function_then("-- '&'");
    auto back_to = [&](const std::string& name) {
        ASSERT_TRUE(step(escape)) << name;
        ASSERT_TRUE(wait_for([&] { return current_entry() == name; }, 30)) << name << "\n" << display();
    };
    // Moves down the open list (it wraps) to the entry of the English text as the shown language has it.
    auto move_to = [&](const std::string& original) {
        const std::string entry = trimmed(text(shown, original), 15);
        ASSERT_TRUE(wait_for([&] { return !current_entry().empty(); }, 30)) << display();
        for (int moves = 0; current_entry() != entry && moves < 40; ++moves)
            ASSERT_TRUE(step("Down")) << display();
        ASSERT_EQ(current_entry(), entry) << display();
    };
    auto walk_entry = [&](const std::vector<int>& inner) {
        const std::string name = current_entry();
        ASSERT_TRUE(step(enter)) << name;
        walk_list();
        for (int at = 0; const int position : inner) {
            for (; at < position; ++at)
                ASSERT_TRUE(step("Down")) << display();
            const std::string inner_name = current_entry();
            ASSERT_TRUE(step(enter)) << inner_name;
            walk_list();
            back_to(inner_name);
        }
        back_to(name);
    };
    // From the idle screen: the administrator's login under Pswd Settings (its prompt checked too), the
    // Password list it opens, then IP Settings with its Stun and Syslog server lists, SIP Settings with its
    // proxy and registrar lists, the VLAN screen, Names & Numbers and Audio; logged out again through the
    // Password list's first entry, back on the idle screen.
    auto walk_admin = [&]() {
        ASSERT_TRUE(step(kx7_e2e::function_then("-- '+'")));
        move_to("Pswd Settings");
        ASSERT_TRUE(step(enter));
        move_to("Password");
        const std::string password = current_entry();
        ASSERT_TRUE(step(enter)) << display();
        check_translated(rows());
        check_catalogued(rows());
        keys("5 7 3 9 2 0");
        ASSERT_TRUE(wait_for([&] { return rows()[2] == "******"; }, 30)) << display();
        ASSERT_TRUE(step(enter));
        walk_list();
        back_to(password);
        const std::vector<std::vector<int>> inner = {{10, 11}, {0, 1, 2}, {}, {}, {0}};
        for (int entry = 1; entry <= 5; ++entry) {
            ASSERT_TRUE(step("Down"));
            if (entry != 3) {
                walk_entry(inner[size_t(entry - 1)]);
                continue;
            }
            const std::string vlan = current_entry();
            ASSERT_TRUE(step(enter));
            check_translated(rows());
            back_to(vlan);
        }
        ASSERT_TRUE(step("Down"));
        ASSERT_EQ(current_entry(), password) << display();
        ASSERT_TRUE(step(enter));
        ASSERT_TRUE(step(enter));
        ASSERT_TRUE(wait_for([&] { return current_entry() == password; }, 30)) << display();
        function('+', "QelWren SIP Phon");
    };

    walk_menus();
    ASSERT_EQ(open_languages(), "Set | Language") << display();
    std::set<std::string> seen;
    for (const auto& [language, name] : languages) {
        // The entry of the language as the list shows it: the name in the shown language, cut to 15.
        const std::string entry = trimmed(text(shown, name), 15);
        std::string direction = "Down";
        for (int moves = 0; current_entry() != entry && moves < 25; ++moves)
            if (!step(direction))
                direction = "Up";  // the end of the list: the entry lies the other way
        ASSERT_EQ(current_entry(), entry) << shown << " -> " << language << "\n" << display();
        function('-', "QelWren SIP Phon");  // chosen: every menu closes
        shown = language;
        walk_menus();
        if (language != "en")
            walk_admin();
        EXPECT_EQ(open_languages(), trimmed(text(language, "Set | Language"), 16)) << language << "\n"
                                                                                   << kx7_e2e::screen_history(screens_);
        seen.insert(language);
    }
    EXPECT_EQ(seen.size(), languages.size());
}

}  // namespace
