// The PBX's remote key press: the table of key names the PBX may send and the press itself.
#pragma once

#include <map>
#include <string>

#include "hxl/kx_string.h"

// Key name -> button code (BN_*), filled once; lookups are exact and case-sensitive. A lazily made
// process singleton (HXL_Singleton<ButtonNameTable>).
class ButtonNameTable {
public:
    ButtonNameTable();
    // The button code of the name, or -1 when the name is not in the table.
    int Find(const char* name) const;
    size_t Size() const { return table_.size(); }

private:
    std::map<std::string, int> table_;
};

// Presses the named key through the session controller as if on the keypad. An unknown name sets
// code "501" and text "Button not implemented in hardware" and gives false.
bool PressRemoteButton(const char* name, KX::String& code, KX::String& text);
