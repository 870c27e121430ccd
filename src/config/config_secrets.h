// Keys whose values are secrets, and configuration text as it may be shown.
#pragma once

#include <cstddef>

#include "hxl/kx_string.h"

// True for the keys holding a password (PASSWORD, AUTH_PASSWORD; any letter case); key is the
// length bytes of the name.
bool config_secret_key(const char* key, size_t length);
// The text with the value of every secret key line replaced by "********".
KX::String config_text_masked(const char* text, size_t length);
