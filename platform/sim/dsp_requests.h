// Request codes and transfer records of the DSP driver's command and voice channels, for driver and simulator.
#pragma once

#include <cstdint>

namespace dsp_req {

// Requests of the driver's group 'O'.
constexpr unsigned long READ = 0x20004f03;  // read from the DSP (transfer record)
constexpr unsigned long WRITE_CMD = 0x20004f04;  // write a command block (transfer record)
constexpr unsigned long WRITE_VOICE = 0x20004f05;  // write a voice packet (transfer record)
constexpr unsigned long RESET = 0x20004f06;  // reset the DSP (no argument)
constexpr unsigned long RESTART = 0x20004f07;  // restart the DSP (no argument)
constexpr unsigned long DOWNLOAD = 0x20004f11;  // download a firmware image (firmware record)

// The record of a data request: the two buffers travel as pointers (pointer-sized on this host), the
// lengths and the flag as 32-bit fields. The driver replaces read_length with the bytes delivered.
struct Transfer {
    const void* write_buffer;
    void* read_buffer;
    uint32_t write_length;
    uint32_t read_length;
    uint32_t read_flag;
};

// The record of a firmware download: the image and its length in bytes.
struct Firmware {
    const void* image;
    uint32_t length;
};

}  // namespace dsp_req
