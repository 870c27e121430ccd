// The Ethernet switch driver: link thread, PHY status and reset, VLAN table, counters, loopback test.
#include "board/ip_switch.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/errno_text.h"
#include "runtime/kx_time.h"
#include "sim/sim_board.h"

namespace {

constexpr uint32_t REG_UN_DEST = 0x00;
constexpr uint32_t REG_VLAN_MODE = 0x04;
constexpr uint32_t REG_PVID_PC = 0x08;
constexpr uint32_t REG_PVID_LAN = 0x0c;
constexpr uint32_t REG_PVID_CPU = 0x10;
constexpr uint32_t REG_PORT_STATE = 0x18;
constexpr uint32_t REG_VLAN_CMD = 0x20;
constexpr uint32_t REG_VLAN_DATA = 0x28;
constexpr uint32_t REG_CPU_PCTL = 0x2c;
constexpr uint32_t REG_CNT_ACCESS = 0x6e;
constexpr uint32_t REG_CNT_ADDRESS = 0x6f;
constexpr uint32_t REG_CNT_STATUS = 0x75;
constexpr uint32_t CMD_BUSY = 0x80000000u;
constexpr uint32_t CMD_WRITE = 0x40000000u;
constexpr int LINK_PERIOD_MS = 200;
constexpr int MAX_RESET_MS = 20000;
// IEEE 802.3 clause 22 gives a PHY 0.5 s to finish a reset.
constexpr unsigned PHY_RESET_LIMIT_MS = 500;
constexpr size_t FRAME_SIZE = 528;
constexpr size_t PAYLOAD_OFFSET = 28;

const char* phy_name(int port) { return port == 0 ? "incaip_lan" : port == 1 ? "incaip_pc" : nullptr; }

// Port-enable bits of register 0x18 per switch port (0 for an unknown port).
uint32_t enable_mask(int port) { return port == 0 ? 0xc : port == 1 ? 0x3 : port == 2 ? 0x30 : 0; }

uint16_t checksum(const uint8_t* data, size_t size, uint32_t sum)
{
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (size & 1)
        sum += uint32_t(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// A descriptor closed on every way out.
struct Fd {
    int fd;
    explicit Fd(int f)
        : fd(f)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

const char* TIpSwitch::loopback_interface = "eth0";
unsigned (*TIpSwitch::clock)() = &now_ms;
int (*TIpSwitch::pause_ms)(unsigned) = &msleep;

TIpSwitch::TIpSwitch()
    : TIpSwitch(TAbstractHardware::instance())
{
}

TIpSwitch::TIpSwitch(TAbstractHardware* hardware)
    : HXL_Thread("ipswitch")
    , KX::KLog(HXL_Singleton<SwDebugGroup>::instance())
    , hardware_(hardware)
    , callback_(nullptr)
    , link_up_(0)
    , monitoring_(true)
    , saved_cpu_pctl_(0)
    , saved_un_dest_(0)
{
    try {
        link_up_ = GetPortStatus(0).link;
    } catch (const HXL_Exception& e) {
        Err("IpSwitch: LAN status unreadable: %s", e.what());
    }
    start();
}

TIpSwitch::~TIpSwitch() { stop_and_join(); }

void TIpSwitch::Start(LinkCallback callback)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    callback_ = callback;
}

void TIpSwitch::DefaultCallback(bool link_up)
{
    HXL_Singleton<SwDebugGroup>::instance()->print_if_enabled(
        HXL_DL_INFO, "IpSwitch callback called with status %d\n", link_up ? 1 : 0);
}

void TIpSwitch::poll_link()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const PortStatus status = GetPortStatus(0);
    if (monitoring_ && status.link != link_up_) {
        Info("IpSwitch: Status changed %d->%d", link_up_, status.link);
        link_up_ = status.link;
        if (callback_)
            callback_(status.link != 0);
    }
}

bool TIpSwitch::wait_for_change(int timeout_ms)
{
    const int notice = hardware_->LinkNoticeFd();
    pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {notice, POLLIN, 0}};
    const int n = poll(fds, notice >= 0 ? 2 : 1, timeout_ms);
    if (n > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count;
        (void)!read(notice, &count, sizeof count);
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
        char drain[16];
        (void)!read(wake_fd(), drain, sizeof drain);
    }
    return !stop_requested();
}

void TIpSwitch::execute()
{
    Info("IpSwitch started");
    const bool notices = hardware_->LinkNoticeFd() >= 0;
    while (!stop_requested()) {
        int wait = notices ? -1 : LINK_PERIOD_MS;
        try {
            poll_link();
        } catch (const HXL_Exception& e) {
            // One failed request does not end the watch: try again after the period.
            Err("IpSwitch: link status unreadable: %s", e.what());
            wait = LINK_PERIOD_MS;
        }
        if (!wait_for_change(wait))
            break;
    }
}

bool TIpSwitch::WaitLinkUp(unsigned timeout_ms)
{
    const unsigned start = clock();
    for (;;) {
        if (link_up_)
            return true;
        if (stop_requested() || timeout_ms == 0)
            return false;
        const unsigned waited = clock() - start;
        if (timeout_ms != ~0u && waited >= timeout_ms)
            return false;
        const unsigned left = timeout_ms == ~0u ? 10u : std::min(10u, timeout_ms - waited);
        // The link thread updates link_up_; a stop request wakes this wait through the pipe too.
        pollfd p = {wake_fd(), POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

PortStatus TIpSwitch::GetPortStatus(int port)
{
    unsigned bmsr = 0;
    unsigned scsr = 0;
    if (const char* name = phy_name(port)) {
        bmsr = hardware_->MiiReadReg(name, 1);
        scsr = hardware_->MiiReadReg(name, 31);
    }
    Debg("sw port %d: bmsr=0x%x scsr=0x%x", port, bmsr, scsr);
    return PortStatus {uint8_t((bmsr >> 2) & 1), uint8_t((scsr >> 3) & 1), uint8_t((scsr >> 4) & 1)};
}

bool TIpSwitch::IsPortEnabled(int port)
{
    const uint32_t value = hardware_->SwReadReg(REG_PORT_STATE);
    Debg("sw port %d: reg_st_pt=04x%x", port, value);
    const uint32_t mask = enable_mask(port);
    return mask != 0 && (value & mask) == mask;
}

void TIpSwitch::EnablePort(int port)
{
    const uint32_t value = hardware_->SwReadReg(REG_PORT_STATE);
    Debg("sw port %d: reg_st_pt=04x%x", port, value);
    hardware_->SwWriteReg(REG_PORT_STATE, value | enable_mask(port));
    Warn("PC port enabled");
}

void TIpSwitch::SetPortReset(int port, int ms)
{
    const char* name = phy_name(port);
    if (!name)
        name = "empty-value";
    ms = std::min(ms, MAX_RESET_MS);
    const unsigned start = clock();
    Info("eth port '%s' held in reset...", name);
    unsigned short control = hardware_->MiiReadReg(name, 0);
    while (int32_t(clock() - (start + unsigned(ms))) <= 0) {
        hardware_->MiiWriteReg(name, 0, uint16_t(control | 0x8000));
        const unsigned reset_at = clock();
        do {
            if (clock() - reset_at > PHY_RESET_LIMIT_MS) {
                Err("eth port '%s': reset not finished after %u ms", name, PHY_RESET_LIMIT_MS);
                throw HXL_Exception("PHY reset of '%s' not finished", name);
            }
            control = hardware_->MiiReadReg(name, 0);
        } while (control & 0x8000);
    }
    Info("eth port '%s' released", name);
}

bool TIpSwitch::wait_vlan_ready()
{
    for (int i = 0; i < 50; ++i) {
        if (!(hardware_->SwReadReg(REG_VLAN_CMD) & CMD_BUSY))
            return true;
        pause_ms(1);
    }
    return false;
}

int TIpSwitch::write_vlan_entry(unsigned index, uint32_t value)
{
    hardware_->SwWriteReg(REG_VLAN_DATA, value);
    hardware_->SwWriteReg(REG_VLAN_CMD, index | CMD_BUSY | CMD_WRITE);
    return wait_vlan_ready() ? 0 : -1;
}

uint32_t TIpSwitch::read_vlan_entry(unsigned index)
{
    hardware_->SwWriteReg(REG_VLAN_CMD, index | CMD_BUSY);
    return wait_vlan_ready() ? hardware_->SwReadReg(REG_VLAN_DATA) : 0xffffffffu;
}

void TIpSwitch::clear_vlan_table()
{
    for (unsigned i = 0; i < 8; ++i) {
        Info("read vlan entry=%d 0x%0x", i, read_vlan_entry(i));
        write_vlan_entry(i, VLAN_CLEARED);
    }
}

void TIpSwitch::set_vlan_mode(uint32_t mode)
{
    hardware_->SwWriteReg(REG_VLAN_MODE, mode);
    Info("set VLAN mode to: %d", mode);
}

void TIpSwitch::update_config()
{
    // Callers on several threads (start-up, UI, web, self-test) must not interleave table writes.
    HXL_Guard<HXL_Mutex> serial(config_mutex_);
    Info("update_config() begin");
    vlan_config_RA guard;
    const vlan_config& cfg = KXConfigManager::instance()->vlan_config();
    const int priority = cfg.cos_setting;
    Info("set 802.1p base prority to: %d", priority);
    if (!cfg.mode) {
        Info("turn off VLAN and 802.1p prioritization");
        set_vlan_mode(0);
        clear_vlan_table();
    } else {
        clear_vlan_table();
        uint32_t pvid_pc = 1;
        uint32_t pvid_lan = 1;
        uint32_t pvid_cpu = uint32_t(priority & 7) << 12 | 1;
        std::vector<VlanEntry> entries;
        bool vid1 = false;
        for (int i = 0; i < vlan_config::SLOTS; ++i) {
            const int id = cfg.vlan_id[i];
            if (id < 0)
                continue;
            // 0 tags priority only and 4095 is reserved (IEEE 802.1Q); the id field has 12 bits.
            if (id < 1 || id > 4094) {
                Warn("vid=%d out of range 1..4094, ignored", id);
                continue;
            }
            const char* members = cfg.circuits[i].c_str();
            Info("set vid=%d membership to %s", id, members);
            const size_t n = strlen(members);
            const char cpu = n > 0 ? members[0] : '\0';
            const char pc = n > 1 ? members[1] : '\0';
            const char lan = n > 2 ? members[2] : '\0';
            const uint32_t vid = uint32_t(id);
            uint32_t e = vid;
            if (cpu != 'E')
                e |= 1u << 14;
            if (lan != 'E')
                e |= 1u << 13;
            if (pc != 'E')
                e |= 1u << 12;
            if (cpu == 'U')
                pvid_cpu = (pvid_cpu & ~0xfffu) | vid;
            if (lan == 'U')
                pvid_lan = (pvid_lan & ~0xfffu) | vid;
            if (pc == 'U')
                pvid_pc = (pvid_pc & ~0xfffu) | vid;
            if (cpu == 'T')
                e |= 1u << 17;
            if (lan == 'T')
                e |= 1u << 16;
            if (pc == 'T')
                e |= 1u << 15;
            e |= 1u << 18;
            entries.push_back(VlanEntry {e});
            vid1 = vid1 || id == 1;
        }
        // The registers take each definition's effect in the order A..H, so the last 'U' wins.
        hardware_->SwWriteReg(REG_PVID_PC, pvid_pc);
        hardware_->SwWriteReg(REG_PVID_LAN, pvid_lan);
        hardware_->SwWriteReg(REG_PVID_CPU, pvid_cpu);
        if (!vid1)
            Info("vid=1 not defined by user");
        std::stable_sort(entries.begin(), entries.end());
        unsigned index = 0;
        for (const VlanEntry& e : entries) {
            Info("write vlan entry=%d vid=%d 0x%0x", index, e.vid(), e.value);
            write_vlan_entry(index, e.value);
            Info("read vlan entry=%d vid=%d 0x%0x", index, e.vid(), read_vlan_entry(index));
            ++index;
        }
        set_vlan_mode(0x71);
    }
    Info("update_config() done");
}

void TIpSwitch::SaveConfig()
{
    saved_cpu_pctl_ = hardware_->SwReadReg(REG_CPU_PCTL);
    saved_un_dest_ = hardware_->SwReadReg(REG_UN_DEST);
}

int TIpSwitch::setup_loopback_test(int port)
{
    monitoring_ = false;
    const uint32_t un_dest = hardware_->SwReadReg(REG_UN_DEST);
    Debg("cpu_pctl=%04x un_dest=%04x", hardware_->SwReadReg(REG_CPU_PCTL), un_dest);
    Debg("setup_loopback_test: port=%d", port);
    if (port != 0 && port != 1) {
        Err("Error: Switch port  %d out of range", port);
        restore_config();
        return -1;
    }
    hardware_->SwWriteReg(REG_CPU_PCTL, port == 0 ? 0x1000 : 0x800);
    hardware_->SwWriteReg(REG_UN_DEST, un_dest & 0x13f);
    return 0;
}

void TIpSwitch::restore_config()
{
    hardware_->SwWriteReg(REG_CPU_PCTL, saved_cpu_pctl_);
    hardware_->SwWriteReg(REG_UN_DEST, saved_un_dest_);
    monitoring_ = true;
    update_config();
}

std::vector<uint8_t> TIpSwitch::LoopbackFrame()
{
    std::vector<uint8_t> f(FRAME_SIZE, 0);
    f[0] = 0x45;
    put16(&f[2], uint16_t(FRAME_SIZE));
    f[8] = 64;
    f[9] = 17;
    memset(&f[16], 0xff, 4);
    put16(&f[10], checksum(f.data(), 20, 0));
    put16(&f[20], 4000);
    put16(&f[22], 5000);
    put16(&f[24], uint16_t(FRAME_SIZE - 20));
    memset(&f[PAYLOAD_OFFSET], 0xAA, FRAME_SIZE - PAYLOAD_OFFSET);
    // Pseudo-header: source, destination, protocol, UDP length.
    uint32_t pseudo = 0;
    for (int i = 12; i < 20; i += 2)
        pseudo += uint32_t(f[i] << 8 | f[i + 1]);
    pseudo += 17 + uint32_t(FRAME_SIZE - 20);
    uint16_t udp = checksum(&f[20], FRAME_SIZE - 20, pseudo);
    put16(&f[26], udp == 0 ? 0xffff : udp);
    return f;
}

int TIpSwitch::LoopbackTest()
{
    int index = -1;
    {
        Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq req;
        memset(&req, 0, sizeof req);
        strncpy(req.ifr_name, loopback_interface, IFNAMSIZ - 1);
        if (s.fd >= 0 && ioctl(s.fd, SIOCGIFINDEX, &req) == 0)
            index = req.ifr_ifindex;
    }
    Fd s(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(0x0800)));
    if (s.fd < 0)
        return errno;
    sockaddr_ll addr;
    memset(&addr, 0, sizeof addr);
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(0x0800);
    addr.sll_ifindex = index;
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return errno;
    addr.sll_halen = 6;
    memset(addr.sll_addr, 0xff, 6);
    const std::vector<uint8_t> frame = LoopbackFrame();
    if (sendto(s.fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        return errno;
    pollfd p = {s.fd, POLLIN, 0};
    const int n = poll(&p, 1, 25);
    if (n < 0)
        return errno;
    if (n == 0)
        return ETIMEDOUT;
    uint8_t buffer[2096];
    const ssize_t got = recv(s.fd, buffer, sizeof buffer, 0);
    if (got < 0)
        return errno;
    if (size_t(got) >= FRAME_SIZE &&
        memcmp(buffer + PAYLOAD_OFFSET, frame.data() + PAYLOAD_OFFSET, FRAME_SIZE - PAYLOAD_OFFSET) == 0)
        return 0;
    Err("len=%d (expected %d)", int(got), int(FRAME_SIZE));
    HXL_Singleton<KX::GlobalLog>::instance()->Dump(buffer, unsigned(got), "packet body");
    return EBADMSG;
}

bool TIpSwitch::ReadCounters(int port, int counter, uint32_t& value)
{
    if (port < 0 || port > 2) {
        Err("Switch port %d out of rage", port);
        return false;
    }
    for (int i = 0; i < 7; ++i) {
        hardware_->SwWriteReg(REG_CNT_ACCESS, 0x1c);
        hardware_->SwWriteReg(REG_CNT_ADDRESS, uint32_t(port * 32 + counter));
        const uint32_t status = hardware_->SwReadReg(REG_CNT_STATUS);
        if (status & 0x40) {
            value = (status & 0x3f) << 24 | hardware_->SwReadReg(0x76) << 16 | hardware_->SwReadReg(0x77) << 8 |
                hardware_->SwReadReg(0x78);
            return true;
        }
    }
    Err("counter read busy error: port=%d cnt=%d", port, counter);
    return false;
}

int TIpSwitch::PortSpeedCommand(int argc, char* argv[], KX::Command_Output& out)
{
    static const char* const modes[] = {"AUTO", "100H", "10H", "100F", "10F"};
    if (argc == 3) {
        const int port = atoi(argv[1]);
        for (const char* mode : modes) {
            if (strcmp(argv[2], mode) == 0) {
                // The switch chip takes its speed from autonegotiation: the request is traced only.
                Info("set port %d speed to %s", port, mode);
                return 0;
            }
        }
    }
    out.printf("usage: %s <port> AUTO|100H|10H|100F|10F\n", argc > 0 ? argv[0] : "speed");
    return -1;
}

int TIpSwitch::LoopbackCommand(int argc, char* argv[], KX::Command_Output& out, bool (*key_pressed)())
{
    const int runs = argc > 1 ? atoi(argv[1]) : 0;
    out.printf("press any key to stop, testing ... \n");
    int sent = 0;
    int errors = 0;
    SaveConfig();
    while (!(key_pressed && key_pressed()) && (runs <= 0 || sent < runs)) {
        for (int port = 1; port >= 0; --port) {
            int error = setup_loopback_test(port);
            if (error == 0)
                error = LoopbackTest();
            ++sent;
            if (error != 0) {
                ++errors;
                out.printf(port == 1 ? "%d. port PC: error=%d (%s)\n" : "%d. port LAN: error=%d (%s)\n", sent, error,
                    errno_text(error));
            }
        }
    }
    restore_config();
    out.printf("finished: %d sent, %d errors\n", sent, errors);
    return 0;
}
