// Board detection: the cpuinfo scan and the detection table.
#include "board/hardware_info.h"

#include <cstdio>
#include <cstring>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "sim/sim_board.h"

namespace {

struct Assembly_Row {
    const char* assembly;
    int family;
    int model;
    int ports;
};

const Assembly_Row assembly_rows[] = {
    {"01440", 1, 3, 2},
    {"01446", 1, 4, 2},
    {"01447", 1, 5, 1},
    {"01448", 1, 6, 1},
    {"01449", 1, 7, 1},
    {"Gull", 4, 0, 0},
};

// The machine-named boards: model, machine text, display name, name (row model - 8).
struct Machine_Row {
    int model;
    const char* machine;
    const char* display;
    const char* name;
};

const Machine_Row machine_rows[] = {
    {8, "QelKiteN", "Qel KiteN", "QelKiteN"},
    {9, "QelKiteB", "Qel KiteB", "QelKiteB"},
    {10, "QelKiteL", "Qel KiteL", "QelKiteL"},
    {11, "QelKite+", "Qel Kite+", "QelKitep"},
    {12, "QelHawkN", "Qel HawkN", "QelHawkN"},
    {13, "QelHawkB", "Qel HawkB", "QelHawkB"},
    {14, "QelHawkL", "Qel HawkL", "QelHawkL"},
};

const char* const family1_names[] = {"xxx", "xxx", "xxx", "QelWren", "QelWrenL", "QelLark", "QelFinch", "QelRobin"};

const Machine_Row* machine_row(int model)
{
    const int index = model - 8;
    return index >= 0 && index < 7 ? &machine_rows[index] : nullptr;
}

}  // namespace

HardwareInfo::HardwareInfo()
    : family_(0)
    , model_(0)
    , eth_ports_(0)
{
    FILE* f = dev_fopen("/proc/cpuinfo", "r");
    if (!f)
        throw HXL_Exception("Cannot open /proc/cpuinfo \n");
    char machine[24] = "";
    char line[180];
    while (fgets(line, sizeof line, f)) {
        char word[24];
        if (sscanf(line, "assembly : %23s", word) == 1) {
            assembly_ = word;
        } else if (sscanf(line, "machine : %23s", word) == 1) {
            strcpy(machine, word);
            if (strcmp(word, "Gull") == 0) {
                assembly_ = "Gull";
                break;
            }
        }
    }
    fclose(f);
    bool found = false;
    for (const Assembly_Row& r : assembly_rows) {
        if (assembly_ == r.assembly) {
            family_ = r.family;
            model_ = r.model;
            eth_ports_ = r.ports;
            found = true;
            break;
        }
    }
    for (size_t i = 0; !found && i < sizeof machine_rows / sizeof machine_rows[0]; ++i) {
        if (strcmp(machine, machine_rows[i].machine) == 0) {
            family_ = 3;
            model_ = machine_rows[i].model;
            eth_ports_ = 4;
            found = true;
        }
    }
    HXL_Singleton<HwdDebugGroup>::instance()->print_if_enabled(
        HXL_DL_WARNING, "Hardware detected: %s\n", name().c_str());
}

KX::String HardwareInfo::name() const
{
    if (family_ == 1 && model_ >= 0 && model_ < 8)
        return family1_names[model_];
    if (family_ == 3 && machine_row(model_))
        return machine_row(model_)->name;
    if (family_ == 4)
        return "Gull";
    return "unknown";
}

KX::String HardwareInfo::display_name() const
{
    if (family_ == 3 && machine_row(model_))
        return machine_row(model_)->display;
    return name();
}

const char* HardwareInfoBoardPort::name()
{
    if (name_.empty())
        name_ = HXL_Singleton<HardwareInfo>::instance()->name();
    return name_.c_str();
}

bool HardwareInfoBoardPort::supports_vlan() { return HXL_Singleton<HardwareInfo>::instance()->supports_vlan(); }

int HardwareInfoBoardPort::eth_ports() { return HXL_Singleton<HardwareInfo>::instance()->eth_ports(); }
