// The VLAN settings page and its form, and the board port through which they reach the switch.
#pragma once

#include "board/ip_switch.h"
#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// What the VLAN and communications pages need of the board: its model, VLAN support, Ethernet and
// switch ports, the link state of a switch port, and the switch programming from the stored VLAN
// settings. The application installs the board's own (webInstallHardwareBoard).
class WebVlanBoard {
public:
    virtual ~WebVlanBoard() { }
    virtual bool supports_vlan() = 0;
    virtual int eth_ports() = 0;
    virtual int switch_ports() = 0;
    virtual void update_config() = 0;
    // The board's model index (3: the one-port-pair QelWren templates); 3 when unknown.
    virtual int model() { return 3; }
    // Link, speed and duplex of an external port (0 LAN, 1 PC); false when it can't be read.
    virtual bool portStatus(int /*port*/, PortStatus& /*status*/) { return false; }
};
// Null: the configuration's board facts, no switch ports, no link and no switch to program.
void webInstallVlanBoard(WebVlanBoard* board);
WebVlanBoard* webVlanBoard();

// The VLAN mode, class of service, and per row its id and per port its membership letter.
class VLANTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

void pagePSettings_VLAN(HTTP* http);
void formPSettings_VLAN(HTTP* http);
