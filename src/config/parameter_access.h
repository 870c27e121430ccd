// Reading and changing a fixed set of settings by section and key name, and grouping changes into one save.
#pragma once

#include "hxl/kx_string.h"

// The value of the setting in its text form ("yes"/"no", a decimal number or the text), or "*N/A*" for a
// section or key that is not offered for reading. Names are compared without regard to case.
KX::String get_parameter(const char* section, const char* key);
// Stores the value ("@" stands for the empty text); false, with nothing changed, for an unknown section or
// key, for the value "*N/A*" and for a value the setting's rule refuses (its complaint then goes to
// refusal when one is given).
bool set_parameter(const char* section, const char* key, const char* value, KX::String* refusal = nullptr);
// Holds and releases the save of store 0 around a group of set_parameter calls.
void begin_set();
void end_set();

// Makes new ring, speaker and handset volumes take effect (the audio manager's ApplyVolumes); the audio
// subsystem installs it, null removes it.
void install_volume_applier(void (*apply)());
