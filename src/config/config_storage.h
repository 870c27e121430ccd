// Where the stores' texts are kept: the storage seam, the flash form and the file form.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hxl/kx_string.h"
#include "runtime/log.h"

// The medium of the two stores (0 main configuration, 1 number lists).
class ConfigStorage {
public:
    virtual ~ConfigStorage() = default;
    // Places at most capacity bytes of the store's content in the buffer; the number of bytes
    // placed, 0 when nothing could be loaded.
    virtual uint32_t Load(int store, char* buffer, uint32_t capacity) = 0;
    // Replaces the store's content by length bytes; false when that failed, in which case the
    // previous content is still what a load returns.
    virtual bool Save(int store, const char* buffer, uint32_t length) = 0;
};

// The failure of each store's saves last logged since its last good save: the saver tries a failed save
// again until it succeeds, and a run of the same failure is logged once.
class SaveFaultLog {
public:
    KX_LOG_FORMAT(3, 4) void Failed(int store, const char* fmt, ...);
    void Succeeded(int store);

private:
    std::mutex mutex_;
    std::string last_[2];
};

// One flash partition opened by name (the board's MtdPartition). Every failure throws
// HXL_Exception with a text.
class ConfigPartition {
public:
    virtual ~ConfigPartition() = default;
    virtual uint32_t size() const = 0;
    virtual uint32_t erase_size() const = 0;
    // Erases the erase blocks from offset (a block boundary) up to offset + length.
    virtual void Erase(uint32_t offset, uint32_t length) = 0;
    virtual void Read(uint32_t offset, void* buffer, uint32_t length) = 0;
    virtual void Write(uint32_t offset, const void* buffer, uint32_t length) = 0;
};

// Opens flash partitions by name; the board installs it.
class ConfigFlashPort {
public:
    virtual ~ConfigFlashPort() = default;
    virtual std::unique_ptr<ConfigPartition> Open(const char* name, bool writable) = 0;
};

namespace config_ports {
void install(ConfigFlashPort* port);
// Without a flash port every partition is missing: throws "Cannot find MTD device '%s'".
std::unique_ptr<ConfigPartition> open_partition(const char* name, bool writable);
}  // namespace config_ports

// The name the store files are made from: the board name and the instance suffix. Until the
// program sets it, the board name.
void set_config_base_name(const char* name);
KX::String config_base_name();

// The stores in the flash partitions "cfg_1" and "cfg_2". A partition large enough holds two
// slots of whole erase blocks; a save goes to the slot that does not hold the newest copy and is
// committed by a record (sequence, length, CRC-32 over the text, the sequence and the length)
// written after the text has been read back, so the previous copy stays valid until the new one is.
// The slot's record block is erased first, so a save cut short leaves a slot without a commit, which
// is logged as an interrupted save. Each slot is read on its own: a damaged or unreadable slot leaves the other one in
// use, and every slot refused so is logged. A partition without any commit is read in the plain layout: the text from
// offset 0 up to its NUL.
class FlashConfigStorage : public ConfigStorage {
public:
    enum { RECORD_SIZE = 16 };

    static const char* partition_name(int store) { return store == 0 ? "cfg_1" : "cfg_2"; }

    uint32_t Load(int store, char* buffer, uint32_t capacity) override;
    bool Save(int store, const char* buffer, uint32_t length) override;
    // Erases both partitions; a failure is logged and the other partition still erased.
    void Clean();

private:
    SaveFaultLog faults_;
};

// The stores in the files base name + ".cfg" and + ".cf2", mode 0600. A save writes a
// temporary file, syncs it and renames it over the store, so a store file is always whole.
class FileConfigStorage : public ConfigStorage {
public:
    static KX::String file_name(int store);

    uint32_t Load(int store, char* buffer, uint32_t capacity) override;
    bool Save(int store, const char* buffer, uint32_t length) override;

private:
    SaveFaultLog faults_;
};

// CRC-32 (IEEE 802.3) of length bytes, continuing from crc (0 to start).
uint32_t config_crc32(uint32_t crc, const void* data, uint32_t length);
