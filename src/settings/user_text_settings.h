// The user's protected text settings: device ID, voice mail number and domain name (read-only
// editors while the administrator is not logged in).
#pragma once

#include "admin/parameter.h"

namespace KX {

// One protected text value as long as its setting's rule lets it be, scrolling in 15 columns; Enter
// stores it trimmed (the stored one as it was while the field's text is unchanged).
class UserTextSetting : public Parameter {
public:
    // section and key: the setting whose rule gives the field's length.
    UserTextSetting(Window* opener, const char* label, bool textMode, const char* section, const char* key);
    void CreateForm() override;
    void paint() override;
    void onDestroy() override;

protected:
    virtual String read() = 0;
    virtual void write(const String& value) = 0;

private:
    const char* label_;
    bool textMode_;
    const char* section_;
    const char* key_;
};

// sip_config DEVICE_ID.
class DeviceNumber : public UserTextSetting {
public:
    explicit DeviceNumber(Window* opener);

protected:
    String read() override;
    void write(const String& value) override;
};

// The number of address-book entry 0 (with its digits-only form).
class VoiceMailNumber : public UserTextSetting {
public:
    explicit VoiceMailNumber(Window* opener);

protected:
    String read() override;
    void write(const String& value) override;
};

// net_config DOMAIN.
class DomainName : public UserTextSetting {
public:
    explicit DomainName(Window* opener);

protected:
    String read() override;
    void write(const String& value) override;
};

}  // namespace KX
