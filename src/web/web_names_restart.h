// The names-and-numbers page and the restart and factory-defaults pages with their forms.
#pragma once

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// Device ID, domain, voice-mail number and the redial button's mode, read at each variable.
class NNTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The restart confirmation page: the page frame only.
class RestartPhoneData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The factory-defaults confirmation page: the page frame only.
class FactoryDefaultsTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The redial mode list: "0" Normal mode, "1" Dial extension.
HXL_String redialModeSelect(bool normal);

void pagePSettings_Names(HTTP* http);
void formPSettings_Names(HTTP* http);
void pageUSettings_Restart(HTTP* http);
void formUSettings_Restart(HTTP* http);
void pageUSettings_FD(HTTP* http);
void formUSettings_FD(HTTP* http);
