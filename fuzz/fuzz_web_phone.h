// What the web fuzz targets share: the configuration with a store that keeps nothing and the
// administrator password "secret" (the inputs log in with it), and the web interface's timer.
#pragma once

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "fuzz_storage.h"
#include "runtime/timer.h"
#include "web/user_mode.h"

namespace fuzz {

inline void start_web_phone()
{
    static NoStorage storage;
    KXConfigManager::instance()->SetStorage(&storage);
    {
        general_info_WA g;
        KXConfigManager::instance()->general_info().password = "secret";
    }
    static KX::QELTimer timer;
    setWebTimer(&timer);
}

}  // namespace fuzz
