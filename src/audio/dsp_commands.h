// Debug terminal commands of the DSP: re-initialise, raw command bytes, close the channel, tuning parameters.
#pragma once

#include "runtime/debug_command.h"

// "dsp_reinit", "dsp_cmd", "dsp_close", "dsp_set_param", "dsp_get_param", ended by a row of zeros.
extern const KX::Debug_Command dsp_commands[];
