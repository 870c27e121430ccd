// The network settings page: address mode, addresses, DNS, SNTP, TFTP, DSCP, STUN and syslog servers.
#include "web/web_net_page.h"

#include <string>

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_fields.h"

namespace {

// The refusals of the last save.
FormMessage pendingMessage;

HXL_String dhcpSelect(const char* name, bool fromDhcp, bool disabled, const char* extra)
{
    HtmlSelect select(name, disabled, extra);
    select.addOption("0", "From DHCP", fromDhcp);
    select.addOption("1", "Fixed address", !fromDhcp);
    return select.close();
}

HXL_String input(const char* name, const HXL_String& value, bool disabled = false, int size = 0)
{
    return textInputHtml(name, value, disabled, int(webFieldLength(name)), size, false, "");
}

}  // namespace

void resetNetPageState() { pendingMessage.clear(); }

HXL_String useDhcpSelect(bool useDhcp)
{
    return dhcpSelect("use_dhcp", useDhcp, false, "onChange='useDHCP_changed();'");
}

HXL_String useDhcpDnsSelect(bool fromDhcp, bool disabled)
{
    return dhcpSelect("use_dhcp_dns", fromDhcp, disabled, "onChange='useDHCP_DNS_changed();'");
}

HXL_String tftpFixedSelect(bool fixed, bool disabled)
{
    return dhcpSelect("tftp_addr_fixed", !fixed, disabled, "onChange='tftp_fixed_changed();'");
}

HXL_String NetTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "PSettings_Net0");
    if (!value.empty())
        return value;
    net_config_RA guard;
    const ::net_config& n = KXConfigManager::instance()->net_config();
    const bool dhcp = n.use_DHCP();
    if (name == "use_dhcp")
        return useDhcpSelect(dhcp);
    if (name == "ip_addr")
        return input("ip_addr", n.ip_addr, dhcp);
    if (name == "subnet_mask")
        return input("subnet_mask", n.subnet_mask, dhcp);
    if (name == "default_gateway")
        return input("default_gateway", n.default_gateway, dhcp);
    if (name == "use_dhcp_dns")
        return useDhcpDnsSelect(false, true);
    if (name == "primary_dns")
        return input("primary_dns", n.primary_dns);
    if (name == "secondary_dns")
        return input("secondary_dns", n.secondary_dns);
    if (name == "sntp_server_addr")
        return input("sntp_server_addr", n.sntp_server_addr, false, 32);
    if (name == "tftp_addr_fixed")
        return tftpFixedSelect(n.tftp_addr_fixed(), !dhcp);
    if (name == "tftp_server_addr")
        return input("tftp_server_addr", n.tftp_server_addr, !n.tftp_addr_fixed(), 32);
    if (name == "DSCP_setting")
        return input("DSCP_setting", intToString(n.dscp_setting), false, 5);
    if (name == "stun_srv_ip")
        return input("stun_srv_ip", n.stun_server, false, 32);
    if (name == "stun_srv_port")
        return input("stun_srv_port", intToString(n.stun_server_port), false, 5);
    if (name == "syslog_addr")
        return input("syslog_addr", n.syslog_srv_ip, false, 15);
    if (name == "syslog_port")
        return input("syslog_port", intToString(n.syslog_srv_port == 0 ? 514 : n.syslog_srv_port), false, 5);
    if (name == "msg")
        return pendingMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pagePSettings_Net(HTTP* http)
{
    NetTemplateData data;
    renderPage(http, "PSettings_Net", &data);
    pageMemories().pSettings = 0;
}

void formPSettings_Net(HTTP* http)
{
    traceFormQuery("formPSettings_Net", http);
    if (formSaves(http)) {
        net_config_WA guard;
        ::net_config& n = KXConfigManager::instance()->net_config();
        const KX::String tftpBefore = n.tftp_server_addr;
        PostedSettings posted(http, "NET_CONFIG", pendingMessage);
        n.set_use_DHCP(http->getVar("use_dhcp", "") == "0");
        if (!n.use_DHCP()) {
            posted.text("ip_addr", "IP_ADDR", n.ip_addr);
            posted.text("subnet_mask", "SUBNET_MASK", n.subnet_mask);
            posted.text("default_gateway", "DEFAULT_GATEWAY", n.default_gateway);
        }
        posted.text("primary_dns", "PRIMARY_DNS", n.primary_dns);
        posted.text("secondary_dns", "SECONDARY_DNS", n.secondary_dns);
        n.set_tftp_addr_fixed(!n.use_DHCP() || http->getVar("tftp_addr_fixed", "") == "1");
        if (n.tftp_addr_fixed()) {
            posted.text("tftp_server_addr", "TFTP_SERVER_ADDR", n.tftp_server_addr);
            if (n.tftp_server_addr != tftpBefore)
                config_ports::set_tftp_server_changed(true);
        }
        posted.text("sntp_server_addr", "SNTP_SERVER_ADDR", n.sntp_server_addr);
        posted.number("DSCP_setting", "DSCP_SETTING", 0, n.dscp_setting);
        posted.text("stun_srv_ip", "STUN_SERVER", n.stun_server);
        posted.number("stun_srv_port", "STUN_SERVER_PORT", 3478, n.stun_server_port);
        posted.text("syslog_addr", "SYSLOG_SRV_IP", n.syslog_srv_ip);
        posted.number("syslog_port", "SYSLOG_SRV_PORT", 514, n.syslog_srv_port);
    }
    redirectNext(http);
}
