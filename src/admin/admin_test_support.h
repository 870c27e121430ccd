// A fixture for the administrator screens: a main menu stand-in over the base window, keys through the UI
// manager's translation, the login state and a fresh configuration per test.
#pragma once

#include <string>

#include "config/config_ports.h"
#include "config/section_guards.h"
#include "screens/screens_test_support.h"
#include "ui/key_translator.h"
#include "ui/menu_window.h"
#include "ui/psetting_user_mode.h"

namespace {

// The board the table is laid out for.
struct Board : ConfigBoardPort {
    const char* name() override { return "test"; }
    bool supports_vlan() override { return true; }
    int eth_ports() override { return ports; }
    int ports = 2;
};

class AdminTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        def = new KX::DefKeyTranslator;
        ui->SetDefaultKeyTranslator(def);
        KX::SetBeepPort([this](unsigned ms) { beeps.push_back(ms); });
        config_ports::install(&board);
        main = new KX::MenuWindow(screen, "Menu");
        KX::MenuItems items;
        KX::addMenuItem(items, "Menu", "Settings", "x", "Menu");
        main->addItems(items, "$_");
        open(main);
    }
    void TearDown() override
    {
        login(false);
        KX::SetBeepPort(nullptr);
        // Close what the test left open, down to the base window, while the translator still exists.
        for (KX::Window* w = active(); w != nullptr && w != base; w = active()) {
            if (auto* menu = dynamic_cast<KX::MenuWindow*>(w); menu != nullptr && menu->openLevels() > 0) {
                while (menu->openLevels() > 0)
                    menu->closeSubMenu();  // the last list closes the menu
            } else {
                w->close();
            }
            pump();
        }
        ui->SetKeyTranslator(nullptr);
        ui->SetDefaultKeyTranslator(nullptr);
        delete def;
        ScreensTest::TearDown();
        config_ports::install(static_cast<ConfigBoardPort*>(nullptr));
    }
    static void login(bool in) { KX::PSettingUserMode::instance()->SetLoggedIn(in); }
    // A terminal key as the UI thread handles it: translated, then offered to the active window.
    void type(int tkey)
    {
        // The terminal gives these keys their buttons; the rest are translated.
        const int b = tkey == 27 ? BN_ESC
            : tkey == 13         ? BN_ENTER
            : tkey == 274        ? BN_MENU
            : tkey == 275        ? BN_UP2
            : tkey == 276        ? BN_DOWN2
                                 : BN_NONE;
        ui->Post(new KX::KeyEvent(tkey, b), false);
        pump();
    }
    // Handles what is queued as the UI thread would.
    void pump()
    {
        while (KXEvent* e = ui->GetEvent(0)) {
            ui->HandleEvent(e);
            e->release();
        }
    }
    void typeText(const std::string& text)
    {
        for (char c : text)
            type(static_cast<unsigned char>(c));
    }
    // A button offered to the active window as it comes from the phone's keys.
    bool button(int b, int tkey = 0) { return key(tkey, b); }
    KX::Window* active() { return screen->getActiveWindow(); }
    // The 16x3 text of the active window (the open list of a menu window).
    std::string shown()
    {
        KX::Window* w = active();
        if (auto* menu = dynamic_cast<KX::MenuWindow*>(w))
            return rows(*menu->currentSubMenu());
        return rows(*w);
    }
    static net_config& net() { return KXConfigManager::instance()->net_config(); }
    static sip_config& sip() { return KXConfigManager::instance()->sip_config(); }
    static vlan_config& vlan() { return KXConfigManager::instance()->vlan_config(); }
    static std::string pad(const std::string& s) { return (s + std::string(16, ' ')).substr(0, 16); }
    Board board;
    KX::DefKeyTranslator* def = nullptr;
    std::vector<unsigned> beeps;
    KX::MenuWindow* main = nullptr;
};

const std::string kArrow = "\x8A";
const std::string kPadlock = "\x90";

}  // namespace
