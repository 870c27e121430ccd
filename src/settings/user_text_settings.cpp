// The device ID, voice mail number and domain name editors.
#include "settings/user_text_settings.h"

#include <form.h>

#include "config/party_record.h"
#include "config/section_guards.h"
#include "runtime/kx_locale.h"

namespace KX {

UserTextSetting::UserTextSetting(Window* opener, const char* label, bool textMode)
    : Parameter(opener, true, 1, 2)
    , label_(label)
    , textMode_(textMode)
{
}

void UserTextSetting::CreateForm()
{
    field_opts_off(field_, O_STATIC);
    set_max_field(field_, 64);
    set_field_buffer(field_, 0, read().c_str());
    Parameter::CreateForm();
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
        write(String::trim(getFieldText(0).c_str(), nullptr));
    Parameter::onDestroy();
}

DeviceNumber::DeviceNumber(Window* opener)
    : UserTextSetting(opener, "Device ID", false)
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
    : UserTextSetting(opener, "Voice mail", true)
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
    : UserTextSetting(opener, "Domain name", true)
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
