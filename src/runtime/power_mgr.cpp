// The process-wide power manager and its default.
#include "runtime/power_mgr.h"

#include <atomic>

#include "hxl/hxl_object_manager.h"

namespace KX {

namespace {
std::atomic<PowerMgr*> installed {nullptr};
}

PowerMgr* PowerMgr::instance()
{
    if (PowerMgr* p = installed.load())
        return p;
    return HXL_Singleton<DefPowerMgr>::instance();
}

void PowerMgr::install(PowerMgr* manager) { installed.store(manager); }

}  // namespace KX
