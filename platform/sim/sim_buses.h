// Simulated I2C buses with register-file chips, the EPB bus driver, and a physical-memory device.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// ---- I2C: "/dev/i2c-<bus>" answers I2C_SLAVE, reads, writes and I2C_RDWR. A chip holds 256 byte
// registers and a register pointer: a write sets the pointer from its first byte and stores the rest
// from there on; a read returns bytes from the pointer on. An address without a chip does not answer.
bool add_i2c_bus(int bus);
void add_i2c_chip(int bus, int address);
void set_i2c_register(int bus, int address, int reg, uint8_t value);
uint8_t i2c_register(int bus, int address, int reg);

// ---- EPB: "/dev/epb" describes banks 0..7 and performs 8/16/32-bit accesses on a word memory.
bool add_epb_device();
void set_epb_bank(unsigned bank, bool valid, uint32_t base, uint32_t word2, uint32_t word3, bool writable);
void set_epb_word(uint32_t address, uint32_t value);
uint32_t epb_word(uint32_t address);
// The operands of the last write request: address, first and second.
std::string epb_last_write();

// ---- A physical-memory device: a file of size bytes under the board root that maps like memory.
bool add_memory_device(const char* path, uint32_t size);

// Clears buses, chips, banks and memory words.
void reset_buses();

}  // namespace sim
