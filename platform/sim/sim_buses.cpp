// The simulated I2C chips, EPB driver and memory device.
#include "sim/sim_buses.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "sim/sim_board.h"
#include "sim/sim_device.h"

namespace {

// Keeps simulated I2C chips and EPB banks and words in one Bus_State, reached from two sides. The
// functions in namespace sim set and inspect it, while drivers reach it through device objects
// registered under their board paths. bus_mutex guards the state, and transfer relies on its
// caller holding it. Adding a bus, the EPB device or a memory device also creates a real file
// under the board root; the memory device is nothing more than that file.
struct Chip {
    uint8_t regs[256] = {};
    uint8_t pointer = 0;
};

// words[1] to words[4] hold the base, two plain words and the writable flag. words[0] stays unused
// here, since the bank request fills that place from valid.
struct Bank {
    bool valid = false;
    uint32_t words[5] = {};
};

struct Bus_State {
    std::map<int, std::map<int, Chip>> chips;  // bus -> address -> chip
    std::map<int, std::map<int, int>> bound;  // bus -> descriptor -> address
    Bank banks[8];
    std::map<uint32_t, uint32_t> epb;
    std::string last_write;
};

std::mutex bus_mutex;
Bus_State buses;

bool make_node(const char* path)
{
    const std::string p = sim::board_path(path);
    // Creates the parent folders one by one, starting at 1 to skip the leading slash of an
    // absolute path. mkdir results are ignored because a folder may already exist; the open below
    // shows whether the path is usable.
    for (size_t at = 1; at < p.size(); ++at)
        if (p[at] == '/')
            mkdir(p.substr(0, at).c_str(), 0755);
    // There is no O_TRUNC, so a file left from an earlier run keeps its content.
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// A chip transfer: false (no answer) when no chip has the address.
bool transfer(int bus, int address, bool read, uint8_t* data, size_t size)
{
    auto b = buses.chips.find(bus);
    if (b == buses.chips.end())
        return false;
    auto c = b->second.find(address);
    if (c == b->second.end())
        return false;
    Chip& chip = c->second;
    if (read) {
        // The pointer is a uint8_t and wraps from 255 to 0, which keeps any length inside the 256
        // registers. Writing FE 01 02 03 stores 01 at FE, 02 at FF and 03 at 00, and leaves the
        // pointer at 1.
        for (size_t i = 0; i < size; ++i)
            data[i] = chip.regs[chip.pointer++];
    } else if (size > 0) {
        // A one-byte write sets just the pointer, ready for a read. An empty write changes nothing
        // but still succeeds if the chip exists.
        chip.pointer = data[0];
        for (size_t i = 1; i < size; ++i)
            chip.regs[chip.pointer++] = data[i];
    }
    return true;
}

// Holds nothing but its bus number. Chips and bindings live in Bus_State, so reset_buses can clear
// them while the registered object stays valid.
class I2C_Bus : public sim::Device {
public:
    explicit I2C_Bus(int bus)
        : bus_(bus)
    {
    }
    void closed(int fd) override
    {
        std::lock_guard<std::mutex> lock(bus_mutex);
        // Drops the binding, so that a reused descriptor number does not inherit the old chip
        // address.
        buses.bound[bus_].erase(fd);
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> lock(bus_mutex);
        if (request == I2C_SLAVE) {
            // The address is the argument value itself, not a pointer. Binding succeeds even
            // without a chip there; the first transfer then fails.
            const long address = reinterpret_cast<long>(arg);
            if (address < 0 || address > 0x7f) {
                errno = EINVAL;
                return -1;
            }
            buses.bound[bus_][fd] = int(address);
            return 0;
        }
        if (request == I2C_RDWR) {
            auto* data = static_cast<i2c_rdwr_ioctl_data*>(arg);
            if (!data || !data->msgs || data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
                errno = EINVAL;
                return -1;
            }
            // Messages run in order under one lock, so a register read can be a one-byte write
            // followed by a read. When one gets no answer, the effects of those before it remain.
            for (unsigned i = 0; i < data->nmsgs; ++i) {
                const i2c_msg& m = data->msgs[i];
                if (!transfer(bus_, m.addr, m.flags & I2C_M_RD, m.buf, m.len)) {
                    errno = EREMOTEIO;
                    return -1;
                }
            }
            return int(data->nmsgs);
        }
        errno = ENOTTY;
        return -1;
    }
    // Casting const away is harmless here: with read false, transfer only takes bytes from the
    // buffer.
    ssize_t write(int fd, const void* data, size_t size) override { return move(fd, false, (void*)data, size); }
    ssize_t read(int fd, void* data, size_t size) override { return move(fd, true, data, size); }

private:
    ssize_t move(int fd, bool read, void* data, size_t size)
    {
        std::lock_guard<std::mutex> lock(bus_mutex);
        auto it = buses.bound[bus_].find(fd);
        // A descriptor that was never bound fails just like an address without a chip.
        if (it == buses.bound[bus_].end() || !transfer(bus_, it->second, read, static_cast<uint8_t*>(data), size)) {
            errno = EREMOTEIO;
            return -1;
        }
        return ssize_t(size);
    }
    int bus_;
};

uint32_t word_at(const void* arg, int i)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(arg) + 4 * i, 4);
    return v;
}

class EPB_Device : public sim::Device {
public:
    int ioctl(int, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> lock(bus_mutex);
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        const unsigned number = request & 0xff;
        // The caller's buffer serves both ways: its first word names the bank, and five words, 20
        // bytes, come back over it.
        if (request == 0xc014eb01) {
            const uint32_t bank = word_at(arg, 0);
            if (bank >= 8) {
                errno = EINVAL;
                return -1;
            }
            uint32_t words[5];
            memcpy(words, buses.banks[bank].words, sizeof words);
            words[0] = buses.banks[bank].valid ? 1 : 0;
            memcpy(arg, words, sizeof words);
            return 0;
        }
        if (request >= 0x800ceb0a && request <= 0x800ceb0c) {
            const uint32_t address = word_at(arg, 0), first = word_at(arg, 1), second = word_at(arg, 2);
            // Narrow writes replace the low bits and keep the others: 0x55 sent with 0x800ceb0a
            // turns 0x11223344 into 0x11223355.
            const uint32_t mask = number == 10 ? 0xff : number == 11 ? 0xffff : 0xffffffffu;
            buses.epb[address] = (buses.epb[address] & ~mask) | (first & mask);
            char text[64];
            // The second operand goes into this record and nowhere else.
            snprintf(text, sizeof text, "%08x %08x %08x", address, first, second);
            buses.last_write = text;
            return 0;
        }
        if (request >= 0xc004eb0d && request <= 0xc004eb0f) {
            // An address that was never set reads as 0. The value replaces the address in the
            // caller's first word.
            const uint32_t value = buses.epb[word_at(arg, 0)];
            memcpy(arg, &value, 4);
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

EPB_Device epb_device;
std::map<int, std::unique_ptr<I2C_Bus>> bus_devices;

}  // namespace

namespace sim {

bool add_i2c_bus(int bus)
{
    char path[32];
    snprintf(path, sizeof path, "/dev/i2c-%d", bus);
    {
        std::lock_guard<std::mutex> lock(bus_mutex);
        // Adding a bus again registers the same object, so pointers handed out earlier stay valid.
        std::unique_ptr<I2C_Bus>& device = bus_devices[bus];
        if (!device)
            device = std::make_unique<I2C_Bus>(bus);  // lives as long as the program, as the registry needs
        register_device(path, device.get());
    }
    return make_node(path);
}

void add_i2c_chip(int bus, int address)
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    // Indexing alone creates a zeroed chip, or leaves an existing one as it is.
    buses.chips[bus][address];
}

void set_i2c_register(int bus, int address, int reg, uint8_t value)
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    // Creates the chip if needed, so the address answers from then on. Register numbers wrap:
    // 0x1FF means 0xFF.
    buses.chips[bus][address].regs[reg & 255] = value;
}

uint8_t i2c_register(int bus, int address, int reg)
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    return buses.chips[bus][address].regs[reg & 255];
}

bool add_epb_device()
{
    register_device("/dev/epb", &epb_device);
    return make_node("/dev/epb");
}

void set_epb_bank(unsigned bank, bool valid, uint32_t base, uint32_t word2, uint32_t word3, bool writable)
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    // The number wraps, so 9 sets bank 1, whereas the driver's request refuses 9.
    Bank& b = buses.banks[bank & 7];
    b.valid = valid;
    b.words[1] = base;
    b.words[2] = word2;
    b.words[3] = word3;
    b.words[4] = writable ? 1 : 0;
}

void set_epb_word(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    buses.epb[address] = value;
}

uint32_t epb_word(uint32_t address)
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    return buses.epb[address];
}

std::string epb_last_write()
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    return buses.last_write;
}

bool add_memory_device(const char* path, uint32_t size)
{
    if (!make_node(path))
        return false;
    // Growing the file adds zero bytes; shrinking it cuts the end off.
    return truncate(board_path(path).c_str(), off_t(size)) == 0;
}

void reset_buses()
{
    std::lock_guard<std::mutex> lock(bus_mutex);
    // Devices and their files stay registered, but open descriptors lose their chip address and
    // need I2C_SLAVE again.
    buses = Bus_State();
}

}  // namespace sim
