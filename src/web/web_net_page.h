// The network settings page and its form.
#pragma once

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// The IP network settings, read at each variable under the section's read guard; "msg" tells once
// why the last submission kept a value.
class NetTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// Two-option selectors: "0" From DHCP, "1" Fixed address.
HXL_String useDhcpSelect(bool useDhcp);
HXL_String useDhcpDnsSelect(bool fromDhcp, bool disabled);
HXL_String tftpFixedSelect(bool fixed, bool disabled);

void pagePSettings_Net(HTTP* http);
void formPSettings_Net(HTTP* http);
// Forgets the page's pending message (tests: a restart of the phone).
void resetNetPageState();
