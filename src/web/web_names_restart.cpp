// The names-and-numbers page over three configuration sections, and the restart and factory-defaults pages.
#include "web/web_names_restart.h"

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_debug_group.h"
#include "web/web_pages.h"
#include "web/web_fields.h"

namespace {

KXConfigManager* config() { return KXConfigManager::instance(); }

// The refusals of the last save of the names-and-numbers form.
FormMessage namesMessage;

// "reboot" is exactly "Yes": the browser goes to the restart page, else on as the form says.
void confirmOrNext(HTTP* http, void (*beforeRestart)())
{
    if (http->getVar("reboot", "") == "Yes") {
        if (beforeRestart)
            beforeRestart();
        redirectToReboot(http);
    } else {
        redirectNext(http);
    }
}

}  // namespace

HXL_String redialModeSelect(bool normal)
{
    HtmlSelect select("normal_mode", false, "onChange='redial_mode_changed();'");
    select.addOption("0", "Normal mode", normal);
    select.addOption("1", "Dial extension", !normal);
    return select.close();
}

HXL_String NNTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "PSettings_Names");
    if (!value.empty())
        return value;
    sip_config_RA sip;
    const ::sip_config& s = config()->sip_config();
    if (name == "device_id")
        return textInputHtml("device_id", s.device_id, false, int(webFieldLength("device_id")), 32, false, "");
    if (name == "domain") {
        net_config_RA net;
        return textInputHtml(
            "domain", config()->net_config().domain, false, int(webFieldLength("domain")), 32, false, "");
    }
    if (name == "voice_mail") {
        address_book_RA book;
        return textInputHtml("voice_mail", config()->address_book().entries[0].number(), false,
            int(webFieldLength("voice_mail")), 32, false, "");
    }
    if (name == "normal_mode")
        return redialModeSelect(s.redial_btn_normal);
    if (name == "redial_ext")
        return textInputHtml(
            "redial_ext", s.redial_special_ext, s.redial_btn_normal, int(webFieldLength("redial_ext")), 32, false, "");
    if (name == "msg")
        return namesMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pagePSettings_Names(HTTP* http)
{
    NNTemplateData data;
    renderPage(http, "PSettings_Names", &data);
    pageMemories().pSettings = 4;
}

void formPSettings_Names(HTTP* http)
{
    traceFormQuery("formPSettings_Names", http);
    if (formSaves(http)) {
        sip_config_WA sip;
        net_config_WA net;
        address_book_WA book;
        ::sip_config& s = config()->sip_config();
        PostedSettings sipPosted(http, "SIP_CONFIG", namesMessage);
        sipPosted.text("device_id", "DEVICE_ID", s.device_id);
        s.redial_btn_normal = http->getVar("normal_mode", "") == "0";
        sipPosted.text("redial_ext", "REDIAL_SPECIAL_EXT", s.redial_special_ext);
        PostedSettings netPosted(http, "NET_CONFIG", namesMessage);
        netPosted.text("domain", "DOMAIN", config()->net_config().domain);
        PostedSettings bookPosted(http, "ADDRESS_BOOK", namesMessage);
        KX::String voiceMail = config()->address_book().entries[0].number();
        if (bookPosted.text("voice_mail", "NUMBER00", voiceMail))
            config()->address_book().entries[0].set_number(voiceMail);
    }
    redirectNext(http);
}

HXL_String RestartPhoneData::getVar(const HXL_String& name) { return pageVarOrUnknown(name, "USettings_Restart"); }

HXL_String FactoryDefaultsTemplateData::getVar(const HXL_String& name)
{
    return pageVarOrUnknown(name, "USettings_FD");
}

void pageUSettings_Restart(HTTP* http)
{
    RestartPhoneData data;
    renderPage(http, "USettings_Restart", &data);
    pageMemories().userSettings = 4;
}

void pageUSettings_FD(HTTP* http)
{
    FactoryDefaultsTemplateData data;
    renderPage(http, "USettings_FD", &data);
    pageMemories().userSettings = 5;
}

void formUSettings_Restart(HTTP* http)
{
    if (webs().enabled(3))
        webs().print(3, "formUSettings_Restart: QUERY =%s\n", maskSecrets(http->getQuery()).c_str());
    confirmOrNext(http, nullptr);
}

void formUSettings_FD(HTTP* http)
{
    traceFormQuery("formUSettings_FD", http);
    confirmOrNext(http, config_ports::reset_to_defaults);
}
