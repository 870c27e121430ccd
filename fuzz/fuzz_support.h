// What the fuzz targets share: the support library started once, with its debug output silenced.
#pragma once

#include <cstdarg>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_object_manager.h"

namespace fuzz {

// A debug device that drops everything: traces of refused input would flood the fuzzer's output.
class Quiet_Device : public HXL_Debug_Device {
public:
    void lock(int) override {}
    void unlock() override {}
    void vprintf(const char*, va_list) override {}
    bool enabled() override { return false; }
    void enable(bool) override {}
    void shutdown() override {}
};

inline void start_support_library()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    HXL_Debug_Manager::set_device_factory([](const char*) -> HXL_Debug_Device* { return new Quiet_Device; });
    HXL_Object_Manager::start();
}

}  // namespace fuzz
