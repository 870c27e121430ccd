// The terminal key map: keypad key numbers to the curses key codes the UI receives.
#include "ui/key_map.h"

#include <ncurses.h>

namespace KX {

const KeyMapEntry keyMapTable[] = {
    {KEY_HOME, 38},
    {KEY_HOME, 37},  // hook on, hook off
    {'1', 22},
    {'2', 18},
    {'3', 13},
    {'4', 21},
    {'5', 17},  // digits
    {'6', 12},
    {'7', 20},
    {'8', 16},
    {'9', 11},
    {'0', 15},  //
    {'*', 19},
    {'#', 10},
    {KEY_IC, 24},
    {KEY_DOWN, 23},
    {KEY_UP, 14},
    {'=', 9},
    {'/', 8},
    {'&', 7},
    {'-', 6},
    {'+', 5},
    {KEY_F(15), 3},
    {KEY_F(17), 4},
    {KEY_F(5), 1},
    {KEY_F(6), 2},
    {0, 0},
};

const KeyMapEntry* KeyMap::Find(int key)
{
    if (!built_) {
        built_ = true;
        for (const KeyMapEntry* row = keyMapTable; row->key != 0; ++row)
            map_.emplace(row->key, row);
    }
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
}

}  // namespace KX
