// The main menu's commands of the user settings, information and self-test screens.
#pragma once

namespace KX {

// Enters every settings window under its command key in the menu command table.
void registerSettingsCommands();

}  // namespace KX
