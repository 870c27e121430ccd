// Loading, saving and erasing the stores in flash partitions and in files.
#include "config/config_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_private_files.h"

namespace {

std::atomic<ConfigFlashPort*> flash_port {nullptr};

std::mutex base_name_mutex;
std::string base_name;
bool base_name_set = false;

KXConfigManager* log() { return KXConfigManager::instance(); }

// ---- CRC-32 ----

struct crc_table {
    uint32_t entry[256];
    crc_table()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};

// ---- the slots of a flash partition ----

// A commit record starts with one of two marks. The current one's CRC covers the slot's text and then
// the record's sequence and length, so that a damaged sequence is refused like a damaged text; the
// first one's CRC covers the text alone (copies saved before the change are still read).
const unsigned char record_magic[4] = {'K', 'X', 'C', '2'};
const unsigned char record_magic_text_only[4] = {'K', 'X', 'C', '1'};

// Slots of a partition: two halves of whole erase blocks when each can hold a full text and its
// record, else one slot over the whole partition.
struct slot_layout {
    uint32_t count;
    uint32_t size;
    uint32_t start(int slot) const { return static_cast<uint32_t>(slot) * size; }
    uint32_t record_offset(int slot) const { return start(slot) + size - FlashConfigStorage::RECORD_SIZE; }
};

slot_layout layout_of(const ConfigPartition& p)
{
    const uint32_t block = p.erase_size() ? p.erase_size() : p.size();
    const uint32_t half = block ? p.size() / 2 / block * block : 0;
    if (half >= static_cast<uint32_t>(KXConfigManager::TEXT_BUFFER_SIZE) + FlashConfigStorage::RECORD_SIZE)
        return {2, half};
    return {1, p.size()};
}

struct commit_record {
    uint32_t sequence = 0;
    uint32_t length = 0;
    uint32_t crc = 0;
};

void put_u32(unsigned char* out, uint32_t v)
{
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

uint32_t get_u32(const unsigned char* in)
{
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
}

void encode(const commit_record& r, unsigned char out[FlashConfigStorage::RECORD_SIZE])
{
    memcpy(out, record_magic, 4);
    put_u32(out + 4, r.sequence);
    put_u32(out + 8, r.length);
    put_u32(out + 12, r.crc);
}

// CRC of length bytes of the partition from offset, read in small pieces.
uint32_t partition_crc(ConfigPartition& p, uint32_t offset, uint32_t length)
{
    unsigned char chunk[4096];
    uint32_t crc = 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < sizeof chunk ? length - done : sizeof chunk;
        p.Read(offset + done, chunk, n);
        crc = config_crc32(crc, chunk, n);
        done += n;
    }
    return crc;
}

// Whether the slot's first bytes were written: in a slot without a commit, the trace of a save.
bool slot_written(ConfigPartition& p, const slot_layout& l, int slot)
{
    unsigned char head[FlashConfigStorage::RECORD_SIZE];
    try {
        p.Read(l.start(slot), head, sizeof head);
    } catch (const HXL_Exception&) {
        return false;
    }
    for (unsigned char byte : head)
        if (byte != 0xFF)
            return true;
    return false;
}

// What a slot's record area holds. A slot whose record area is erased flash holds no commit (never
// written, or a save cut short before its commit); any other content is a commit, valid or refused.
struct slot_state {
    bool marked = false;  // the record area holds a commit record, is not erased flash, or can't be read
    bool valid = false;  // a well-formed record that fits the slot and matches its content
    commit_record record;
    bool sequence_known = false;  // the record's mark was read, so its sequence means something
    bool torn = false;  // a record cut short while it was written: a save was interrupted
    std::string refused;  // why a marked or unreadable slot is not valid
};

// The CRC a commit record must carry: over the text, and with the current mark over the record's
// sequence and length as well.
uint32_t commit_crc(uint32_t text_crc, const unsigned char raw[FlashConfigStorage::RECORD_SIZE], bool covers_record)
{
    return covers_record ? config_crc32(text_crc, raw + 4, 8) : text_crc;
}

// Whether a record that is not valid was cut short while a save wrote it: its first bytes those of a
// current record, the rest still erased flash. Once its length is whole, the part of the CRC that was
// written must be the one of the slot's text (a save writes the text before its record), so that a
// complete record that merely ends in bytes 0xFF is still taken for damage.
bool torn_record(ConfigPartition& p, const slot_layout& l, int slot, const unsigned char* raw)
{
    uint32_t written = FlashConfigStorage::RECORD_SIZE;
    while (written > 0 && raw[written - 1] == 0xFF)
        --written;
    if (written == 0 || written == FlashConfigStorage::RECORD_SIZE)
        return false;
    if (memcmp(raw, record_magic, written < 4 ? written : 4) != 0)
        return false;
    if (written <= 12)
        return true;  // the CRC was not reached: nothing left to check it against
    const uint32_t length = get_u32(raw + 8);
    if (length == 0 || length > l.size - FlashConfigStorage::RECORD_SIZE)
        return false;
    unsigned char crc[4];
    put_u32(crc, commit_crc(partition_crc(p, l.start(slot), length), raw, true));
    return memcmp(crc, raw + 12, written - 12) == 0;
}

// A slot read on its own: a read error makes it unreadable, the same as a damaged slot, and leaves
// the other slot to be read.
slot_state read_slot(ConfigPartition& p, const slot_layout& l, int slot)
{
    slot_state s;
    try {
        unsigned char raw[FlashConfigStorage::RECORD_SIZE];
        p.Read(l.record_offset(slot), raw, sizeof raw);
        const bool current = memcmp(raw, record_magic, 4) == 0;
        if (!current && memcmp(raw, record_magic_text_only, 4) != 0) {
            for (unsigned char byte : raw) {
                if (byte != 0xFF) {
                    s.marked = true;
                    s.refused = "its commit record is damaged";
                    break;
                }
            }
        } else {
            s.marked = true;
            s.sequence_known = true;
            s.record.sequence = get_u32(raw + 4);
            s.record.length = get_u32(raw + 8);
            s.record.crc = get_u32(raw + 12);
            if (s.record.length == 0 || s.record.length > l.size - FlashConfigStorage::RECORD_SIZE) {
                s.refused = "its commit record gives a length that does not fit";
            } else {
                s.valid = commit_crc(partition_crc(p, l.start(slot), s.record.length), raw, current) == s.record.crc;
                if (!s.valid)
                    s.refused = "its content does not match its commit record";
            }
        }
        if (s.marked && !s.valid && torn_record(p, l, slot, raw)) {
            // No commit was made. Beside another slot this is a save cut short; a single slot is
            // still refused, its old text being erased and the new one never committed.
            s = slot_state {};
            s.torn = true;
            if (l.count == 1) {
                s.marked = true;
                s.refused = "its commit record was cut short, a save was interrupted";
            }
        }
    } catch (const HXL_Exception& e) {
        // Whether a commit was made there is unknown: the partition is not taken for the plain layout.
        s.marked = true;
        s.valid = false;
        s.refused = std::string("unreadable: ") + e.what();
    }
    return s;
}

bool newer(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// The slot holding the newest valid copy, -1 when there is none; states[] gets every slot's state.
int newest_slot(ConfigPartition& p, const slot_layout& l, commit_record& newest, slot_state* states = nullptr)
{
    int found = -1;
    for (int slot = 0; slot < static_cast<int>(l.count); ++slot) {
        const slot_state s = read_slot(p, l, slot);
        if (states)
            states[slot] = s;
        if (s.valid && (found < 0 || newer(s.record.sequence, newest.sequence))) {
            found = slot;
            newest = s.record;
        }
    }
    return found;
}

// Logs, never silently, every slot that is not used although something was committed there, or that
// could not be read; and two valid slots whose sequences do not follow each other (a save always
// numbers its copy one above the other slot's), in which case the newer-looking one may be the older.
void log_slots_not_used(int store, const slot_state* states, int count, int used, const commit_record& r)
{
    for (int other = 0; other < count; ++other) {
        const slot_state& s = states[other];
        if (other == used || s.refused.empty())
            continue;
        std::string slot = std::string("slot ").append(std::to_string(other));
        if (s.sequence_known)
            slot.append(" (sequence ").append(std::to_string(s.record.sequence)).append(")");
        if (used >= 0)
            log()->Err("LoadConfig[%d]: %s refused, %s; slot %d (sequence %u) used", store, slot.c_str(),
                s.refused.c_str(), used, r.sequence);
        else
            log()->Err("LoadConfig[%d]: %s refused, %s", store, slot.c_str(), s.refused.c_str());
    }
    if (count == 2 && states[0].valid && states[1].valid) {
        const uint32_t a = states[0].record.sequence, b = states[1].record.sequence;
        if (a - b != 1 && b - a != 1)
            log()->Err("LoadConfig[%d]: the sequences of slot 0 (%u) and slot 1 (%u) do not follow each other; "
                       "slot %d used",
                store, a, b, used);
    }
}

// Logs a slot that holds written bytes but no commit: a save into it was cut short. Slot 0 beside a
// first commit (sequence 1) in slot 1 may hold a text of the plain layout instead, which a first
// save leaves in place; that is not logged unless its record was cut short.
void log_interrupted_save(
    ConfigPartition& p, const slot_layout& l, int store, const slot_state* states, int used, const commit_record& r)
{
    for (int slot = 0; slot < 2; ++slot) {
        if (states[slot].marked || !(states[slot].torn || slot_written(p, l, slot)))
            continue;
        if (slot == 0 && !states[slot].torn && (used < 0 || r.sequence == 1))
            continue;
        if (used >= 0)
            log()->Warn("LoadConfig[%d]: slot %d holds no commit record, a save was interrupted; slot %d (sequence "
                        "%u) used",
                store, slot, used, r.sequence);
        else
            log()->Warn("LoadConfig[%d]: slot %d holds no commit record, a save was interrupted", store, slot);
    }
}

// Compares length bytes of the partition from offset with data.
bool partition_holds(ConfigPartition& p, uint32_t offset, const void* data, uint32_t length)
{
    unsigned char chunk[4096];
    const unsigned char* expected = static_cast<const unsigned char*>(data);
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < sizeof chunk ? length - done : sizeof chunk;
        p.Read(offset + done, chunk, n);
        if (memcmp(chunk, expected + done, n) != 0)
            return false;
        done += n;
    }
    return true;
}

// The plain layout: the text from offset 0 up to its NUL; without one, up to the erased (0xFF)
// bytes at the end. Bytes 0xFF inside the text are kept.
uint32_t plain_text_length(const char* buffer, uint32_t n)
{
    const void* nul = memchr(buffer, 0, n);
    if (nul)
        return static_cast<uint32_t>(static_cast<const char*>(nul) - buffer);
    while (n > 0 && static_cast<unsigned char>(buffer[n - 1]) == 0xFF)
        --n;
    return n;
}

}  // namespace

void SaveFaultLog::Failed(int store, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string& last = last_[store & 1];
        if (last == text)
            return;
        last = text;
    }
    log()->Err("%s", text);
}

void SaveFaultLog::Succeeded(int store)
{
    std::lock_guard<std::mutex> lock(mutex_);
    last_[store & 1].clear();
}

uint32_t config_crc32(uint32_t crc, const void* data, uint32_t length)
{
    static const crc_table table;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (uint32_t i = 0; i < length; ++i)
        crc = table.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace config_ports {

void install(ConfigFlashPort* port) { flash_port.store(port); }

std::unique_ptr<ConfigPartition> open_partition(const char* name, bool writable)
{
    if (ConfigFlashPort* f = flash_port.load())
        return f->Open(name, writable);
    throw HXL_Exception("Cannot find MTD device '%s'", name);
}

}  // namespace config_ports

void set_config_base_name(const char* name)
{
    std::lock_guard<std::mutex> lock(base_name_mutex);
    base_name = name ? name : "";
    base_name_set = true;
}

KX::String config_base_name()
{
    {
        std::lock_guard<std::mutex> lock(base_name_mutex);
        if (base_name_set)
            return KX::String(base_name.c_str());
    }
    return KX::String(config_ports::board_name());
}

uint32_t FlashConfigStorage::Load(int store, char* buffer, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    try {
        std::unique_ptr<ConfigPartition> p = config_ports::open_partition(partition_name(store), false);
        const slot_layout l = layout_of(*p);
        commit_record r;
        slot_state states[2];
        uint32_t length = 0;
        int slot = newest_slot(*p, l, r, states);
        // The newest copy's text is read again; should that fail now, the other valid copy serves.
        while (slot >= 0) {
            if (r.length > capacity) {
                states[slot].refused = std::string("it holds ")
                                           .append(std::to_string(r.length))
                                           .append(" bytes, more than ")
                                           .append(std::to_string(capacity));
            } else {
                try {
                    p->Read(l.start(slot), buffer, r.length);
                    length = static_cast<uint32_t>(strnlen(buffer, r.length));
                    break;
                } catch (const HXL_Exception& e) {
                    states[slot].refused = std::string("unreadable: ") + e.what();
                }
            }
            states[slot].valid = false;
            const int other = l.count == 2 && states[1 - slot].valid ? 1 - slot : -1;
            if (other >= 0)
                r = states[other].record;
            slot = other;
        }
        bool marked = false;
        for (int other = 0; other < static_cast<int>(l.count); ++other)
            marked = marked || states[other].marked;
        log_slots_not_used(store, states, static_cast<int>(l.count), slot, r);
        if (l.count == 2)
            log_interrupted_save(*p, l, store, states, slot, r);
        if (slot < 0 && marked) {
            // Damaged committed copies are not the original plain layout: read as such, their
            // text could pass for a store.
            throw HXL_Exception("no slot holds a valid commit record, store refused");
        }
        if (slot < 0) {
            const uint32_t n = p->size() < capacity ? p->size() : capacity;
            p->Read(0, buffer, n);
            length = plain_text_length(buffer, n);
        }
        if (length < capacity)
            buffer[length] = '\0';
        log()->Info("LoadConfig[%d]: %d bytes read", store, static_cast<int>(length));
        if (length == capacity)
            log()->Warn("LoadConfig[%d]: buffer is possibly incomplete", store);
        return length;
    } catch (const HXL_Exception& e) {
        log()->Err("LoadConfig[%d]: %s", store, e.what());
        buffer[0] = '\0';
        return 0;
    }
}

bool FlashConfigStorage::Save(int store, const char* buffer, uint32_t length)
{
    try {
        std::unique_ptr<ConfigPartition> p = config_ports::open_partition(partition_name(store), true);
        const slot_layout l = layout_of(*p);
        if (length == 0 || l.size < RECORD_SIZE || length > l.size - RECORD_SIZE)
            throw HXL_Exception("%u bytes do not fit the partition %s", length, partition_name(store));
        commit_record newest;
        const int current = newest_slot(*p, l, newest);
        // Never the slot of the newest copy; with no valid copy slot 1, so that a text stored in
        // the plain layout at offset 0 stays readable until the new one is committed.
        const int target = l.count == 1 ? 0 : (current == 1 ? 0 : 1);
        commit_record r;
        r.sequence = current >= 0 ? newest.sequence + 1 : 1;
        r.length = length;
        r.crc = 0;

        if (l.count == 2) {
            // The block of the slot's commit record is erased first: a save cut short from then on
            // leaves a slot without a commit, never one whose record no longer matches its text.
            const uint32_t block = p->erase_size() ? p->erase_size() : l.size;
            const uint32_t record_block = l.record_offset(target) / block * block;
            p->Erase(record_block, l.start(target) + l.size - record_block);
            if (record_block > l.start(target))
                p->Erase(l.start(target), record_block - l.start(target));
        } else {
            // One slot: its old record stays until the last block, so that a text cut short is
            // refused rather than read in the plain layout.
            p->Erase(l.start(target), l.size);
        }
        p->Write(l.start(target), buffer, length);
        if (!partition_holds(*p, l.start(target), buffer, length))
            throw HXL_Exception("%s: the written text reads back different", partition_name(store));
        unsigned char raw[RECORD_SIZE];
        encode(r, raw);
        r.crc = commit_crc(config_crc32(0, buffer, length), raw, true);
        encode(r, raw);
        p->Write(l.record_offset(target), raw, sizeof raw);
        if (!partition_holds(*p, l.record_offset(target), raw, sizeof raw))
            throw HXL_Exception("%s: the commit record reads back different", partition_name(store));
        log()->Info("SaveConfig[%d]: %d bytes written", store, static_cast<int>(length));
        faults_.Succeeded(store);
        return true;
    } catch (const HXL_Exception& e) {
        faults_.Failed(store, "SaveConfig[%d]: %s", store, e.what());
        return false;
    }
}

void FlashConfigStorage::Clean()
{
    for (int store = 0; store < 2; ++store) {
        try {
            std::unique_ptr<ConfigPartition> p = config_ports::open_partition(partition_name(store), true);
            p->Erase(0, p->size());
        } catch (const HXL_Exception& e) {
            log()->Err("CleanFlashCfg failed for %s: %s", partition_name(store), e.what());
        }
    }
}

KX::String FileConfigStorage::file_name(int store)
{
    KX::String name = config_base_name();
    name += store == 0 ? ".cfg" : ".cf2";
    return name;
}

uint32_t FileConfigStorage::Load(int store, char* buffer, uint32_t capacity)
{
    const KX::String name = file_name(store);
    if (capacity)
        buffer[0] = '\0';
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log()->Err("LoadConfig: can't open %s", name.c_str());
        return 0;
    }
    uint32_t count = 0;
    bool failed = false;
    bool oversize = false;
    for (;;) {
        if (count == capacity) {
            // One byte more than the buffer holds: the store would be read cut.
            char extra;
            const ssize_t n = read(fd, &extra, 1);
            oversize = n > 0;
            failed = n < 0 && errno != EINTR;
            break;
        }
        const ssize_t n = read(fd, buffer + count, capacity - count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (n == 0)
            break;
        count += static_cast<uint32_t>(n);
    }
    const int err = errno;
    close(fd);
    if (failed) {
        log()->Err("LoadConfig: reading %s failed: %s", name.c_str(), strerror(err));
        count = 0;
    } else if (oversize) {
        log()->Err("LoadConfig: %s is larger than %u bytes, not read", name.c_str(), capacity);
        count = 0;
    } else {
        log()->Info("LoadConfig: %d bytes read from %s", static_cast<int>(count), name.c_str());
    }
    if (count == 0 && capacity)
        buffer[0] = '\0';
    return count;
}

bool FileConfigStorage::Save(int store, const char* buffer, uint32_t length)
{
    const KX::String name = file_name(store);
    KX::String temp = name;
    temp += ".tmp";
    const char* step = "";
    const int err = hxl_replace_file(name.c_str(), temp.c_str(), buffer, length, &step);
    if (err == 0) {
        log()->Info("SaveConfig: %d bytes written to %s", static_cast<int>(length), name.c_str());
        faults_.Succeeded(store);
        return true;
    }
    // Every step but the rename works on the temporary file: the log names the file that failed.
    if (strcmp(step, "rename") == 0)
        faults_.Failed(store, "SaveConfig: rename of %s to %s failed: %s", temp.c_str(), name.c_str(), strerror(err));
    else if (strcmp(step, "open") == 0)
        faults_.Failed(store, "SaveConfig: can't open %s: %s", temp.c_str(), strerror(err));
    else
        faults_.Failed(store, "SaveConfig: %s of %s failed: %s", step, temp.c_str(), strerror(err));
    return false;
}
