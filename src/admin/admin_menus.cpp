// The SIP, STUN and syslog settings menus, their editors and the No/Yes switches.
#include "admin/admin_menus.h"

#include <form.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "ui/psetting_user_mode.h"

namespace {

sip_config& sip() { return KXConfigManager::instance()->sip_config(); }
net_config& net() { return KXConfigManager::instance()->net_config(); }

template <class Guard, class Record, class Field>
std::function<long()> readField(Record& (*section)(), Field Record::*field)
{
    return [section, field] {
        Guard guard;
        return static_cast<long>(section().*field);
    };
}

template <class Guard, class Record, class Field>
std::function<void(long)> writeField(Record& (*section)(), Field Record::*field)
{
    return [section, field](long value) {
        Guard guard;
        section().*field = static_cast<Field>(value);
    };
}

template <class Record, class RA, class WA, class Field>
KX::NumberValue number(Record& (*section)(), Field Record::*field)
{
    return {readField<RA>(section, field), writeField<WA>(section, field)};
}

KX::NumberValue sipNumber(uint16_t sip_config::*field)
{
    return number<sip_config, sip_config_RA, sip_config_WA>(&sip, field);
}

template <class RA, class WA, class Record> KX::TextValue text(Record& (*section)(), KX::String Record::*field)
{
    return {[section, field] {
                RA guard;
                return section().*field;
            },
        [section, field](const KX::String& value) {
            WA guard;
            section().*field = value;
        }};
}

KX::TextValue sipText(KX::String sip_config::*field) { return text<sip_config_RA, sip_config_WA>(&sip, field); }
KX::TextValue netText(KX::String net_config::*field) { return text<net_config_RA, net_config_WA>(&net, field); }

std::function<bool()> sipFlag(bool sip_config::*field)
{
    return [field] {
        sip_config_RA guard;
        return sip().*field;
    };
}
std::function<void(bool)> setSipFlag(bool sip_config::*field)
{
    return [field](bool value) {
        sip_config_WA guard;
        sip().*field = value;
    };
}

template <class T> std::function<KX::Window*(KX::Window*)> make()
{
    return [](KX::Window* opener) -> KX::Window* { return new T(opener); };
}

bool loggedIn() { return KX::PSettingUserMode::instance()->IsLoggedIn(); }

constexpr int kMenuKey = 274;

std::mutex& noticeLock()
{
    static std::mutex m;
    return m;
}
std::function<void(const KX::String&)>& stunNotice()
{
    static std::function<void(const KX::String&)> notice;
    return notice;
}

}  // namespace

namespace KX {

ItemMenu::ItemMenu(Window* opener, const char* title, std::vector<Item> items, bool titleEntry)
    : ChildMenu(opener, "Menu")
    , items_(std::move(items))
{
    MenuItems list;
    if (titleEntry)
        addMenuItem(list, "Menu", "", "", i18n(title).c_str());
    bool first = !titleEntry;
    for (const Item& item : items_) {
        addMenuItem(list, "Menu", i18n(item.label).c_str(), item.key, first ? i18n(title).c_str() : "");
        first = false;
    }
    addItems(list, "$_");
}

ItemMenu::~ItemMenu() = default;

void ItemMenu::onCommand(const char* key)
{
    for (const Item& item : items_) {
        if (std::strcmp(item.key, key) == 0) {
            item.make(this)->push();
            return;
        }
    }
}

PSettingsSIPMenu::PSettingsSIPMenu(Window* opener)
    : ItemMenu(opener, "PSettings | SIP",
          {{"Outbound proxy", "primary_mnu", make<SIPMenu_PrimaryProxy>()},
              {"Backup proxy", "backup_mnu", make<SIPMenu_BackupProxy>()},
              {"Registrar", "registrar_mnu", make<SIPMenu_Registrar>()},
              {"RTP start port", "rtp", make<RTPStartPort>()}, {"Receive port", "sip_rx", make<SIP_rx_Port>()},
              {"DTMF payload", "sip_dtmf_payload", make<SIP_DTMF_Payload>()},
              {"Transport", "sip_prot", make<SIP_Protocol>()}, {"Invite retrans", "inv_retr", make<SIP_InvRetrans>()},
              {"Non invite retr", "non_inv_retr", make<SIP_NonInvRetrans>()},
              {"SIP validation", "msg_validation", make<SIP_ValidateMessage>()},
              {"DNS SRV", "dns_srv", make<SIP_DNS_SRV_Lookup>()}},
          true)
{
}

PSettingsStunMenu::PSettingsStunMenu(Window* opener)
    : ItemMenu(opener, "PSettings | Stun",
          {{"Address", "stun_srv", make<StunAddress>()}, {"Port", "stun_port", make<StunSrvPort>()}})
{
}

PSettingsSyslogMenu::PSettingsSyslogMenu(Window* opener)
    : ItemMenu(opener, "Syslog Server",
          {{"Address", "syslog_srv", make<SyslogAddress>()}, {"Port", "syslog_port", make<SyslogSrvPort>()}})
{
}

NoYesScreen::NoYesScreen(Window* opener, Texts texts, std::function<bool()> read, std::function<void(bool)> write)
    : MenuTag(true)
    , UIWindow(opener->getScreen(), 0, 0, 16, 3)
    , opener_(opener)
    , texts_(texts)
    , write_(std::move(write))
    , choice_(read() ? 1 : 0)
{
}

NoYesScreen::~NoYesScreen() = default;

void NoYesScreen::paint()
{
    clear();
    printf(0, 0, "%s", i18n(texts_.rows).c_str());
    const String row = String::format(i18n(choice_ != 0 ? texts_.yes : texts_.no).c_str(), kMarkArrow);
    printf(0, 2, "%.16s", row.c_str());
    refresh(false);
}

bool NoYesScreen::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return true;
    switch (key->getButton()) {
    case BN_UP:
    case BN_DOWN:
    case BN_UP2:
    case BN_DOWN2:
        if (loggedIn()) {
            choice_ = choice_ == 0 ? 1 : 0;
            paint();
        }
        break;
    case BN_ENTER:
        markHandled(true);
        close();
        break;
    case BN_ESC:
        close();
        break;
    case BN_MENU:
        if (opener_ != nullptr)
            KX::leaveToOpener(this, opener_);
        break;
    default:
        break;
    }
    return true;
}

void NoYesScreen::activate(Window* previous)
{
    if (isHandled()) {
        close();
        return;
    }
    UIWindow::activate(previous);
}

void NoYesScreen::onDestroy()
{
    if (isHandled() && loggedIn())
        write_(choice_ == 1);
    Window::onDestroy();
}

void setStunServerNotice(std::function<void(const String& server)> notice)
{
    std::lock_guard<std::mutex> lock(noticeLock());
    stunNotice() = std::move(notice);
}

}  // namespace KX

SIPMenu_PrimaryProxy::SIPMenu_PrimaryProxy(KX::Window* opener)
    : ItemMenu(opener, "Outbound proxy",
          {{"Address", "sip_out", make<SIP_Proxy>()}, {"Port", "sip_proxy_port", make<SIP_proxy_Port>()},
              {"Password", "proxy_pwd", make<SIP_ProxyPassword>()}})
{
}

SIPMenu_BackupProxy::SIPMenu_BackupProxy(KX::Window* opener)
    : ItemMenu(opener, "Backup proxy",
          {{"Address", "sip_back_proxy", make<SIP_BackupProxy>()},
              {"Port", "sip_back_proxy_port", make<SIP_backup_proxy_Port>()},
              {"Registration", "back_reg", make<SIP_RegisterWBackup>()}})
{
}

SIPMenu_Registrar::SIPMenu_Registrar(KX::Window* opener)
    : ItemMenu(opener, "Registrar",
          {{"Address", "sip_srv", make<SIP_Registrar>()}, {"Port", "sip_regist_port", make<SIP_Registrar_Port>()}})
{
}

SIPRangeEditor::SIPRangeEditor(KX::Window* opener, const char* title, int32_t minimum, int32_t maximum,
    const char* head, const char* range, std::function<long()> read, std::function<void(long)> write,
    const char* shownAs)
    : NumParameter(opener, false, true, 1, 2, true, minimum, maximum)
    , title_(title)
    , head_(head)
    , range_(range)
    , shown_as_(shownAs)
    , read_(std::move(read))
    , write_(std::move(write))
{
}

void SIPRangeEditor::paint()
{
    const long value = read_();
    setFieldText(std::strcmp(shown_as_, "%u") == 0 ? KX::String::format("%u", static_cast<unsigned>(value)).c_str()
                                                   : KX::String::format("%ld", value).c_str(),
        -1);
    const KX::String title = KX::i18n(title_);
    if (std::strstr(title.c_str(), "%s") != nullptr) {
        printf(0, 0, title.c_str(), KX::kMarkArrow);
    } else {
        printf(0, 0, "%s", title.c_str());
        printf(0, 2, "%s", KX::kMarkArrow);
    }
    Show();
}

bool SIPRangeEditor::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KX::KeyEvent*>(event);
    if (key == nullptr || key->key() != 13)
        return NumParameter::handleEvent(event);
    if (!IsValid()) {
        KX::showEditorError(opener_, KX::rangeError(head_, range_, min_, max_));
        return true;
    }
    write_(std::atoi(getFieldText(-1).c_str()));
    markHandled(true);
    close();
    return true;
}

RTPStartPort::RTPStartPort(KX::Window* opener)
    : PortEditor(opener, "PSettings | SIP\nRTP start port", sipNumber(&sip_config::rtp_start_port))
{
    setRule("SIP_CONFIG", "RTP_START_PORT");
}
SIP_rx_Port::SIP_rx_Port(KX::Window* opener)
    : PortEditor(opener, "PSettings | SIP\nReceive port", sipNumber(&sip_config::phone_sip_port))
{
    setRule("SIP_CONFIG", "PHONE_SIP_PORT");
}
SIP_InvRetrans::SIP_InvRetrans(KX::Window* opener)
    : SIPRangeEditor(opener, "PSettings | SIP\nInvite retrans", 1, 6, "Incorrect value\nshould be:", " %ld..%ld",
          readField<sip_config_RA>(&sip, &sip_config::sip_invite_retrans),
          writeField<sip_config_WA>(&sip, &sip_config::sip_invite_retrans))
{
}
SIP_NonInvRetrans::SIP_NonInvRetrans(KX::Window* opener)
    : SIPRangeEditor(opener, "PSettings | SIP\nNon invite retr", 1, 10, "Incorrect value\nshould be:", " %ld..%ld",
          readField<sip_config_RA>(&sip, &sip_config::sip_non_invite_retrans),
          writeField<sip_config_WA>(&sip, &sip_config::sip_non_invite_retrans))
{
}
SIP_DTMF_Payload::SIP_DTMF_Payload(KX::Window* opener)
    : SIPRangeEditor(
          opener, "PSettings | SIP\nDTMF payload\n%s", 96, 127, "Incorrect value\nshould be:\n", "%ld..%ld",
          [] {
              sip_config_RA guard;
              return static_cast<long>(sip().dtmf_payload());
          },
          [](long value) {
              sip_config_WA guard;
              sip().set_dtmf_payload(static_cast<uint16_t>(value));
          },
          "%u")
{
}

SIP_Protocol::SIP_Protocol(KX::Window* opener)
    : MenuTag(true)
    , UIWindow(opener->getScreen(), 0, 0, 16, 3)
    , opener_(opener)
{
    printf(0, 0, "%s", KX::i18n("PSettings | SIP\nProtocol").c_str());
    drawRow();
}

void SIP_Protocol::drawRow()
{
    printf(0, 2, KX::i18n("%sUDP").c_str(), KX::kMarkArrow);
    refresh(false);
}

bool SIP_Protocol::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KX::KeyEvent*>(event);
    if (key == nullptr)
        return false;
    switch (key->key()) {
    case 13:
        markHandled(true);
        close();
        break;
    case 27:
        close();
        break;
    case kMenuKey:
        KX::leaveToOpener(this, opener_);
        break;
    case 258:
    case 259:
    case 275:
    case 276:
        drawRow();
        break;
    default:
        break;
    }
    return true;
}

void SIP_Protocol::onDestroy() { Window::onDestroy(); }

SIP_ValidateMessage::SIP_ValidateMessage(KX::Window* opener)
    : NoYesScreen(opener, {"Validate request\nURI in SIP msgs?", "%sNo     Yes     ", " No    %sYes     "},
          sipFlag(&sip_config::validate_sip_msg), setSipFlag(&sip_config::validate_sip_msg))
{
}
SIP_DNS_SRV_Lookup::SIP_DNS_SRV_Lookup(KX::Window* opener)
    : NoYesScreen(opener, {"Use DNS SRV?", "%sNo       Yes       ", " No      %sYes       "},
          sipFlag(&sip_config::use_dns_srv), setSipFlag(&sip_config::use_dns_srv))
{
}
SIP_RegisterWBackup::SIP_RegisterWBackup(KX::Window* opener)
    : NoYesScreen(opener, {"Backup proxy\nRegistration", "%sNo     Yes     ", " No    %sYes     "},
          sipFlag(&sip_config::register_w_backup_proxy), setSipFlag(&sip_config::register_w_backup_proxy))
{
}

SIP_Proxy::SIP_Proxy(KX::Window* opener)
    : TextEditor(opener, "Outbound proxy\nAddress", sipText(&sip_config::proxy_addr))
{
    setRule("SIP_CONFIG", "PROXY_ADDR");
}
SIP_BackupProxy::SIP_BackupProxy(KX::Window* opener)
    : TextEditor(opener, "Backup proxy\nAddress", sipText(&sip_config::backup_proxy_addr))
{
    setRule("SIP_CONFIG", "BACKUP_PROXY_ADDR");
}
SIP_Registrar::SIP_Registrar(KX::Window* opener)
    : TextEditor(opener, "Registrar\nAddress", sipText(&sip_config::registrar_addr))
{
    setRule("SIP_CONFIG", "REGISTRAR_ADDR");
}

SIP_ProxyPassword::SIP_ProxyPassword(KX::Window* opener)
    : TextEditor(opener, "Outbound proxy\nPassword", sipText(&sip_config::auth_password))
{
    field_opts_off(field_, O_PUBLIC);
    setRule("SIP_CONFIG", "AUTH_PASSWORD");
}

void SIP_ProxyPassword::paint()
{
    if (isReadOnly()) {
        // The password never enters a field that cannot store it.
        setTitle(KX::i18n(title_text_).c_str());
        printf(0, 2, "%s", KX::kMarkArrow);
        LongTextParameter::paint();
    } else {
        TextEditor::paint();
    }
    showInputMode();
}

void SIP_ProxyPassword::showInputMode()
{
    LongTextParameter::showInputMode();
    if (isReadOnly()) {
        print(1, 2, kMask);
    } else {
        drawMask(1, 2);
    }
    refresh(false);
    if (form_ != nullptr)
        pos_form_cursor(form_);
}

void SIP_ProxyPassword::onDestroy()
{
    if (isHandled() && !isReadOnly())
        value_.write(enteredText(-1));
    forgetFieldText(-1);
    FormWindow::onDestroy();
}

SIP_proxy_Port::SIP_proxy_Port(KX::Window* opener)
    : PortEditor(opener, "Outbound proxy\nPort", sipNumber(&sip_config::proxy_port))
{
    setRule("SIP_CONFIG", "PROXY_PORT");
}
SIP_backup_proxy_Port::SIP_backup_proxy_Port(KX::Window* opener)
    : PortEditor(opener, "Backup proxy\nPort", sipNumber(&sip_config::backup_proxy_port))
{
    setRule("SIP_CONFIG", "BACKUP_PROXY_PORT");
}
SIP_Registrar_Port::SIP_Registrar_Port(KX::Window* opener)
    : PortEditor(opener, "Registrar\nPort", sipNumber(&sip_config::registrar_port))
{
    setRule("SIP_CONFIG", "REGISTRAR_PORT");
}

StunAddress::StunAddress(KX::Window* opener)
    : AddressEditor(opener, "Stun server\nAddress\n%s",
          {[] {
               net_config_RA guard;
               return net().stun_server;
           },
              [](const KX::String& value) {
                  net_config_WA guard;
                  if (!(value == net().stun_server)) {
                      std::lock_guard<std::mutex> lock(noticeLock());
                      if (stunNotice())
                          stunNotice()(value);
                  }
                  net().stun_server = value;
              }},
          true)
{
    setRule("NET_CONFIG", "STUN_SERVER");
}
StunSrvPort::StunSrvPort(KX::Window* opener)
    : PortEditor(opener, "Stun server\nPort\n%s",
          number<net_config, net_config_RA, net_config_WA>(&net, &net_config::stun_server_port), true)
{
    setRule("NET_CONFIG", "STUN_SERVER_PORT");
}
SyslogAddress::SyslogAddress(KX::Window* opener)
    : AddressEditor(opener, "Syslog server\nAddress\n%s", netText(&net_config::syslog_srv_ip), true)
{
    setRule("NET_CONFIG", "SYSLOG_SRV_IP");
}
SyslogSrvPort::SyslogSrvPort(KX::Window* opener)
    : PortEditor(opener, "Syslog server\nPort\n%s",
          number<net_config, net_config_RA, net_config_WA>(&net, &net_config::syslog_srv_port), true)
{
    setRule("NET_CONFIG", "SYSLOG_SRV_PORT");
}
