// The DHCP client: one thread that obtains the phone's IPv4 lease on an interface and keeps it alive.
#pragma once

#include <cstdint>
#include <random>

#include "hxl/hxl_string.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"
#include "net/dhcp_message.h"

// Reports to the client's owner.
enum DhcpStatus { DHCP_BUSY = 0, DHCP_CFG_READY = 1, DHCP_CFG_UNAVAILABLE = 2, DHCP_STOPPED = 3, DHCP_ERROR = 4 };

typedef void (*DHCP_Status_Callback)(void* user_data, DhcpStatus status);

// Whole seconds of uptime, the clock of every DHCP time-out and lease time, so that setting the
// wall clock never moves them. Tests install a faster one.
class DHCP_Uptime_Clock {
public:
    virtual ~DHCP_Uptime_Clock() = default;
    virtual uint32_t uptime_sec() = 0;
    // Milliseconds to wait for the uptime to reach the end second; 0 when it has.
    virtual int64_t ms_until(uint32_t end_second) = 0;

    // The kernel's uptime (sysinfo).
    static DHCP_Uptime_Clock* system();
};

// The client's sockets: the packet socket used while the phone has no address and the UDP socket
// used while it renews. Tests install one of their own to see where each message goes.
class DHCP_Transport {
public:
    virtual ~DHCP_Transport() = default;
    // A new socket whose descriptor becomes readable when a packet waits: the packet socket bound to
    // the interface index (raw) or the UDP socket bound to port 68 on the named interface. Throws
    // HXL_Exception on failure.
    virtual int open(bool raw, int if_index, const char* iface) = 0;
    // Sends on the socket: a whole IPv4/UDP frame as a link-level broadcast (raw) or a message to
    // port 67 of address (host order). Returns the bytes sent, or -1 with errno set.
    virtual long send(int sock, bool raw, int if_index, const uint8_t* data, unsigned size, uint32_t address) = 0;

    // The kernel's sockets.
    static DHCP_Transport* system();
};

// Walks the client states of RFC 2131 (discover, select, bound, renew, rebind) on its own thread
// "DHCP_cli", reports each change through the status callback and hands the lease out through
// get_config. Only one client exists at a time; it lives until the object manager's clean-up.
class DHCP_Client_Daemon : public HXL_Thread {
public:
    enum State {
        INIT_REBOOT = 0,
        INIT = 1,
        SELECTING = 2,
        BOUND = 3,
        RENEWING = 4,
        REBINDING = 5,
        STOPPED = 6,
        ERROR = 7,
    };

    // Makes and starts the client. vendor_class is sent in option 60; iface carries the raw socket
    // and gives the MAC; renew_iface (null: iface) is the one the UDP socket is bound to. The clock
    // defaults to the system's uptime, the transport to the kernel's sockets.
    static DHCP_Client_Daemon* create(DHCP_Config* config, DHCP_Status_Callback callback, void* user_data,
        const char* vendor_class, const char* iface, const char* renew_iface, DHCP_Uptime_Clock* clock = nullptr,
        DHCP_Transport* transport = nullptr);
    // Copies the lease into out and returns true when the client is BOUND; with wait set, first waits
    // until the client is BOUND, STOPPED or ERROR.
    static bool get_config(DHCP_Config& out, bool wait);
    static DHCP_Client_Daemon* instance();
    // Stops, joins and destroys the running client (the object manager's clean-up).
    static void destroy();

    static const char* state_name(int state);

    State state();
    void wake() override;

protected:
    void execute() override;

private:
    DHCP_Client_Daemon(DHCP_Status_Callback callback, void* user_data, const char* vendor_class, const char* iface,
        const char* renew_iface, DHCP_Uptime_Clock* clock, DHCP_Transport* transport);
    ~DHCP_Client_Daemon() override;

    enum Wait { WAIT_READY, WAIT_TIMEOUT, WAIT_STOP };
    enum Take { TAKE_SETTLED, TAKE_TIMEOUT, TAKE_STOPPED };

    // State handlers: each runs once; the loop then runs the one of the current state.
    void sh_init_reboot();
    void sh_init();
    void sh_selecting();
    void sh_bound();
    void sh_renewing();
    void sh_rebinding();
    // RENEWING and REBINDING: requests until an answer settles it or the deadline passes.
    bool request_lease(uint32_t deadline, uint32_t destination);
    // Takes packets until the end second; each accepted one goes to the handler, which returns
    // true when it settled the exchange.
    Take take_packets(uint32_t end, bool (DHCP_Client_Daemon::*handle)(const DHCP_Message&));
    // An OFFER with an address and a server id moves on to SELECTING.
    bool take_offer(const DHCP_Message& offer);
    // An ACK for the requested address (BOUND) or a NAK (INIT) settles a REQUEST.
    bool take_answer(const DHCP_Message& answer);

    // An ACK whose lease cannot be used: DHCPDECLINE for its address (RFC 2131 3.1.5), then INIT later.
    void decline(const DHCP_Message& ack, const char* fault);
    // The next INIT waits: at least min_seconds, else 4 s doubled after each restart up to 64 s, plus a
    // random second or none (RFC 2131 4.1); a lease bound resets it.
    void restart_later(uint32_t min_seconds);
    void set_state(State state);
    void change_state(State state);
    void report(DhcpStatus status);
    void apply_lease(const DHCP_Message& ack);
    static bool is_valid_state(State state);
    uint32_t new_xid();
    uint32_t uptime() { return clock_->uptime_sec(); }

    // Transport.
    void init_socket(bool raw, bool reuse);
    void close_socket();
    void send_raw(const DHCP_Message& message);
    void send_udp(const DHCP_Message& message, uint32_t address);
    bool recv_raw(DHCP_Message& message);
    bool recv_udp(DHCP_Message& message);
    // Waits for the socket until the end second; a stop ends the wait at once.
    Wait wait_packet(uint32_t end_second);
    // Waits for fd (-1: none) up to ms; a stop ends it.
    Wait wait_fd(int fd, int64_t ms);
    // Sleeps until the uptime reaches the second; false when a stop woke it.
    bool sleep_until(uint32_t end_second);

    HXL_Condition lock_;
    State state_;
    uint32_t start_time_;
    int sock_;
    bool sock_raw_;
    uint8_t mac_[6];
    int if_index_;
    uint32_t xid_;
    DHCP_Status_Callback callback_;
    void* user_data_;
    uint32_t server_id_;
    uint32_t requested_;
    DHCP_Config lease_;
    uint32_t lease_end_;
    uint32_t t1_;
    uint32_t t2_;
    uint32_t backoff_ = 0;  // seconds of the last restart's wait; 0 after a bound lease
    uint32_t restart_at_ = 0;  // the uptime second before which no DISCOVER goes out
    char iface_[64];
    HXL_String vendor_class_;
    DHCP_Uptime_Clock* clock_;
    DHCP_Transport* transport_;
    // Transaction ids and the start-up spread come from a generator of the client's own.
    std::mt19937 random_;

    static DHCP_Client_Daemon* instance_;
};
