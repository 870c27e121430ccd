// The IP settings menu, the DHCP and TFTP source choices and the network address editors.
#include "admin/ip_menu.h"

#include <cstdlib>
#include <cstring>

#include "admin/admin_menus.h"
#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"

namespace {

net_config& net() { return KXConfigManager::instance()->net_config(); }

// The value of one net_config text, read and written under the section's guards.
KX::TextValue netText(KX::String net_config::*field)
{
    return {[field] {
                net_config_RA guard;
                return net().*field;
            },
        [field](const KX::String& text) {
            net_config_WA guard;
            net().*field = text;
        }};
}

// Only the close keys pass a locked editor.
bool isCloseKey(KXEvent* event)
{
    auto* key = dynamic_cast<KX::KeyEvent*>(event);
    return key == nullptr || key->key() == 27 || key->key() == 13 || key->key() == 274;
}

bool isMoveCode(KXEvent* event)
{
    auto* key = dynamic_cast<KX::KeyEvent*>(event);
    if (key == nullptr)
        return false;
    const int code = key->key();
    const int b = key->getButton();
    return code == 258 || code == 259 || code == 275 || code == 276 || b == BN_UP || b == BN_DOWN || b == BN_UP2 ||
        b == BN_DOWN2;
}

const char kIpTitle[] = "PSettings | IP";

}  // namespace

namespace KX {

PSettingsIPMenu::PSettingsIPMenu(Window* opener)
    : ChildMenu(opener, "Menu")
{
    static const char* const rows[][2] = {{"DHCP", "dhcp"}, {"Phone address", "paddr"}, {"Subnet mask", "subnet"},
        {"Default gateway", "defgw"}, {"Primary DNS", "dns"}, {"Secondary DNS", "dns2"}, {"NTP server", "sntp"},
        {"TFTP server", "tftp_m"}, {"TFTP address", "tftp"}, {"DSCP", "dscp"}, {"Stun server", "stun"},
        {"Syslog server", "syslog"}};
    MenuItems items;
    bool first = true;
    for (const auto& row : rows) {
        addMenuItem(items, "Menu", i18n(row[0]).c_str(), row[1], first ? i18n(kIpTitle).c_str() : "");
        first = false;
    }
    addItems(items, "$_");
}

PSettingsIPMenu::~PSettingsIPMenu() = default;

void PSettingsIPMenu::onCommand(const char* key)
{
    Window* next = nullptr;
    if (std::strcmp(key, "dhcp") == 0) {
        next = new DHCP_Menu(this);
    } else if (std::strcmp(key, "paddr") == 0) {
        next = new PhoneAddress(this);
    } else if (std::strcmp(key, "subnet") == 0) {
        next = new SubnetMask(this);
    } else if (std::strcmp(key, "defgw") == 0) {
        next = new DefaultGW(this);
    } else if (std::strcmp(key, "dns") == 0) {
        next = new PrimaryDNS(this);
    } else if (std::strcmp(key, "dns2") == 0) {
        next = new SecondaryDNS(this);
    } else if (std::strcmp(key, "sntp") == 0) {
        next = new SNTPServer(this);
    } else if (std::strcmp(key, "tftp_m") == 0) {
        next = new TFTPServerMenu(this);
    } else if (std::strcmp(key, "tftp") == 0) {
        next = new TFTPServer(this);
    } else if (std::strcmp(key, "dscp") == 0) {
        next = makeDscpEditor(this);
    } else if (std::strcmp(key, "stun") == 0) {
        next = new PSettingsStunMenu(this);
    } else if (std::strcmp(key, "syslog") == 0) {
        next = new PSettingsSyslogMenu(this);
    }
    if (next != nullptr)
        next->push();
}

}  // namespace KX

DHCP_Menu::DHCP_Menu(KX::Window* opener)
    : PChildMenu(opener, "Menu")
{
    KX::MenuItems items;
    KX::addMenuItem(items, "Menu", KX::i18n("Enable DHCP").c_str(), "1", KX::i18n(kIpTitle).c_str());
    KX::addMenuItem(items, "Menu", KX::i18n("Disable DHCP").c_str(), "0", "");
    addItems(items, "$_");
}

void DHCP_Menu::paint()
{
    MenuWindow::paint();
    net_config_RA guard;
    currentSubMenu()->selectItem(net().use_DHCP() ? 0 : 1);
}

void DHCP_Menu::onCommand(const char* key)
{
    {
        net_config_WA guard;
        net().set_use_DHCP(std::atoi(key) != 0);
    }
    closeSubMenu();
}

PhoneAddress::PhoneAddress(KX::Window* opener)
    : AddressEditor(opener, "PSettings | IP\nAddress of phone", netText(&net_config::ip_addr))
{
    setRule("NET_CONFIG", "IP_ADDR");
}

void PhoneAddress::paint()
{
    {
        net_config_RA guard;
        presetFieldText(net().ip_addr, -1);
        dhcp_lock_ = net().use_DHCP();
    }
    drawTitle(dhcp_lock_);
    if (dhcp_lock_)
        hideCursor();
    Show();
}

bool PhoneAddress::handleEvent(KXEvent* event)
{
    // Locked, only the close keys pass, and Enter stores nothing; else the address and its rule are checked.
    if (dhcp_lock_)
        return !isCloseKey(event) || IP_Parameter::handleEvent(event);
    return AddressEditor::handleEvent(event);
}

void PhoneAddress::onDestroy()
{
    if (dhcp_lock_)
        markHandled(false);
    AddressEditor::onDestroy();
}

SubnetMask::SubnetMask(KX::Window* opener)
    : AddressEditor(opener, "PSettings | IP\nSubnet mask", netText(&net_config::subnet_mask))
{
    setRule("NET_CONFIG", "SUBNET_MASK");
}
DefaultGW::DefaultGW(KX::Window* opener)
    : AddressEditor(opener, "PSettings | IP\nDefault gateway", netText(&net_config::default_gateway))
{
    setRule("NET_CONFIG", "DEFAULT_GATEWAY");
}
PrimaryDNS::PrimaryDNS(KX::Window* opener)
    : AddressEditor(opener, "PSettings | IP\nPrimary DNS", netText(&net_config::primary_dns))
{
    setRule("NET_CONFIG", "PRIMARY_DNS");
}
SecondaryDNS::SecondaryDNS(KX::Window* opener)
    : AddressEditor(opener, "PSettings | IP\nSecondary DNS", netText(&net_config::secondary_dns))
{
    setRule("NET_CONFIG", "SECONDARY_DNS");
}
SNTPServer::SNTPServer(KX::Window* opener)
    : TextEditor(opener, "PSettings | IP\nNTP server", netText(&net_config::sntp_server_addr))
{
    setRule("NET_CONFIG", "SNTP_SERVER_ADDR");
}

TFTPServerMenu::TFTPServerMenu(KX::Window* opener)
    : PChildMenu(opener, "Menu")
{
    KX::MenuItems items;
    KX::addMenuItem(items, "Menu", KX::i18n("From DHCP").c_str(), "0", KX::i18n(kIpTitle).c_str());
    KX::addMenuItem(items, "Menu", KX::i18n("Fixed address").c_str(), "1", "");
    addItems(items, "$_");
    net_config_RA guard;
    choice_ = net().tftp_addr_fixed() ? 1 : 0;
    locked_ = !net().use_DHCP();
}

bool TFTPServerMenu::handleEvent(KXEvent* event)
{
    if (locked_ && isMoveCode(event))
        return true;
    return PChildMenu::handleEvent(event);
}

void TFTPServerMenu::paint()
{
    MenuWindow::paint();
    currentSubMenu()->selectItem(choice_);
}

void TFTPServerMenu::openSubMenu(const char* path)
{
    MenuWindow::openSubMenu(path);
    if (locked_)
        currentSubMenu()->setMark(KX::kMarkPadlock);
}

void TFTPServerMenu::onCommand(const char* key)
{
    if (!locked_) {
        net_config_WA guard;
        net().set_tftp_addr_fixed(std::atoi(key) != 0);
    }
    closeSubMenu();
}

TFTPServer::TFTPServer(KX::Window* opener)
    : TextEditor(opener, "PSettings | IP\nTFTP address", netText(&net_config::tftp_server_addr))
{
    setRule("NET_CONFIG", "TFTP_SERVER_ADDR");
}

void TFTPServer::paint()
{
    net_config_RA guard;
    presetFieldText(net().tftp_server_addr, -1);
    dhcp_lock_ = !net().tftp_addr_fixed();
    setTitle(KX::i18n(title_text_).c_str());
    printf(0, 2, "%s", dhcp_lock_ ? KX::kMarkPadlock : KX::kMarkArrow);
    if (dhcp_lock_)
        hideCursor();
    LongTextParameter::paint();
}

bool TFTPServer::handleEvent(KXEvent* event)
{
    // Locked, only the close keys pass, and Enter stores nothing; else Enter asks the setting's rule.
    if (dhcp_lock_)
        return !isCloseKey(event) || Parameter::handleEvent(event);
    return TextEditor::handleEvent(event);
}

void TFTPServer::onDestroy()
{
    if (dhcp_lock_)
        markHandled(false);
    TextEditor::onDestroy();
}
