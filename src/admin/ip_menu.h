// The IP settings menu: DHCP, the static addresses, NTP and TFTP servers, and the ways to DSCP, STUN, syslog.
#pragma once

#include "admin/editors.h"
#include "admin/login.h"

namespace KX {

// "PSettings | IP": twelve items, each opening its screen over this menu.
class PSettingsIPMenu : public ChildMenu {
public:
    explicit PSettingsIPMenu(Window* opener);
    ~PSettingsIPMenu() override;
    void onCommand(const char* key) override;
};

}  // namespace KX

// DHCP on ("Enable DHCP", "1") or off ("Disable DHCP", "0"); the stored choice is selected at paint.
class DHCP_Menu : public KX::PChildMenu {
public:
    explicit DHCP_Menu(KX::Window* opener);
    void paint() override;
    void onCommand(const char* key) override;
};

// The phone's static address, locked behind a padlock while DHCP is on (only Esc, Enter, Menu pass).
class PhoneAddress : public KX::AddressEditor {
public:
    explicit PhoneAddress(KX::Window* opener);
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
    bool locked() const { return dhcp_lock_; }

private:
    bool dhcp_lock_ = false;
};

class SubnetMask : public KX::AddressEditor {
public:
    explicit SubnetMask(KX::Window* opener);
};
class DefaultGW : public KX::AddressEditor {
public:
    explicit DefaultGW(KX::Window* opener);
};
class PrimaryDNS : public KX::AddressEditor {
public:
    explicit PrimaryDNS(KX::Window* opener);
};
class SecondaryDNS : public KX::AddressEditor {
public:
    explicit SecondaryDNS(KX::Window* opener);
};
class SNTPServer : public KX::TextEditor {
public:
    explicit SNTPServer(KX::Window* opener);
};

// Where the TFTP server comes from: "From DHCP" ("0") or "Fixed address" ("1"); locked (padlock mark,
// no movement, no store) while DHCP is off.
class TFTPServerMenu : public KX::PChildMenu {
public:
    explicit TFTPServerMenu(KX::Window* opener);
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void openSubMenu(const char* path) override;
    void onCommand(const char* key) override;
    bool locked() const { return locked_; }

private:
    int choice_ = 0;
    bool locked_ = false;
};

// The fixed TFTP server, locked while the server comes from DHCP.
class TFTPServer : public KX::TextEditor {
public:
    explicit TFTPServer(KX::Window* opener);
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
    bool locked() const { return dhcp_lock_; }

private:
    bool dhcp_lock_ = false;
};
