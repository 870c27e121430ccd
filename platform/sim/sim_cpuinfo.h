// The simulated board's cpuinfo: the model the board presents, chosen by a setting on a PC.
#pragma once

namespace sim {

// The model the simulated board presents: the environment setting "KX7_BOARD_MODEL", else "QelWren".
const char* board_model_setting();
// Writes the board's "/proc/cpuinfo" under the board root with the assembly number or machine name of
// the model (a board name such as "QelLark" or "QelKitep"), unless the file exists. False for an
// unknown model or a file that cannot be written.
bool add_board_cpuinfo(const char* model);

}  // namespace sim
