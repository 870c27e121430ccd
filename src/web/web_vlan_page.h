// The VLAN settings page and its form, and the board port through which they reach the switch.
#pragma once

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// What the VLAN page needs of the board: its VLAN support, Ethernet and switch ports, and the switch
// programming from the stored VLAN settings. The application installs the board's own.
class WebVlanBoard {
public:
    virtual ~WebVlanBoard() {}
    virtual bool supports_vlan() = 0;
    virtual int eth_ports() = 0;
    virtual int switch_ports() = 0;
    virtual void update_config() = 0;
};
// Null: the configuration's board facts, no switch ports and no switch to program.
void webInstallVlanBoard(WebVlanBoard* board);

// The VLAN mode, class of service, and per row its id and per port its membership letter.
class VLANTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

void pagePSettings_VLAN(HTTP* http);
void formPSettings_VLAN(HTTP* http);
