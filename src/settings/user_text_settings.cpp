// The device ID, voice mail number and domain name editors.
#include "settings/user_text_settings.h"

#include "config/party_record.h"
#include "config/section_guards.h"
#include "runtime/kx_locale.h"

namespace KX {

UserTextSetting::UserTextSetting(Window* opener, const char* label, bool textMode, const char* section, const char* key)
    : Parameter(opener, true, 1, 2)
    , label_(label)
    , textMode_(textMode)
    , section_(section)
    , key_(key)
{
}

void UserTextSetting::CreateForm()
{
    holdSettingText(field_, section_, key_);
    Parameter::CreateForm();
    presetFieldText(read(), 0);
}

void UserTextSetting::paint()
{
    print(0, 0, i18n("PSettings").c_str());
    print(0, 1, i18n(label_).c_str());
    print(0, 2, "\x8a");
    Show();
    if (textMode_)
        setFuncState(true);
}

void UserTextSetting::onDestroy()
{
    if (isHandled())
        write(String::trim(enteredText(0).c_str(), nullptr));
    Parameter::onDestroy();
}

DeviceNumber::DeviceNumber(Window* opener)
    : UserTextSetting(opener, "Device ID", false, "SIP_CONFIG", "DEVICE_ID")
{
    Diag("DeviceNumber created");
}

String DeviceNumber::read()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().device_id;
}

void DeviceNumber::write(const String& value)
{
    sip_config_WA guard;
    KXConfigManager::instance()->sip_config().device_id = value;
}

VoiceMailNumber::VoiceMailNumber(Window* opener)
    : UserTextSetting(opener, "Voice mail", true, "ADDRESS_BOOK", "NUMBER00")
{
    Diag("VoiceMailNumber created");
}

String VoiceMailNumber::read()
{
    address_book_RA guard;
    PartyRecord entry;
    KXConfigManager::instance()->address_book().get_entry(entry, 0);
    return entry.number();
}

void VoiceMailNumber::write(const String& value)
{
    address_book_WA guard;
    KXConfigManager::instance()->address_book().entries[0].set_number(value);
}

DomainName::DomainName(Window* opener)
    : UserTextSetting(opener, "Domain name", true, "NET_CONFIG", "DOMAIN")
{
    Diag("DomainName created");
}

String DomainName::read()
{
    net_config_RA guard;
    return KXConfigManager::instance()->net_config().domain;
}

void DomainName::write(const String& value)
{
    net_config_WA guard;
    KXConfigManager::instance()->net_config().domain = value;
}

}  // namespace KX
