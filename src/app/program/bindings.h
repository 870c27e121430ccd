// The program's bindings of the subsystems above the application: terminals, debug shell and its
// commands' ports, and the web pages' sources and board.
#pragma once

#include <cstdio>

class TTerminal;

namespace program {

// Gives the subsystems above the application object their roles: the web server, the unit-test link, and
// those of the functions below (terminals, audio hardware, screens, settings, diagnostics).
void install_upper_ports();
// Takes back, once the phone is down, the web pages' bindings and their logout timer.
void remove_upper_ports();
// The phone's debug terminal over the two streams: the debug commands and the remote terminal's ("sh",
// "tail") in its shell, which runs commands on the PC ("system"), since its input is the console or a
// remote client past the password. The caller owns it.
TTerminal* make_debug_terminal(FILE* in, FILE* out);

// Installs the application's terminal role (UI terminal, debug terminal over the remote terminal's
// pseudo-terminal, its socket and shell, the debug commands' ports; the start of the system screens:
// their port, the menu commands of the screens library, and the default handling's system, menu and
// resolution windows, before the idle screen) and enters the administrator screens in the menu.
void install_terminal_ports();
// Gives the audio manager the board's codec and microphone operations.
void install_audio_hardware_port();
// Makes the LED and backlight managers, which listen to the UI's events from its first one on.
void install_screen_managers();
// Gives the web pages the phone's sources and the board over the switch driver (the web thread
// calls it before it serves); remove_web_bindings takes both back.
void install_web_bindings();
// Gives the phone screens the hook controller, the sessions, the audio manager and the session manager.
void install_screen_ports();
void remove_web_bindings();
// Gives the user settings screens the phone, call control and the diagnostics' test routines, and
// enters their windows in the main menu's command table.
void install_settings_bindings();
// Gives the board drivers the unit-test link and the call block, and the audio packet pump the audio log
// (listening where KX7_ALOG_ADDRESS says, loopback by default) and the unit-test tone.
void install_diag_bindings();

}  // namespace program
