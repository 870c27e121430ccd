// The phone's three-port Ethernet switch: link watch, port status, VLAN programming, loopback self-test.
#pragma once

#include <cstdint>
#include <vector>

#include "board/hardware.h"
#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"
#include "runtime/debug_command.h"
#include "runtime/log.h"

// Trace channel "sw" of the switch: enabled, level INFO, flags 35.
class SwDebugGroup : public HXL_Debug_Group {
public:
    SwDebugGroup()
        : HXL_Debug_Group("sw", true, HXL_DL_INFO, 35)
    {
    }
};

// Link, speed and duplex of one external port, each 0 or 1.
struct PortStatus {
    uint8_t link;
    uint8_t speed100;
    uint8_t full_duplex;
};

// One VLAN table entry: id in bits 0..11, members in 12..14, tagging in 15..17, valid in 18.
// Entries order by their VLAN id.
struct VlanEntry {
    uint32_t value;
    uint32_t vid() const { return value & 0xfff; }
    bool operator<(const VlanEntry& other) const { return vid() < other.vid(); }
};

// The switch driver. Ports: 0 LAN ("incaip_lan", switch port 1), 1 PC ("incaip_pc", switch port 0),
// 2 the phone's processor port (switch port 2). A link thread runs from construction and reports
// LAN link changes to the registered callback; every other operation runs on its caller's thread.
class TIpSwitch : public HXL_Thread, public KX::KLog {
public:
    using LinkCallback = void (*)(bool link_up);

    TIpSwitch();
    explicit TIpSwitch(TAbstractHardware* hardware);
    ~TIpSwitch() override;

    // Registers the link callback.
    void Start(LinkCallback callback);
    bool IsLinkUp() const { return link_up_ != 0; }
    // Throws HXL_Exception when a PHY cannot be read.
    PortStatus GetPortStatus(int port);
    bool IsPortEnabled(int port);
    void EnablePort(int port);
    // Holds the port's PHY in reset for ms (at most 20000).
    void SetPortReset(int port, int ms);
    // Programs VLAN mode, table and default VLANs from the "vlan_config" section; one run at a time.
    void update_config();

    // Loopback self-test: save, then setup/test per port, then restore.
    void SaveConfig();
    int setup_loopback_test(int port);
    // 0, ETIMEDOUT (nothing came back), EBADMSG (something else came back) or the failing call's errno.
    int LoopbackTest();
    void restore_config();

    // Reads one packet counter of a switch port (0..2).
    bool ReadCounters(int port, int counter, uint32_t& value);

    // True as soon as the LAN link is up; false at the time-out (0 answers at once, the largest
    // value waits without limit) or when the thread is asked to stop.
    bool WaitLinkUp(unsigned timeout_ms);

    // The default link callback: a trace only.
    static void DefaultCallback(bool link_up);
    // Debug commands: "<name> <port> AUTO|100H|10H|100F|10F" and "<name> [runs]" (the loopback test
    // repeated until key_pressed answers true, or for the given number of runs).
    int PortSpeedCommand(int argc, char* argv[], KX::Command_Output& out);
    int LoopbackCommand(int argc, char* argv[], KX::Command_Output& out, bool (*key_pressed)());

    // The IPv4/UDP test frame of the loopback test (528 bytes).
    static std::vector<uint8_t> LoopbackFrame();

    // The interface the test frame leaves and comes back by, the millisecond clock, and the pause
    // between two reads of a busy VLAN table.
    static const char* loopback_interface;
    static unsigned (*clock)();
    static int (*pause_ms)(unsigned ms);

protected:
    void execute() override;

private:
    static constexpr uint32_t VLAN_CLEARED = 0x7ffff;

    int write_vlan_entry(unsigned index, uint32_t value);
    uint32_t read_vlan_entry(unsigned index);
    bool wait_vlan_ready();
    void clear_vlan_table();
    void set_vlan_mode(uint32_t mode);
    void poll_link();
    // Waits for a link notice, the period or a stop; false when stopped.
    bool wait_for_change(int timeout_ms);

    TAbstractHardware* hardware_;
    HXL_Mutex mutex_;
    LinkCallback callback_;
    volatile uint8_t link_up_;
    volatile bool monitoring_;
    uint32_t saved_cpu_pctl_;
    uint32_t saved_un_dest_;
    HXL_Mutex config_mutex_;
};
