// The configuration manager's questions to the board, the hardware and the locale, wired at start-up.
#pragma once

// Installs the answers of the board description, the hardware object (power-on reset, hardware
// address) and the locale before the configuration manager starts.
void install_config_neighbours();
// Removes them again once the configuration manager has stopped.
void remove_config_neighbours();
