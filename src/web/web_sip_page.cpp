// The SIP settings page: proxies, registrar, lifetimes, ports, DTMF payload type, retransmissions.
#include "web/web_sip_page.h"

#include <cstdlib>
#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_fields.h"

namespace {

// The refusals of the last save.
FormMessage pendingMessage;

HXL_String textInput(const char* name, const HXL_String& value, int size, const char* extra = "")
{
    return textInputHtml(name, value, false, int(webFieldLength(name)), size, false, extra);
}

HXL_String numberInput(const char* name, int value) { return textInput(name, intToString(value), 5); }

const char* const kDtmfList[] = {"96", "97", "98", "99", "100", "101", "102", "103", "104", "105", "106", "107", "108",
    "109", "110", "111", "112", "113", "114", "115", "116", "117", "118", "119", "120", "121", "122", "123", "124",
    "125", "126", "127", nullptr};
const char* const kTransportList[] = {"UDP", nullptr};

}  // namespace

HXL_String SipConfigTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "PSettings_SIP");
    if (!value.empty())
        return value;
    sip_config_RA guard;
    const ::sip_config& s = KXConfigManager::instance()->sip_config();
    if (name == "proxy_addr")
        return textInput("proxy_addr", s.proxy_addr, 32, "onBlur='proxy_addr_changed(0);'");
    if (name == "proxy_port")
        return numberInput("proxy_port", s.proxy_port);
    if (name == "register_w_proxy")
        return yesNoSelect("register_w_proxy", s.register_w_proxy);
    if (name == "auth_password")
        return textInputHtml("auth_password", secretInputValue(s.auth_password), false,
            int(webFieldLength("auth_password")), 15, true, "");
    if (name == "use_dns_srv")
        return yesNoSelect("use_dns_srv", s.use_dns_srv);
    if (name == "registration_expires")
        return numberInput("registration_expires", s.registration_expires);
    if (name == "subscription_expires")
        return numberInput("subscription_expires", s.subscription_expires);
    if (name == "backup_proxy_addr")
        return textInput("backup_proxy_addr", s.backup_proxy_addr, 32, "onBlur='proxy_addr_changed(1);'");
    if (name == "backup_proxy_port")
        return numberInput("backup_proxy_port", s.backup_proxy_port);
    if (name == "register_w_backup_proxy")
        return yesNoSelect("register_w_backup_proxy", s.register_w_backup_proxy);
    if (name == "backup_reg_expires")
        return numberInput("backup_reg_expires", s.backup_reg_expires);
    if (name == "registrar_addr")
        return textInput("registrar_addr", s.registrar_addr, 32);
    if (name == "registrar_port")
        return numberInput("registrar_port", s.registrar_port);
    if (name == "phone_sip_port")
        return numberInput("phone_sip_port", s.phone_sip_port);
    if (name == "rtp_start_port")
        return numberInput("rtp_start_port", s.rtp_start_port);
    if (name == "dtmf_payload") {
        HXL_String current;
        current.format("%u", static_cast<unsigned>(s.dtmf_payload()));
        return selectByValueHtml("dtmf_payload", kDtmfList, current, false, "");
    }
    if (name == "transport_protocol")
        return selectByIndexHtml("transport_protocol", kTransportList, 0, false, "");
    if (name == "sip_invite_retrans")
        return numberInput("sip_invite_retrans", s.sip_invite_retrans);
    if (name == "sip_non_invite_retrans")
        return numberInput("sip_non_invite_retrans", s.sip_non_invite_retrans);
    if (name == "validate_sip_msg")
        return yesNoSelect("validate_sip_msg", s.validate_sip_msg);
    if (name == "msg")
        return pendingMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pagePSettings_SIP(HTTP* http)
{
    SipConfigTemplateData data;
    renderPage(http, "PSettings_SIP", &data);
    pageMemories().pSettings = 3;
}

void formPSettings_SIP(HTTP* http)
{
    traceFormQuery("formPSettings_SIP", http);
    if (formSaves(http)) {
        auto yes = [http](const char* field) { return http->getVar(field, "") == "Yes"; };
        sip_config_WA guard;
        ::sip_config& s = KXConfigManager::instance()->sip_config();
        PostedSettings posted(http, "SIP_CONFIG", pendingMessage);
        posted.text("proxy_addr", "PROXY_ADDR", s.proxy_addr);
        posted.number("proxy_port", "PROXY_PORT", 5060, s.proxy_port);
        s.register_w_proxy = yes("register_w_proxy");
        posted.number("registration_expires", "REGISTRATION_EXPIRES", 3600, s.registration_expires);
        posted.number("subscription_expires", "SUBSCRIPTION_EXPIRES", 3600, s.subscription_expires);
        posted.secret("auth_password", "AUTH_PASSWORD", s.auth_password);
        s.use_dns_srv = yes("use_dns_srv");
        posted.text("backup_proxy_addr", "BACKUP_PROXY_ADDR", s.backup_proxy_addr);
        posted.number("backup_proxy_port", "BACKUP_PROXY_PORT", 5060, s.backup_proxy_port);
        s.register_w_backup_proxy = !s.backup_proxy_addr.empty() && yes("register_w_backup_proxy");
        posted.number("backup_reg_expires", "BACKUP_REG_EXPIRES", 3600, s.backup_reg_expires);
        posted.text("registrar_addr", "REGISTRAR_ADDR", s.registrar_addr);
        posted.number("registrar_port", "REGISTRAR_PORT", 5060, s.registrar_port);
        posted.number("phone_sip_port", "PHONE_SIP_PORT", 5060, s.phone_sip_port);
        posted.number("rtp_start_port", "RTP_START_PORT", 33000, s.rtp_start_port);
        uint16_t dtmf = s.dtmf_payload();
        if (posted.number("dtmf_payload", "DTMF_PAYLOAD", dtmf, dtmf))
            s.set_dtmf_payload(dtmf);
        posted.number("sip_invite_retrans", "SIP_INVITE_RETRANS", 6, s.sip_invite_retrans);
        posted.number("sip_non_invite_retrans", "SIP_NON_INVITE_RETRANS", 10, s.sip_non_invite_retrans);
        s.validate_sip_msg = yes("validate_sip_msg");
    }
    redirectNext(http);
}
