// CPU and board information: the cpuinfo reader and the demonstration record.
#include "board/cpu_info.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "board/build_info.h"
#include "sim/sim_board.h"
#include "hxl/hxl_time_zone.h"

namespace {

// Drops trailing characters that are not graphic.
void trim_end(char* s)
{
    size_t n = strlen(s);
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ')
        s[--n] = '\0';
}

}  // namespace

CpuInfo::CpuInfo()
{
    FILE* f = dev_fopen("/proc/cpuinfo", "r");
    if (!f)
        return;
    char line[255];
    while (fgets(line, sizeof line, f)) {
        char* colon = strchr(line, ':');
        if (!colon)
            continue;
        *colon = '\0';
        trim_end(line);
        // The value starts after the colon and the blank behind it.
        char* value = colon[1] ? colon + 2 : colon + 1;
        trim_end(value);
        set(line, value);
    }
    fclose(f);
}

void CpuInfo::set(const char* key, const char* value)
{
    struct Slot {
        const char* key;
        HXL_String CpuInfo::*field;
    };
    static const Slot slots[] = {
        {"cpu", &CpuInfo::cpu},
        {"revision", &CpuInfo::revision},
        {"bogomips", &CpuInfo::bogomips},
        {"vendor", &CpuInfo::vendor},
        {"machine", &CpuInfo::machine},
        {"board", &CpuInfo::board},
        {"serial number", &CpuInfo::serial_number},
        {"hw revision", &CpuInfo::hw_revision},
        {"manufactured", &CpuInfo::manufactured},
        {"assembly", &CpuInfo::assembly},
        {"CPLD", &CpuInfo::cpld},
    };
    for (const Slot& s : slots)
        if (strcmp(key, s.key) == 0) {
            this->*s.field = value;
            return;
        }
    HXL_String* const others[] = {&clocks.vco, &clocks.cpu, &clocks.plb, &clocks.opb, &clocks.ebc, &clocks.pci,
        &boot.version, &boot.build, &boot.date, &boot.build_host};
    const char* const keys[] = {"VCO clock", "CPU clock", "PLB clock", "OPB clock", "EBC clock", "PCI clock",
        "boot version", "boot build", "boot date", "boot build host"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
        if (strcmp(key, keys[i]) == 0) {
            *others[i] = value;
            return;
        }
}

DemoCpuInfo::DemoCpuInfo()
{
    cpu = "440GP Rev. C";
    revision = "4.129 (pvr 4012 0481)";
    bogomips = "595.96";
    clocks.vco = "800 MHz";
    clocks.cpu = "400 MHz";
    clocks.plb = "133 MHz";
    clocks.opb = "66 MHz";
    clocks.ebc = "66 MHz";
    clocks.pci = "33 MHz";
    vendor = "Korvan Technologies";
    machine = "TalonSpruce";
    board = "";
    serial_number = "1003H";
    hw_revision = "DEMO";
    static const char* const months[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = time(nullptr);
    tm local;
    hxl_localtime(now, &local);
    manufactured.format("%02d%s%d", local.tm_mday, months[local.tm_mon], local.tm_year + 1900);
    assembly = "01200";
    cpld = "1";
    boot.version = "1.0.0";
    boot.build = "0";
    // The demonstration boot loader was built with this program.
    const char* date = get_build_date();
    const char* space = strchr(date, ' ');
    HXL_String day(date, space ? HXL_UINT32(space - date) : HXL_UINT32(strlen(date)), 0);
    boot.date.format("%s %s", day.c_str(), space ? space + 1 : "");
    boot.build_host = "demo-host";
}
