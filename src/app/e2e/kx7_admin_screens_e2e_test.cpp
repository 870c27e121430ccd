// The program kx7 on the console under tmux, logged in as administrator: the VLAN sequence (mode,
// definitions, table, CoS) programming the switch without a restart, which changes restart the phone
// when the menus are left (the DNS SRV choice does, the SIP validation choice does not), and a voice
// mail number far longer than the display, stored by another door, confirmed unchanged on the keypad,
// the SIP password kept when its entry is confirmed untouched, and a 20-digit administrator password
// typed at the login.
#include <string>

#include "app/e2e/kx7_stored_console.h"

namespace {

class Kx7AdminScreens : public Kx7StoredConsole {
protected:
    // From the SIP settings with "Outbound proxy" current: "SIP validation" switched to Yes, the menus
    // left, and the save that follows awaited.
    void validateSipMessagesAndLeave()
    {
        key("Up Up", "PSettings | SIP |>SIP validation | DNS SRV        ");
        function('-', "Validate request|URI in SIP msgs?|>No     Yes     ");
        key("Down", "Validate request|URI in SIP msgs?| No    >Yes     ");
        function('-', "PSettings | SIP |>SIP validation | DNS SRV        ");
        keys(kx7_e2e::function_then("-- '+'"));
        ASSERT_TRUE(idle()) << display();
        ASSERT_TRUE(kx7_e2e::wait_for([&] { return stored().find("VALIDATE_SIP_MSG=Yes\n") != std::string::npos; }, 30))
            << stored();
    }
};

// The phone's SIP settings: a proxy it does not register with, and the lines given.
std::string sip(const std::string& lines)
{
    return "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=5999\nREGISTER_W_PROXY=No\n" + lines;
}

// Menu from a SIP choice screen closes every window up to the main menu, and the main menu with them.
TEST_F(Kx7AdminScreens, SipValidationKeepsThePhoneRunningDnsSrvRestartsIt)
{
    start(sip("VALIDATE_SIP_MSG=No\nUSE_DNS_SRV=No\n"), true);
    logIn();
    key("Down", "Pswd Settings   | Password       |>IP Settings    ");
    key("Down", "Pswd Settings   | IP Settings    |>SIP Settings   ");
    function('-', "PSettings | SIP |>Outbound proxy | Backup proxy   ");
    ASSERT_NO_FATAL_FAILURE(validateSipMessagesAndLeave());
    EXPECT_EQ(statuses(), "");

    // Still logged in: the DNS SRV choice, then Menu: the phone restarts (75) and comes back.
    function('+', "Menu            |>Phone Book     | Information    ");
    key("Down Down Down", "Menu            | User Settings  |>Pswd Settings  ");
    function('-', "Pswd Settings   |>Password       | IP Settings    ");
    key("Down Down", "Pswd Settings   | IP Settings    |>SIP Settings   ");
    function('-', "PSettings | SIP |>Outbound proxy | Backup proxy   ");
    key("Up", "PSettings | SIP | SIP validation |>DNS SRV        ");
    function('-', "Use DNS SRV?    |                |>No       Yes   ");
    key("Down", "Use DNS SRV?    |                | No      >Yes   ");
    function('-', "PSettings | SIP | SIP validation |>DNS SRV        ");
    keys(kx7_e2e::function_then("-- '+'"));
    ASSERT_TRUE(kx7_e2e::wait_for([&] { return statuses() == "75\n"; }, 60)) << statuses() << display();
    EXPECT_NE(stored().find("USE_DNS_SRV=Yes\n"), std::string::npos) << stored();
    EXPECT_TRUE(idle()) << display();
}

// Mode on, definition A kept, B refused as a duplicate then not used, the table with the one column A,
// CoS above its range set back to 7, then 6: the mode screen's close programs the switch; leaving the
// menus saves and does not restart.
TEST_F(Kx7AdminScreens, VlanSequenceProgramsTheSwitchWithoutARestart)
{
    start(sip(""), true);
    logIn();
    key("Down Down Down", "Pswd Settings   | SIP Settings   |>VLAN           ");
    function('-', "VLAN support    |                |>Off     On     ");
    key("Down", "VLAN support    |                | Off    >On     ");
    function('-', "VLAN Definition |A:1             |(1 to 4095;*=no)");
    function('-', "VLAN Definition |B:* not used *  |(1 to 4095;*=no)");
    key("1", "VLAN Definition |B:1             |(1 to 4095;*=no)");
    function('-', "VLAN Definition |B:1 (duplicate) |(1 to 4095;*=no)");
    key("'.'", "VLAN Definition |B:* not used *  |(1 to 4095;*=no)");  // the star key
    function('-', "VLAN A          |PC   U          |LAN  U          ");
    function('-', "Phone port CoS  |>5              |(0 to 7. Def=5) ");
    key("Down", "Phone port CoS  |>               |(0 to 7. Def=5) ");
    key("9", "Phone port CoS  |>9              |(0 to 7. Def=5) ");
    function('-', "Phone port CoS  |>7              |(0 to 7. Def=5) ");
    // The cursor stands at the field's start after the correction: the first Down goes to its end.
    keys("Down");
    key("Down", "Phone port CoS  |>               |(0 to 7. Def=5) ");
    key("6", "Phone port CoS  |>6              |(0 to 7. Def=5) ");
    function('-', "Pswd Settings   | SIP Settings   |>VLAN           ");
    EXPECT_TRUE(
        kx7_e2e::wait_for([&] { return read("kx7.log").find("write vlan entry=0 vid=1 ") != std::string::npos; }, 10))
        << read("kx7.log");
    keys(kx7_e2e::function_then("-- '+'"));
    ASSERT_TRUE(idle()) << display();
    ASSERT_TRUE(kx7_e2e::wait_for([&] { return stored().find("COS_SETTING=6\n") != std::string::npos; }, 30))
        << stored();
    const std::string config = stored();
    EXPECT_NE(config.find("MODE=on\n"), std::string::npos) << config;
    EXPECT_NE(config.find("VLAN_ID_A=1\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("VLAN_ID_B="), std::string::npos) << config;
    EXPECT_EQ(statuses(), "");
}

// A voice mail number of 100 digits (a restore or the web's names page stores up to 256) opened and
// confirmed on the keypad: the phone runs on, and the number is kept whole.
TEST_F(Kx7AdminScreens, AHundredDigitVoiceMailNumberIsConfirmedUnchanged)
{
    std::string number;
    for (int i = 0; i < 10; ++i)
        number += "1234567890";
    start(sip("") + "[ADDRESS_BOOK]\nNAME00=Voice mail\nNUMBER00=" + number + "\n");
    logIn();
    key("Down Down Down Down", "Pswd Settings   | VLAN           |>Names & Numbers");
    function('-', "PSetting | Names|>Device ID      | Domain         ");
    key("Down Down", "PSetting | Names| Domain         |>Voice Mail     ");
    keys(kx7_e2e::function_then("-- '-'"));
    // The number's end, the cursor after it.
    ASSERT_TRUE(kx7_e2e::wait_for(
        [&] {
            const std::string d = display();
            return d.find("|Voice mail      |") != std::string::npos && d.find("567890") != std::string::npos;
        },
        60))
        << display();
    function('-', "PSetting | Names| Domain         |>Voice Mail     ");
    keys(kx7_e2e::function_then("-- '+'"));
    ASSERT_TRUE(idle()) << display();
    EXPECT_NE(stored().find("NUMBER00=" + number + "\n"), std::string::npos) << stored();
    EXPECT_EQ(statuses(), "");
}

// The SIP password that another door stored, opened on the keypad and confirmed untouched: with the
// function key and Enter, then after a cursor key. The SIP validation changed in the same visit makes
// leaving the menus save: the password is still the one stored.
TEST_F(Kx7AdminScreens, SipPasswordConfirmedUntouchedIsKept)
{
    start(sip("AUTH_PASSWORD=secret123\nVALIDATE_SIP_MSG=No\n"), true);
    logIn();
    key("Down Down", "Pswd Settings   | IP Settings    |>SIP Settings   ");
    function('-', "PSettings | SIP |>Outbound proxy | Backup proxy   ");
    function('-', "Outbound proxy  |>Address        | Port           ");
    key("Down Down", "Outbound proxy  | Port           |>Password       ");
    const std::string masked = "Outbound proxy  |Password        |>*********      ";
    function('-', masked);
    function('-', "Outbound proxy  | Port           |>Password       ");
    function('-', masked);
    keys("Up");
    function('-', "Outbound proxy  | Port           |>Password       ");
    function('&', "PSettings | SIP |>Outbound proxy | Backup proxy   ");
    ASSERT_NO_FATAL_FAILURE(validateSipMessagesAndLeave());
    EXPECT_NE(stored().find("\nAUTH_PASSWORD=secret123\n"), std::string::npos);
    EXPECT_EQ(statuses(), "");
}

// An administrator password of 20 digits, stored as the web's Change Password stores it, typed whole at
// the keypad's login (the field scrolls): the password menu opens.
TEST_F(Kx7AdminScreens, TwentyDigitAdministratorPasswordLogsIn)
{
    start(sip("") + "[GENERAL_INFO]\nPASSWORD=31415926535897932384\n");
    ASSERT_TRUE(idle()) << display();
    function('+', "Menu            |>Phone Book     | Information    ");
    key("Down Down Down", "Menu            | User Settings  |>Pswd Settings  ");
    function('-', "Pswd Settings   |>Password       | IP Settings    ");
    function('-', "PSettings | Pswd|>Enter password |                ");
    key("3 1 4 1 5 9 2 6 5 3 5 8 9 7 9 3 2 3 8 4", "PSettings | Pswd|>Enter password |**************  ");
    function('-', "PSettings | Pswd|>Log out        | Change         ");
    function('&', "Pswd Settings   |>Password       | IP Settings    ");
    EXPECT_EQ(read("kx7.log").find("31415926535897932384"), std::string::npos);
}

}  // namespace
