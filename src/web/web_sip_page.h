// The SIP settings page and its form.
#pragma once

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// The SIP signalling settings, read at each variable under the section's read guard.
class SipConfigTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

void pagePSettings_SIP(HTTP* http);
void formPSettings_SIP(HTTP* http);
