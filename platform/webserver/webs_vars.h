// Decoding of URL-encoded request variables.
#pragma once

#include <map>
#include <string>

// "%XX" and "+" decoded; a NUL byte is kept as it came (a field's reader refuses it).
std::string websDecode(const std::string& text);
// name=value pairs separated by "&"; a name without "=" gets the empty value; later names win.
void websDecodeVars(const std::string& query, std::map<std::string, std::string>& vars);
