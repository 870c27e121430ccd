// The table of window makers the main menu's commands open, filled by the libraries that own the windows.
#pragma once

#include <functional>
#include <string>

namespace KX {

class Window;

// Makes (and pushes, or runs) what a menu command opens; `parent` is the main menu. Answers the window made,
// or null when the command ran at once without leaving a window.
using MenuCommandMaker = std::function<Window*(Window* parent)>;

// Registers the maker of a command key (exact, case-sensitive); a later registration of the key replaces it.
void setMenuCommandMaker(const std::string& key, MenuCommandMaker maker);
// Removes the key's maker (a library going away).
void clearMenuCommandMaker(const std::string& key);
// The key's maker, or an empty function when none is registered (the empty key never has one).
MenuCommandMaker findMenuCommandMaker(const std::string& key);

}  // namespace KX
