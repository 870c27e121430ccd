// The main menu's administrator entries: the window makers of "pwd", "ipcom", "sipcom", "vlan", "pset_audio".
#pragma once

namespace KX {

// Enters the administrator screens in the menu command table, and binds the STUN notice and the switch
// programming to the running services.
void registerAdminCommands();

}  // namespace KX
