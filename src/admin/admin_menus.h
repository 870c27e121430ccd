// The SIP, STUN and syslog settings menus, their editors and the No/Yes switches of the SIP settings.
#pragma once

#include <functional>

#include "admin/editors.h"
#include "ui/child_menu.h"

namespace KX {

// A child menu of one list whose items each open a screen made from the item's key.
class ItemMenu : public ChildMenu {
public:
    struct Item {
        const char* label;
        const char* key;
        std::function<Window*(Window* opener)> make;
    };
    // The title goes on the first item; with titleEntry it stands on an entry of its own without a label.
    ItemMenu(Window* opener, const char* title, std::vector<Item> items, bool titleEntry = false);
    ~ItemMenu() override;
    void onCommand(const char* key) override;

private:
    std::vector<Item> items_;
};

// "PSettings | SIP": the three server submenus and the eight SIP settings.
class PSettingsSIPMenu : public ItemMenu {
public:
    explicit PSettingsSIPMenu(Window* opener);
};

// "PSettings | Stun": address and port of the STUN server.
class PSettingsStunMenu : public ItemMenu {
public:
    explicit PSettingsStunMenu(Window* opener);
};

// "Syslog Server": address and port of the remote syslog server.
class PSettingsSyslogMenu : public ItemMenu {
public:
    explicit PSettingsSyslogMenu(Window* opener);
};

// A No/Yes screen of one flag: the mark before the choice, Up and Down flip it (logged in only), Enter
// accepts and stores it when the administrator is still logged in as the screen closes.
class NoYesScreen : public MenuTag, public UIWindow {
public:
    struct Texts {
        const char* rows;  // rows 0 and 1
        const char* no;  // row 2 while No is chosen
        const char* yes;  // row 2 while Yes is chosen
    };
    NoYesScreen(Window* opener, Texts texts, std::function<bool()> read, std::function<void(bool)> write);
    ~NoYesScreen() override;
    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    int choice() const { return choice_; }

private:
    Window* opener_;
    Texts texts_;
    std::function<void(bool)> write_;
    int choice_ = 0;
};

// The STUN service's notice of a new server address (the lead binds it to the STUN service).
void setStunServerNotice(std::function<void(const String& server)> notice);

// Opens the DSCP editor over the IP settings menu.
Window* makeDscpEditor(Window* opener);

}  // namespace KX

// The server submenus of the SIP settings.
class SIPMenu_PrimaryProxy : public KX::ItemMenu {
public:
    explicit SIPMenu_PrimaryProxy(KX::Window* opener);
};
class SIPMenu_BackupProxy : public KX::ItemMenu {
public:
    explicit SIPMenu_BackupProxy(KX::Window* opener);
};
class SIPMenu_Registrar : public KX::ItemMenu {
public:
    explicit SIPMenu_Registrar(KX::Window* opener);
};

// The SIP numeric editors with a range: Enter out of range shows "Incorrect value\nshould be:" and the range.
class SIPRangeEditor : public KX::NumParameter {
public:
    SIPRangeEditor(KX::Window* opener, const char* title, int32_t minimum, int32_t maximum, const char* head,
        const char* range, std::function<long()> read, std::function<void(long)> write, const char* shownAs = "%ld");
    bool handleEvent(KXEvent* event) override;
    void paint() override;

private:
    const char* title_;
    const char* head_;
    const char* range_;
    const char* shown_as_;
    std::function<long()> read_;
    std::function<void(long)> write_;
};

class RTPStartPort : public KX::PortEditor {
public:
    explicit RTPStartPort(KX::Window* opener);
};
class SIP_rx_Port : public KX::PortEditor {
public:
    explicit SIP_rx_Port(KX::Window* opener);
};
class SIP_InvRetrans : public SIPRangeEditor {
public:
    explicit SIP_InvRetrans(KX::Window* opener);
};
class SIP_NonInvRetrans : public SIPRangeEditor {
public:
    explicit SIP_NonInvRetrans(KX::Window* opener);
};
class SIP_DTMF_Payload : public SIPRangeEditor {
public:
    explicit SIP_DTMF_Payload(KX::Window* opener);
};

// The only transport: the mark and "UDP"; nothing is stored.
class SIP_Protocol : public KX::MenuTag, public KX::UIWindow {
public:
    explicit SIP_Protocol(KX::Window* opener);
    bool handleEvent(KXEvent* event) override;
    void onDestroy() override;

private:
    void drawRow();
    KX::Window* opener_;
};

class SIP_ValidateMessage : public KX::NoYesScreen {
public:
    explicit SIP_ValidateMessage(KX::Window* opener);
};
class SIP_DNS_SRV_Lookup : public KX::NoYesScreen {
public:
    explicit SIP_DNS_SRV_Lookup(KX::Window* opener);
};
class SIP_RegisterWBackup : public KX::NoYesScreen {
public:
    explicit SIP_RegisterWBackup(KX::Window* opener);
};

class SIP_Proxy : public KX::TextEditor {
public:
    explicit SIP_Proxy(KX::Window* opener);
};
class SIP_BackupProxy : public KX::TextEditor {
public:
    explicit SIP_BackupProxy(KX::Window* opener);
};
class SIP_Registrar : public KX::TextEditor {
public:
    explicit SIP_Registrar(KX::Window* opener);
};
// The authentication password. Editable, the field holds the stored password, never shown: one '*'
// stands for each of its characters (typed ones echo as '*'); read-only, "******" whatever it is.
// Enter stores the field's text, only when editable: a key that changes no text keeps the stored
// password byte for byte.
class SIP_ProxyPassword : public KX::TextEditor {
public:
    static constexpr char kMask[] = "******";
    explicit SIP_ProxyPassword(KX::Window* opener);
    void paint() override;
    void onDestroy() override;
    void showInputMode() override;
};
class SIP_proxy_Port : public KX::PortEditor {
public:
    explicit SIP_proxy_Port(KX::Window* opener);
};
class SIP_backup_proxy_Port : public KX::PortEditor {
public:
    explicit SIP_backup_proxy_Port(KX::Window* opener);
};
class SIP_Registrar_Port : public KX::PortEditor {
public:
    explicit SIP_Registrar_Port(KX::Window* opener);
};

class StunAddress : public KX::AddressEditor {
public:
    explicit StunAddress(KX::Window* opener);
};
class StunSrvPort : public KX::PortEditor {
public:
    explicit StunSrvPort(KX::Window* opener);
};
class SyslogAddress : public KX::AddressEditor {
public:
    explicit SyslogAddress(KX::Window* opener);
};
class SyslogSrvPort : public KX::PortEditor {
public:
    explicit SyslogSrvPort(KX::Window* opener);
};
