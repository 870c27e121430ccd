// Start-up of the configuration: store names, medium and flash partitions, then the manager.
#include "app/config_start.h"

#include "board/mtd_config_flash.h"
#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "hxl/kx_string.h"
#include "sim/sim_board.h"
#include "sim/sim_flash.h"

namespace {

// Each configuration partition holds two copies of a full store text.
constexpr uint32_t partition_size = 0x40000;
constexpr uint32_t erase_block = 0x10000;

}  // namespace

void start_configuration(int instance, bool use_flash)
{
    KX::String base(config_ports::board_name());
    if (instance > 0)
        base += KX::String::format("_%d", instance);
    set_config_base_name(base.c_str());

    // The board has its flash whatever the medium: a factory reset erases it in any case.
    KXConfigManager* m = KXConfigManager::instance();
    static MtdConfigFlash flash;
    for (const char* name : {"cfg_1", "cfg_2"}) {
        if (!sim::ensure_flash_partition(name, partition_size, erase_block))
            m->Err("start_configuration: cannot set up the flash partition %s", name);
    }
    config_ports::install(&flash);
    // The identity texts (boot, hardware and software versions) come from the board's cpuinfo.
    m->SetCpuInfoPath(sim::board_path("/proc/cpuinfo").c_str());
    m->SetUseFlash(use_flash);
    // On a PC the phone's identity belongs to its data folder, whatever network card the host has.
    KX::String identity = base;
    identity += ".id";
    m->SetIdentityFile(identity.c_str());
    m->Start();
}
