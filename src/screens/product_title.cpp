// The product title, the maker line, and the system screens' port.
#include "screens/product_title.h"

#include "config/kx_config_manager.h"
#include "runtime/kx_locale.h"
#include "screens/system_screens_port.h"

namespace KX {

namespace {
// Builds the start-up texts and holds the port they read the model from. g_port is never null,
// since SetSystemScreensPort() turns null into the built-in port; a caller's port is not owned and
// must outlive its use.
SystemScreensPort g_default_port;
SystemScreensPort* g_port = &g_default_port;
}  // namespace

void SetSystemScreensPort(SystemScreensPort* port) { g_port = port != nullptr ? port : &g_default_port; }
SystemScreensPort* GetSystemScreensPort() { return g_port; }

void SystemScreensPort::menuEnter() { KXConfigManager::instance()->MenuEnter(); }
bool SystemScreensPort::menuExit() { return KXConfigManager::instance()->MenuExit(); }

String getProductTitle()
{
    switch (g_port->model()) {
    case 3:
        return i18n("Qel Wren Phone");
    case 5:
        return i18n("Qel Lark Phone");
    default:
        return i18n("Qel Phone");
    }
}

String getMakerLine()
{
    // Passing the mark through %s keeps it apart from the year: "\x80" written straight before
    // 2026 would read as one longer escape.
    const char mark[2] = {static_cast<char>(0x80), '\0'};
    return String::format(i18n("%s2026 Qel\nCommunications").c_str(), mark);
}

}  // namespace KX
