// The table of window makers by menu command key, safe to fill from any thread.
#include "ui/menu_commands.h"

#include <map>
#include <mutex>

namespace KX {

namespace {

std::mutex& tableMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, MenuCommandMaker>& table()
{
    static auto* t = new std::map<std::string, MenuCommandMaker>();  // outlives static destructors
    return *t;
}

}  // namespace

void setMenuCommandMaker(const std::string& key, MenuCommandMaker maker)
{
    if (key.empty())
        return;
    std::lock_guard<std::mutex> lock(tableMutex());
    if (maker)
        table()[key] = std::move(maker);
    else
        table().erase(key);
}

void clearMenuCommandMaker(const std::string& key)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    table().erase(key);
}

MenuCommandMaker findMenuCommandMaker(const std::string& key)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(key);
    return it == table().end() ? MenuCommandMaker() : it->second;
}

}  // namespace KX
