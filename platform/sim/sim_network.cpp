// The simulated network driver: PHYs with self-clearing reset and link notices, and the switch's
// registers with its VLAN table, busy bit and packet counters.
#include "sim/sim_network.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "sim/board_requests.h"

namespace {

constexpr uint32_t VLAN_CMD = 0x20;
constexpr uint32_t VLAN_DATA = 0x28;
constexpr uint32_t CMD_BUSY = 0x80000000u;
constexpr uint32_t CMD_WRITE = 0x40000000u;
constexpr uint32_t CNT_ACCESS = 0x6e;
constexpr uint32_t CNT_ADDRESS = 0x6f;
constexpr uint32_t CNT_STATUS = 0x75;
constexpr uint16_t PHY_RESET = 0x8000;

struct Phy {
    uint16_t id = 0;
    uint16_t regs[32] = {};
    int reset_reads_left = 0;
    unsigned resets = 0;
    bool failing = false;
};

struct Network_State {
    std::map<std::string, Phy> phys;
    std::map<uint32_t, uint32_t> regs;
    std::map<uint32_t, unsigned> writes;
    uint32_t table[8] = {};
    int vlan_busy_reads = 0;
    int vlan_busy_left = 0;
    std::map<uint32_t, uint32_t> counters;
    int counter_busy_reads = 0;
    int counter_busy_left = 0;
    bool counter_armed = false;
    int phy_reset_reads = 2;
};

std::mutex net_mutex;
Network_State net;
int notice_fd = -1;

int make_notice_fd()
{
    if (notice_fd < 0)
        notice_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return notice_fd;
}

void notify_link()
{
    if (make_notice_fd() >= 0) {
        const uint64_t one = 1;
        (void)!::write(notice_fd, &one, sizeof one);
    }
}

// Busy count left after a read: -1 stays busy for ever.
bool take_busy(int& left)
{
    if (left < 0)
        return true;
    if (left == 0)
        return false;
    --left;
    return true;
}

uint32_t read_counter_status();

uint32_t read_switch(uint32_t reg)
{
    if (reg == VLAN_CMD) {
        const uint32_t v = net.regs[reg] & ~CMD_BUSY;
        return take_busy(net.vlan_busy_left) ? v | CMD_BUSY : v;
    }
    if (reg == CNT_STATUS)
        return read_counter_status();
    return net.regs[reg];
}

void write_switch(uint32_t reg, uint32_t value)
{
    ++net.writes[reg];
    net.regs[reg] = value;
    if (reg == VLAN_CMD && (value & CMD_BUSY)) {
        const uint32_t index = value & 7;
        if (value & CMD_WRITE)
            net.table[index] = net.regs[VLAN_DATA];
        else
            net.regs[VLAN_DATA] = net.table[index];
        net.vlan_busy_left = net.vlan_busy_reads;
    } else if (reg == CNT_ACCESS && value == 0x1c) {
        net.counter_armed = true;
    }
}

// The status register answers busy a set number of times per counter, then the value of the counter
// that register 0x6f names.
uint32_t read_counter_status()
{
    if (!net.counter_armed)
        return net.regs[CNT_STATUS];
    net.counter_armed = false;
    if (take_busy(net.counter_busy_left))
        return net.regs[CNT_STATUS] = 0;
    net.counter_busy_left = net.counter_busy_reads;
    const uint32_t v = net.counters[net.regs[CNT_ADDRESS]];
    net.regs[0x76] = (v >> 16) & 0xff;
    net.regs[0x77] = (v >> 8) & 0xff;
    net.regs[0x78] = v & 0xff;
    return net.regs[CNT_STATUS] = 0x40 | ((v >> 24) & 0x3f);
}

std::string ifreq_name(const uint8_t* req)
{
    char name[board_req::IFREQ_NAME_SIZE + 1] = {};
    memcpy(name, req + board_req::IFREQ_NAME, board_req::IFREQ_NAME_SIZE);
    return name;
}

int mii_request(unsigned long request, uint8_t* req, Phy& phy)
{
    if (phy.failing) {
        errno = EIO;
        return -1;
    }
    uint16_t reg;
    memcpy(&reg, req + board_req::MII_REG_NUM, 2);
    reg &= 31;
    if (request == board_req::MII_GET_PHY) {
        memcpy(req + board_req::MII_PHY_ID, &phy.id, 2);
    } else if (request == board_req::MII_READ_REG) {
        if (reg == 0 && (phy.regs[0] & PHY_RESET) && !take_busy(phy.reset_reads_left))
            phy.regs[0] &= uint16_t(~PHY_RESET);
        memcpy(req + board_req::MII_VAL_OUT, &phy.regs[reg], 2);
    } else {
        uint16_t value;
        memcpy(&value, req + board_req::MII_VAL_IN, 2);
        if (reg == 0 && (value & PHY_RESET)) {
            ++phy.resets;
            phy.reset_reads_left = net.phy_reset_reads;
        }
        phy.regs[reg] = value;
    }
    return 0;
}

int net_request(unsigned long request, uint8_t* req)
{
    const std::string name = ifreq_name(req);
    if (request == board_req::SW_READ_REG || request == board_req::SW_WRITE_REG) {
        if (name != board_req::SWITCH_INTERFACE) {
            errno = ENODEV;
            return -1;
        }
        uint32_t reg, value;
        memcpy(&reg, req + board_req::SW_REG, 4);
        if (request == board_req::SW_READ_REG) {
            value = read_switch(reg);
            memcpy(req + board_req::SW_VALUE, &value, 4);
        } else {
            memcpy(&value, req + board_req::SW_VALUE, 4);
            write_switch(reg, value);
        }
        return 0;
    }
    auto it = net.phys.find(name);
    if (it == net.phys.end()) {
        errno = ENODEV;
        return -1;
    }
    return mii_request(request, req, it->second);
}

}  // namespace

namespace sim {

void add_network_interface(const char* name, uint16_t phy_id)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net.phys[name].id = phy_id;
}

uint16_t mii_register(const char* name, int reg)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    return net.phys[name].regs[reg & 31];
}

void set_mii_register(const char* name, int reg, uint16_t value)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    Phy& phy = net.phys[name];
    const bool link_changed = (reg & 31) == 1 && ((phy.regs[1] ^ value) & 4);
    phy.regs[reg & 31] = value;
    if (link_changed)
        notify_link();
}

void set_link(const char* name, bool up, bool speed100, bool full_duplex)
{
    {
        std::lock_guard<std::mutex> lock(net_mutex);
        Phy& phy = net.phys[name];
        phy.regs[31] = uint16_t((phy.regs[31] & ~0x18) | (speed100 ? 0x08 : 0) | (full_duplex ? 0x10 : 0));
    }
    const uint16_t bmsr = mii_register(name, 1);
    set_mii_register(name, 1, uint16_t(up ? bmsr | 4 : bmsr & ~4));
}

void set_phy_reset_reads(int reads)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net.phy_reset_reads = reads;
}

unsigned phy_resets(const char* name)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    return net.phys[name].resets;
}

void fail_mii(const char* name, bool fail)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net.phys[name].failing = fail;
}

uint32_t switch_register(uint32_t reg)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    return net.regs[reg];
}

void set_switch_register(uint32_t reg, uint32_t value)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net.regs[reg] = value;
}

uint32_t vlan_entry(int index)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    return net.table[index & 7];
}

void set_vlan_busy_reads(int reads)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net.vlan_busy_reads = reads;
}

void set_counter(int port, int counter, uint32_t value)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net.counters[uint32_t(port * 32 + counter)] = value;
}

void set_counter_busy_reads(int reads)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net.counter_busy_reads = reads;
    net.counter_busy_left = reads;
}

unsigned switch_writes(uint32_t reg)
{
    std::lock_guard<std::mutex> lock(net_mutex);
    return net.writes[reg];
}

void reset_network()
{
    std::lock_guard<std::mutex> lock(net_mutex);
    net = Network_State();
}

bool net_ioctl(unsigned long request, void* arg, int* result)
{
    if (request < board_req::MII_GET_PHY || request > board_req::SW_WRITE_REG)
        return false;
    std::lock_guard<std::mutex> lock(net_mutex);
    if (!arg) {
        errno = EFAULT;
        *result = -1;
    } else {
        *result = net_request(request, static_cast<uint8_t*>(arg));
    }
    return true;
}

}  // namespace sim

int dev_link_notice_fd()
{
    std::lock_guard<std::mutex> lock(net_mutex);
    return make_notice_fd();
}
