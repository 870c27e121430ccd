// The simulated firmware update device "/dev/fwu": takes a package in order and commits it on fsync.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Package as the simulated device reads it: "Q9RT", the payload's length (32-bit little-endian), the
// payload, and the payload's CRC-32 (IEEE, little-endian). A commit of a good package replaces the
// board's firmware image file with the payload; any other commit fails with EIO and keeps the image.
constexpr const char* FIRMWARE_IMAGE = "firmware.img";

// Creates the node "/dev/fwu" under the board root and serves it; clears the state.
bool add_firmware_device();
// A well-formed package of the payload.
std::vector<uint8_t> firmware_package(const std::string& payload);
uint32_t crc32(const uint8_t* data, size_t length);

// Faults: opens fail (ENOENT: the node is missing until add_firmware_device runs again); the next
// write or fsync fails (EIO).
enum FwuFault { FWU_OPEN, FWU_WRITE, FWU_FSYNC };
void fwu_fail_next(FwuFault fault);

// What the device saw: bytes written since the last open, commits asked, descriptors still open.
std::vector<uint8_t> fwu_received();
int fwu_commits();
int fwu_open_count();
// The board's firmware image file's content ("" when there is none).
std::string firmware_image();

}  // namespace sim
