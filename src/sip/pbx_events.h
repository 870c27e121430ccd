// Reading the PBX's event bodies (ini text) and the phone's answer texts to them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hxl/kx_string.h"
#include "sipkit/sipkit.h"

// The entries (key, value) of the first section of that name in the body, in order; the section
// name is matched without regard to ASCII case, the body ends at its first zero byte, and the
// entries fill at most 1023 bytes (key, "=", value and a terminator each).
using IniEntries = std::vector<std::pair<std::string, std::string>>;
IniEntries ReadIniSection(const char* body, const char* section);
// The value of the first entry of that key in that section; "" when there is none.
KX::String GetIniValue(const char* body, const char* section, const char* key);

// The phone's answer to capabilities=list (without a final line feed).
extern const char* const kCapabilitiesAnswer;

// The message of the call's received request (the overlap transaction's when it holds one).
SipMessage* ReceivedRequestOf(Sdf_st_callObject* call);
