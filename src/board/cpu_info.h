// The processor and board description of the board's cpuinfo, and a record of demonstration values.
#pragma once

#include "hxl/hxl_string.h"

// Clock rates of the board.
struct CpuClocks {
    HXL_String vco, cpu, plb, opb, ebc, pci;
};

// The boot loader's version record.
struct BootInfo {
    HXL_String version, build, date, build_host;
};

// Fields filled from the "key : value" lines of "/proc/cpuinfo" (keys compared exactly); a missing
// file leaves them empty.
class CpuInfo {
public:
    CpuInfo();
    void set(const char* key, const char* value);
    void set_board(const char* value) { set("board", value); }
    void set_serial_number(const char* value) { set("serial number", value); }

    HXL_String cpu, revision, bogomips, vendor, machine, board, serial_number, hw_revision, manufactured, assembly,
        cpld;
    CpuClocks clocks;
    BootInfo boot;
};

// The record with fixed demonstration values, for a machine without such a board.
class DemoCpuInfo : public CpuInfo {
public:
    DemoCpuInfo();
};
