// The simulated board's cpuinfo: the model the board presents, chosen by a setting on a PC.
#pragma once

namespace sim {

// The model the simulated board presents: the environment setting "KX7_BOARD_MODEL", else "QelWren".
const char* board_model_setting();
// Writes the board's "/proc/cpuinfo" under the board root with the assembly number or machine name of
// the model (a board name such as "QelLark" or "QelKitep"), unless the file exists: an existing board
// keeps its model. Either way the file ends with the version lines of set_board_versions. False for an
// unknown model or a file that cannot be written.
bool add_board_cpuinfo(const char* model);
// The versions the board's cpuinfo names, as the running program gives them: its software version
// and the day it was built ("14dec2026"), which the simulated board takes as its making.
void set_board_versions(const char* software, const char* manufactured);

}  // namespace sim
