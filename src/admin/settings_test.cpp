// Tests of the SIP, STUN, syslog and audio screens, the restart relevance of each editor and the entries of
// the menu command table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/admin_commands.h"
#include "admin/admin_menus.h"
#include "admin/admin_test_support.h"
#include "admin/audio_menu.h"
#include "admin/ip_menu.h"
#include "admin/vlan.h"
#include "screens/error_window.h"
#include "ui/menu_commands.h"

namespace {

// Adds nothing to the fixture. It only gives these tests a suite name of their own, and each of
// them still starts from a fresh AdminTest.
class SipTest : public AdminTest { };

// Opens each number editor, puts a text straight into its field and presses Enter. A bad value
// must bring up the error box with the range laid out by its width, and a good one must close the
// editor and be stored.
TEST_F(SipTest, RangeErrorsTwoRowsForRetransmissionsThreeForThePayload)
{
    login(true);
    struct Case {
        std::function<KX::Window*(KX::Window*)> make;
        const char* text;
        std::string error;  // empty: stored
    };
    auto inv = [](KX::Window* o) -> KX::Window* { return new SIP_InvRetrans(o); };
    auto non = [](KX::Window* o) -> KX::Window* { return new SIP_NonInvRetrans(o); };
    auto dtmf = [](KX::Window* o) -> KX::Window* { return new SIP_DTMF_Payload(o); };
    // The range shares the row with "should be:" while both fit in 16 columns. With 1..6 the row
    // takes 15 and with 1..10 exactly 16, but 96..127 would need 18 and so goes to the third row.
    const std::string two6 = pad("Incorrect value") + "|" + pad("should be: 1..6") + "|" + pad("");
    const std::string two10 = pad("Incorrect value") + "|" + pad("should be: 1..10") + "|" + pad("");
    const std::string three = pad("Incorrect value") + "|" + pad("should be:") + "|" + pad("96..127");
    // The order matters for the checks after the loop. The last accepted text of each editor (6,
    // 10 and 127) is what must be stored in the end, and the refused values must leave no trace.
    // An empty field counts as 0 and so falls below the minimum of 1.
    const Case cases[] = {{inv, "0", two6}, {inv, "7", two6}, {inv, "", two6}, {inv, "1", ""}, {inv, "6", ""},
        {non, "11", two10}, {non, "10", ""}, {dtmf, "95", three}, {dtmf, "128", three}, {dtmf, "96", ""},
        {dtmf, "127", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The makers return a plain Window, while setFieldText belongs to FormWindow, hence the
        // cast.
        auto* editor = dynamic_cast<KX::FormWindow*>(c.make(main));
        open(editor);
        editor->setFieldText(c.text, -1);
        type(13);
        if (!c.error.empty()) {
            ASSERT_NE(nullptr, dynamic_cast<KX::ErrorWindow*>(active()));
            EXPECT_EQ(c.error, shown());
            // The first Esc removes only the error box and leaves the editor open beneath it. The
            // second closes the editor, so that the next case starts from the main menu again.
            type(27);
            ASSERT_EQ(editor, active());
            type(27);
        }
        EXPECT_EQ(main, active());
    }
    sip_config_RA guard;
    EXPECT_EQ(6, sip().sip_invite_retrans);
    EXPECT_EQ(10, sip().sip_non_invite_retrans);
    EXPECT_EQ(127, sip().dtmf_payload());
}

// Compares all three rows of each screen with the values a fresh configuration holds, apart from
// the two addresses set below. Nobody is logged in, so these are the read-only views, and Esc
// leaves each one unchanged.
TEST_F(SipTest, EditorsShowTheirDefaultsAndTitles)
{
    struct Case {
        std::function<KX::Window*(KX::Window*)> make;
        std::string rows;
    };
    // In the No/Yes screens the arrow takes one column and stands before the current choice: Yes
    // for the request validation, No for DNS SRV and for the backup registration. The blanks are
    // part of the expected row, and their number differs from screen to screen.
    const Case cases[] = {
        {[](KX::Window* o) -> KX::Window* { return new SIP_InvRetrans(o); },
            pad("PSettings | SIP") + "|" + pad("Invite retrans") + "|" + pad(kArrow + "6")},
        {[](KX::Window* o) -> KX::Window* { return new SIP_NonInvRetrans(o); },
            pad("PSettings | SIP") + "|" + pad("Non invite retr") + "|" + pad(kArrow + "10")},
        {[](KX::Window* o) -> KX::Window* { return new SIP_DTMF_Payload(o); },
            pad("PSettings | SIP") + "|" + pad("DTMF payload") + "|" + pad(kArrow + "101")},
        {[](KX::Window* o) -> KX::Window* { return new RTPStartPort(o); },
            pad("PSettings | SIP") + "|" + pad("RTP start port") + "|" + pad(kArrow + "33000")},
        {[](KX::Window* o) -> KX::Window* { return new SIP_rx_Port(o); },
            pad("PSettings | SIP") + "|" + pad("Receive port") + "|" + pad(kArrow + "5060")},
        {[](KX::Window* o) -> KX::Window* { return new SIP_Protocol(o); },
            pad("PSettings | SIP") + "|" + pad("Protocol") + "|" + pad(kArrow + "UDP")},
        {[](KX::Window* o) -> KX::Window* { return new SIP_ValidateMessage(o); },
            pad("Validate request") + "|" + pad("URI in SIP msgs?") + "|" + " No    " + kArrow + "Yes     "},
        {[](KX::Window* o) -> KX::Window* { return new SIP_DNS_SRV_Lookup(o); },
            pad("Use DNS SRV?") + "|" + pad("") + "|" + kArrow + "No       Yes   "},
        {[](KX::Window* o) -> KX::Window* { return new StunSrvPort(o); },
            pad("Stun server") + "|" + pad("Port") + "|" + pad(kArrow + "3478")},
        {[](KX::Window* o) -> KX::Window* { return new SyslogSrvPort(o); },
            pad("Syslog server") + "|" + pad("Port") + "|" + pad(kArrow + "0")},
        {[](KX::Window* o) -> KX::Window* { return new StunAddress(o); },
            pad("Stun server") + "|" + pad("Address") + "|" + pad(kArrow + "192.0.2.1")},
        {[](KX::Window* o) -> KX::Window* { return new SyslogAddress(o); },
            pad("Syslog server") + "|" + pad("Address") + "|" + pad(kArrow)},
        {[](KX::Window* o) -> KX::Window* { return new SIP_Registrar(o); },
            pad("Registrar") + "|" + pad("Address") + "|" + pad(kArrow + "a-registrar-name")},
        {[](KX::Window* o) -> KX::Window* { return new SIP_RegisterWBackup(o); },
            pad("Backup proxy") + "|" + pad("Registration") + "|" + kArrow + "No     Yes     "},
    };
    {
        // The block ends the write access before the first screen is opened. The syslog address is
        // left empty, so its row shows the arrow alone.
        net_config_WA n;
        net().stun_server = "192.0.2.1";
        sip_config_WA s;
        // The name has 28 characters and the arrow leaves 15 columns for text, so the row can show
        // only its beginning.
        sip().registrar_addr = "a-registrar-name.example.org";
    }
    for (const Case& c : cases) {
        open(c.make(main));
        EXPECT_EQ(c.rows, shown());
        type(27);
        EXPECT_EQ(main, active());
    }
}

// Checks that the password shows as stars in both login states, that Enter without typing keeps
// it, and that a new one replaces it only after the old text has been deleted from the field.
TEST_F(SipTest, PasswordIsAlwaysMaskedAndKeptWithoutTyping)
{
    {
        sip_config_WA guard;
        sip().auth_password = "secret99";
    }
    // Read-only, six stars whatever the password; editable, one for each of its characters.
    for (bool in : {false, true}) {
        // The read-only pass runs first and the logged-in one second, so the login still holds for
        // the editor opened after the loop.
        login(in);
        open(new SIP_ProxyPassword(main));
        // The password has 8 characters. The editable view shows 8 stars, while the read-only view
        // shows 6 and so does not give away the length.
        EXPECT_EQ(
            pad("Outbound proxy") + "|" + pad("Password") + "|" + pad(kArrow + (in ? "********" : "******")), shown());
        // Enter closes the editor in both passes. If the stars themselves were taken as the
        // field's text, the check below would find them stored in place of the password.
        type(13);
        sip_config_RA guard;
        EXPECT_STREQ("secret99", sip().auth_password.c_str());
    }
    auto* editor = new SIP_ProxyPassword(main);
    open(editor);
    type(258);  // at the start: to the end
    for (int i = 0; i < 8; ++i)
        type(258);  // each deletes the character before the cursor
    // Each row is 16 characters and shown() puts a bar between rows, so the third row starts at 2
    // * (16 + 1) = 34.
    EXPECT_EQ(pad(kArrow), shown().substr(34));
    typeText("42");
    EXPECT_EQ(pad(kArrow + "**"), shown().substr(34));
    EXPECT_EQ(std::string::npos, shown().find("42"));
    type(13);
    {
        sip_config_RA guard;
        EXPECT_STREQ("42", sip().auth_password.c_str());
        EXPECT_FALSE(sip().need_reboot());  // the password alone never restarts the phone
    }
    // Searched at the end, so that the read-only view, the editable view and the deleting are all
    // covered.
    EXPECT_EQ(std::string::npos, output().find("secret99"));
}

// The stored password is the field's text: keys that change no text (the function key, the cursor keys,
// Enter, Esc) leave it byte for byte, whatever its length or blanks; keys that change the text store the
// new text after Enter.
TEST_F(SipTest, PasswordIsTheFieldsTextAndKeysThatChangeNoTextKeepIt)
{
    // The key that switches to letters: after it, '2' types "a" in the table of changes below.
    const int kFunc = 331;
    login(true);
    const std::string longest = "Aa1-" + std::string(56, 'x') + "-9zZ";  // the rule's 64 characters
    // The texts cover a plain password, the longest one, blanks at both ends, and a letter that
    // takes two bytes in UTF-8.
    const std::string passwords[] = {"secret123", longest, " two words ", "p\xC3\xA4sswort"};
    struct Path {
        const char* name;
        std::vector<int> keys;
    };
    // 70 presses are more than the 64 characters of the longest password, so the cursor is driven
    // beyond the end of each of the four texts before Enter is pressed.
    std::vector<int> pastTheEnd(70, 259);
    pastTheEnd.push_back(13);
    // Each path must end with the stored password unchanged. The last one does change the field's
    // text, and it shows that Esc drops the change.
    const Path untouched[] = {
        {"function key, Enter", {kFunc, 13}},
        {"function key twice, Enter", {kFunc, kFunc, 13}},
        {"Up, Enter", {259, 13}},
        {"Right, Enter", {275, 13}},
        {"Down at the start, Enter", {258, 13}},
        {"Up round the whole text, Enter", pastTheEnd},
        {"Enter", {13}},
        {"Esc", {27}},
        {"a digit, then Esc", {'7', 27}},
    };
    auto setPassword = [](const std::string& p) {
        sip_config_WA guard;
        sip().auth_password = KX::String(p.c_str());
    };
    // Builds the string with its length, so that trailing blanks and every byte take part in the
    // comparison.
    auto password = [] {
        sip_config_RA guard;
        return std::string(sip().auth_password.c_str(), sip().auth_password.length());
    };
    for (const std::string& p : passwords) {
        for (const Path& path : untouched) {
            SCOPED_TRACE(p + " / " + path.name);
            // Stored anew for every path, so that a path which damages the password cannot make
            // the following ones fail too.
            setPassword(p);
            open(new SIP_ProxyPassword(main));
            // A star for each character up to the last that is not blank, as many as the columns show.
            const size_t shownLength = std::min<size_t>(p.find_last_not_of(' ') + 1, 15);
            // The count goes by bytes. " two words " has 11 and its last one is blank, which gives
            // 10 stars, the leading blank included. The password with the two-byte letter gives 9,
            // and the one of 64 characters is cut to the 15 columns.
            EXPECT_EQ(pad(kArrow + std::string(shownLength, '*')), shown().substr(34));
            for (int k : path.keys)
                type(k);
            EXPECT_EQ(main, active());
            EXPECT_EQ(p, password());
        }
    }
    const struct {
        const char* name;
        std::vector<int> keys;
        const char* stored;
        const char* mask;  // the field after the keys, before Enter
    } changed[] = {
        {"Down at the end deletes", {258, 258}, "secret12", "********"},
        // A character typed at the field's first place starts a new text (the form's blanking).
        {"a digit at the start", {'7'}, "7", "*"},
        {"a letter at the start", {kFunc, '2'}, "a", "*"},
        {"Up, a digit", {259, '7'}, "s7ecret123", "**********"},
        {"Up, Down deletes the first", {259, 258}, "ecret123", "********"},
        {"all deleted", {258, 258, 258, 258, 258, 258, 258, 258, 258, 258}, "", ""},
        {"deleted and typed again", {258, 258, '3'}, "secret123", "*********"},
    };
    for (const auto& c : changed) {
        SCOPED_TRACE(c.name);
        setPassword("secret123");
        open(new SIP_ProxyPassword(main));
        for (int k : c.keys)
            type(k);
        // Looked at before Enter, because the mask must already follow the changed text:
        // "s7ecret123" shows 10 stars.
        EXPECT_EQ(pad(kArrow + c.mask), shown().substr(34));
        // Enter comes straight after the last key. A letter typed just before it, as in the "a"
        // case, must be stored too.
        type(13);
        EXPECT_EQ(main, active());
        EXPECT_EQ(c.stored, password());
    }
    EXPECT_EQ(std::string::npos, output().find("secret"));
}

// Choice 0 is No and 1 is Yes, and the setting starts as Yes. The login counts twice: when a key
// would flip the choice, and again when Enter would store it.
TEST_F(SipTest, NoYesFlipsOnlyLoggedInAndStoresOnlyWhileLoggedIn)
{
    auto* screen1 = new SIP_ValidateMessage(main);
    open(screen1);
    // Nobody is logged in, so the key leaves the choice at Yes, and Enter has nothing new to
    // store.
    button(BN_DOWN);
    EXPECT_EQ(1, screen1->choice());
    button(BN_ENTER);
    {
        sip_config_RA guard;
        EXPECT_TRUE(sip().validate_sip_msg);
    }
    login(true);
    auto* screen2 = new SIP_ValidateMessage(main);
    open(screen2);
    // Down flips the choice rather than stopping at an end: 1 becomes 0 and then 1 again. BN_UP2
    // flips it as well, while the hold and digit keys leave it alone.
    button(BN_DOWN);
    button(BN_DOWN);
    EXPECT_EQ(1, screen2->choice());
    button(BN_UP2);
    EXPECT_EQ(0, screen2->choice());
    button(BN_HOLD);
    button(BN_FIVE);
    EXPECT_EQ(0, screen2->choice());
    // The screen still shows No at this point, so a stored No would be seen in the check below.
    login(false);  // the automatic logout came: Enter stores nothing
    button(BN_ENTER);
    {
        sip_config_RA guard;
        EXPECT_TRUE(sip().validate_sip_msg);
    }
    login(true);
    open(new SIP_ValidateMessage(main));
    button(BN_DOWN);
    button(BN_ENTER);
    sip_config_RA guard;
    EXPECT_FALSE(sip().validate_sip_msg);
    // The value did change here, and still no restart is asked for.
    EXPECT_FALSE(sip().need_reboot());
}

// Which stored changes make leaving the menus restart the phone, SIP ones only once registration began.
TEST_F(SipTest, RestartRelevancePerEditorAndStartUpState)
{
    // Stands in for the application. Only GetState matters to this test: its value tells whether
    // SIP registration has begun.
    struct App : ConfigAppPort {
        int GetState() override { return state; }
        bool IsStopping() override { return false; }
        void SetTftpServerChanged(bool) override { }
        void Reboot(bool) override { }
        bool IsUnitTestMode() override { return false; }
        int InstanceNumber() override { return 0; }
        int state = 0;
    } app;
    // The port is a local object and must stay installed for as long as the editors store values.
    config_ports::install(&app);
    struct Case {
        std::function<KX::Window*(KX::Window*)> make;
        const char* text;
        bool restart_early;  // start-up before SIP registration
        bool restart_late;  // start-up in SIP registration or later
    };
    auto port = [](KX::Window* o) -> KX::Window* { return new SIP_proxy_Port(o); };
    auto inv = [](KX::Window* o) -> KX::Window* { return new SIP_InvRetrans(o); };
    auto stunPort = [](KX::Window* o) -> KX::Window* { return new StunSrvPort(o); };
    auto stun = [](KX::Window* o) -> KX::Window* { return new StunAddress(o); };
    auto syslog = [](KX::Window* o) -> KX::Window* { return new SyslogAddress(o); };
    auto dscp = [](KX::Window* o) -> KX::Window* { return new KX::PhonePortDSCP(o); };
    auto cos = [](KX::Window* o) -> KX::Window* { return new KX::PhonePortCOS(o); };
    // The rows fall into three groups. The SIP proxy port and the invite retransmissions ask for a
    // restart only in the late state, the two addresses and the DSCP value in both states, and the
    // STUN port and the COS value in neither.
    const Case cases[] = {{port, "5070", false, true}, {inv, "3", false, true}, {stunPort, "3479", false, false},
        {stun, "192.0.2.7", true, true}, {syslog, "192.0.2.9", true, true}, {dscp, "46", true, true},
        {cos, "6", false, false}};
    login(true);
    KXConfigManager* manager = KXConfigManager::instance();
    for (int late = 0; late < 2; ++late) {
        // 1 is used as a state before SIP registration and 9 as one in registration or later.
        app.state = late ? 9 : 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.text << " late=" << late);
            manager->CheckReboot();  // takes every flag
            {
                // The start values differ from every text in the table, for example 5060 against
                // "5070" and 3478 against "3479". Each Enter therefore stores a real change, and a
                // missing restart cannot be due to an equal value.
                net_config_WA n;
                net().stun_server = "";
                net().syslog_srv_ip = "";
                net().dscp_setting = 0;
                net().stun_server_port = 3478;
                sip_config_WA s;
                sip().proxy_port = 5060;
                sip().sip_invite_retrans = 6;
                vlan_config_WA v;
                vlan().cos_setting = 5;
            }
            // Putting the start values back is itself a change, such as the STUN address of the
            // previous case going back to empty. Its flags are taken here, so that the answer
            // after Enter comes from the editor alone.
            manager->CheckReboot();
            auto* editor = dynamic_cast<KX::FormWindow*>(c.make(main));
            open(editor);
            editor->setFieldText(c.text, -1);
            type(13);
            EXPECT_EQ(main, active());
            // The call also takes the flags, so it must be made once per case, after the editor
            // has closed.
            EXPECT_EQ(late ? c.restart_late : c.restart_early, manager->CheckReboot());
        }
    }
    // Must run before the test returns, since the port points at a local object. The checks above
    // are EXPECTs, which do not leave the test early as an ASSERT would.
    config_ports::install(static_cast<ConfigAppPort*>(nullptr));
}

// The notice must come when an accepted address differs from the stored one, and at no other time.
TEST_F(SipTest, StunNoticeOnlyForAChangedAddress)
{
    std::vector<std::string> notices;
    // The function refers to the local list, so it is removed again before the list goes out of
    // scope.
    KX::setStunServerNotice([&](const KX::String& s) { notices.push_back(s.c_str()); });
    login(true);
    // The first text is new and is reported. The second equals the stored one and is not. The
    // third is refused because 300 is above 255. The empty text is accepted and differs from the
    // stored address, so it is reported as an empty string.
    for (const char* text : {"192.0.2.7", "192.0.2.7", "10.0.0.300", ""}) {
        auto* editor = new StunAddress(main);
        open(editor);
        editor->setFieldText(text, -1);
        type(13);
        if (active() != main) {  // refused: the error box, then Escape
            type(27);
            type(27);
        }
    }
    main->addRef();  // held while it owns the next editor: the collector frees a closed window that nothing holds
    type(27);
    open(new StunAddress(main));
    type(27);  // Escape: no notice
    main->release();
    KX::setStunServerNotice(nullptr);
    EXPECT_EQ((std::vector<std::string> {"192.0.2.7", ""}), notices);
}

// Checks the heading, the number of entries and their order for each submenu. A moved or renamed
// entry has to be changed here as well.
TEST_F(SipTest, SubmenusAndTheirHeadings)
{
    struct Case {
        std::function<KX::MenuWindow*(KX::Window*)> make;
        std::string title;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {[](KX::Window* o) -> KX::MenuWindow* { return new KX::PSettingsSIPMenu(o); }, "PSettings | SIP",
            {"Outbound proxy", "Backup proxy", "Registrar", "RTP start port", "Receive port", "DTMF payload",
                "Transport", "Invite retrans", "Non invite retr", "SIP validation", "DNS SRV"}},
        {[](KX::Window* o) -> KX::MenuWindow* { return new SIPMenu_PrimaryProxy(o); }, "Outbound proxy",
            {"Address", "Port", "Password"}},
        {[](KX::Window* o) -> KX::MenuWindow* { return new SIPMenu_BackupProxy(o); }, "Backup proxy",
            {"Address", "Port", "Registration"}},
        {[](KX::Window* o) -> KX::MenuWindow* { return new SIPMenu_Registrar(o); }, "Registrar", {"Address", "Port"}},
        {[](KX::Window* o) -> KX::MenuWindow* { return new KX::PSettingsStunMenu(o); }, "PSettings | Stun",
            {"Address", "Port"}},
        {[](KX::Window* o) -> KX::MenuWindow* { return new KX::PSettingsSyslogMenu(o); }, "Syslog Server",
            {"Address", "Port"}},
        {[](KX::Window* o) -> KX::MenuWindow* { return new KX::PSettingsAudioMenu(o); }, "PSettings |Audio",
            {"codec", "encryption", "separate rings", "sound URL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        KX::MenuWindow* menu = c.make(main);
        open(menu);
        EXPECT_EQ(pad(c.title), shown().substr(0, 16));
        KX::SubMenu* list = menu->currentSubMenu();
        // An ASSERT, because the loop below asks for labels by index and must not run beyond the
        // list.
        ASSERT_EQ(static_cast<int>(c.labels.size()), list->itemCount());
        for (size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_STREQ(c.labels[i].c_str(), list->label(static_cast<int>(i)));
        button(BN_ESC);
        EXPECT_EQ(main, active());
    }
}

// Covers the nested codec list, a stored value beyond the list's end, and a choice whose key
// differs from the value it stores.
TEST_F(SipTest, AudioCodecListAndChoices)
{
    auto* menu = new KX::PSettingsAudioMenu(main);
    open(menu);
    button(BN_ENTER);  // "codec" opens the nested list
    EXPECT_EQ(pad("Audio | Codec"), shown().substr(0, 16));
    EXPECT_STREQ("Preferred", menu->currentSubMenu()->label(0));
    EXPECT_STREQ("Local Preferred", menu->currentSubMenu()->label(1));
    // One Esc is for the nested list and one for the audio menu, so that the next menu opens over
    // the main menu.
    button(BN_ESC);
    button(BN_ESC);
    login(true);
    {
        sip_config_WA guard;
        // Larger than any index of the list. The menu must start on a real entry, the last one at
        // index 3, from which one step up and Enter store 2.
        sip().encryption = 9;
    }
    auto* enc = new EncryptionMenu(main);
    open(enc);
    EXPECT_EQ(3, enc->currentSubMenu()->currentIndex());  // beyond the last item: the last
    button(BN_UP);
    button(BN_ENTER);
    pump();
    {
        sip_config_RA guard;
        EXPECT_EQ(2, sip().encryption);
    }
    auto* local = new LocalPrefCodecMenu(main);
    open(local);
    EXPECT_EQ(0, local->currentSubMenu()->currentIndex());  // "No" by default
    button(BN_DOWN);
    button(BN_ENTER);
    pump();
    audio_info_RA guard;
    // The first entry, "No", is current at the start, and Down moves to "Yes". The result must
    // follow the chosen entry: taking the key "0" for the value would store false.
    EXPECT_TRUE(KXConfigManager::instance()->audio_info().local_preferred);  // "Yes" although its key is "0"
}

// Looks up each command by its key, as the menus name it, runs its maker and checks the type of
// the window that opens.
TEST_F(SipTest, CommandTableOpensTheAdministratorScreens)
{
    KX::registerAdminCommands();
    struct Case {
        const char* key;
        std::function<bool(KX::Window*)> is;
    };
    // The "pwd" row needs the logged-out state in which the test starts. With a login the password
    // form leads straight on to its menu, and the window made would not be the active one.
    const Case cases[] = {
        {"pwd", [](KX::Window* w) { return dynamic_cast<KX::PSettingsPassword*>(w) != nullptr; }},
        {"ipcom", [](KX::Window* w) { return dynamic_cast<KX::PSettingsIPMenu*>(w) != nullptr; }},
        {"sipcom", [](KX::Window* w) { return dynamic_cast<KX::PSettingsSIPMenu*>(w) != nullptr; }},
        {"pset_audio", [](KX::Window* w) { return dynamic_cast<KX::PSettingsAudioMenu*>(w) != nullptr; }},
        {"vlan", [](KX::Window* w) { return dynamic_cast<KX::VLAN_Mode*>(w) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        KX::MenuCommandMaker maker = KX::findMenuCommandMaker(c.key);
        // An ASSERT, since the maker is called on the next line and a key missing from the table
        // must end the test before that.
        ASSERT_TRUE(maker);
        KX::Window* w = maker(main);
        run();
        EXPECT_TRUE(c.is(w));
        EXPECT_EQ(w, active());
        type(27);
        EXPECT_EQ(main, active());
    }
    // Both hooks are emptied at the end, so that neither stays set for the tests that follow.
    KX::setStunServerNotice(nullptr);
    KX::setVlanSwitchUpdate(nullptr);
}

}  // namespace
