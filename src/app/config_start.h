// Bringing the configuration manager up at start-up.
#pragma once

// Names the store files after the board and the instance (a suffix "_<n>" above 0), chooses
// flash or files, gives the configuration the board's partitions "cfg_1" and "cfg_2" (added to
// the simulated board when it lacks them) and starts the manager.
void start_configuration(int instance, bool use_flash);
