// The terminal key map: keypad key numbers to the curses key codes the UI receives.
#pragma once

#include <map>

namespace KX {

// One row of the fixed key table: the curses key code posted for a keypad key number (0 ends it).
struct KeyMapEntry {
    int code;
    int key;
};

// The fixed table, ended by a row whose key number is 0.
extern const KeyMapEntry keyMapTable[];

// Lookup over the table, built on first use (used by one thread only).
class KeyMap {
public:
    // The row of a keypad key number, or null when it has none.
    const KeyMapEntry* Find(int key);

private:
    bool built_ = false;
    std::map<int, const KeyMapEntry*> map_;
};

}  // namespace KX
