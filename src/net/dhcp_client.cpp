// The DHCP client's thread: the RFC 2131 state machine, its time-outs, the lease and the status reports.
#include "net/dhcp_client.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "net/if_info.h"
#include "net/net_trace.h"
#include "net/wire_bytes.h"
#include "runtime/utils.h"

// Runs the client as a loop on its own thread: execute calls the handler for the current state
// until a stop, an exception or an end state. Handlers that send a message wait in take_packets,
// which passes what arrives to take_offer or take_answer, and these move the state on. Other
// threads meet the client through lock_, which covers state_ and lease_: get_config waits on it,
// and change_state signals it after the status callback has run. The exchange id, server, address
// and lease times stay with the client thread once the constructor has started it.
DHCP_Client_Daemon* DHCP_Client_Daemon::instance_ = nullptr;

namespace {

// Indexed by the State value, so the order must follow the enum.
const char* const state_names[] = {
    "INIT_REBOOT", "INIT", "SELECTING", "BOUND", "RENEWING", "REBINDING", "STOPPED", "ERROR"};

// Windows of 2, 4, 8, 16, 16 and 16 s, about 62 s in all, before sh_init gives up.
constexpr int DISCOVER_ATTEMPTS = 6;
// Windows of 2, 4, 8, 16, 16, 16 and 16 s, about 78 s in all, before sh_selecting gives up.
constexpr int REQUEST_ATTEMPTS = 7;
constexpr uint32_t MAX_WINDOW = 16;

class System_Uptime : public DHCP_Uptime_Clock {
public:
    uint32_t uptime_sec() override
    {
        struct sysinfo info;
        return ::sysinfo(&info) == 0 ? uint32_t(info.uptime) : 0;
    }
    int64_t ms_until(uint32_t end_second) override
    {
        uint32_t now = uptime_sec();
        // The comparison comes first because the unsigned difference would wrap once the end has
        // passed. It is widened before the multiplication, as more than 4294967 s would overflow
        // 32 bits in milliseconds.
        return end_second > now ? int64_t(end_second - now) * 1000 : 0;
    }
};

System_Uptime system_uptime;

}  // namespace

DHCP_Uptime_Clock* DHCP_Uptime_Clock::system() { return &system_uptime; }

const char* DHCP_Client_Daemon::state_name(int state)
{
    if (state < INIT_REBOOT || state > ERROR) {
        HXL_ASSERT(!"valid DHCP state");
        return "UNKNOWN";
    }
    return state_names[state];
}

DHCP_Client_Daemon* DHCP_Client_Daemon::create(DHCP_Config*, DHCP_Status_Callback callback, void* user_data,
    const char* vendor_class, const char* iface, const char* renew_iface, DHCP_Uptime_Clock* clock,
    DHCP_Transport* transport)
{
    return new DHCP_Client_Daemon(callback, user_data, vendor_class, iface, renew_iface,
        clock ? clock : DHCP_Uptime_Clock::system(), transport ? transport : DHCP_Transport::system());
}

// start_time_ reads the clock parameter, not clock_: members are initialised in the order of their
// declaration, and clock_ comes later.
DHCP_Client_Daemon::DHCP_Client_Daemon(DHCP_Status_Callback callback, void* user_data, const char* vendor_class,
    const char* iface, const char* renew_iface, DHCP_Uptime_Clock* clock, DHCP_Transport* transport)
    : HXL_Thread("DHCP_cli")
    , state_(INIT_REBOOT)
    , start_time_(clock->uptime_sec())
    , sock_(-1)
    , sock_raw_(true)
    , mac_ {}
    , if_index_(-1)
    , xid_(0)
    , callback_(callback)
    , user_data_(user_data)
    , server_id_(0)
    , requested_(0)
    , lease_end_(DHCP_NEVER)
    , t1_(DHCP_NEVER)
    , t2_(DHCP_NEVER)
    , iface_ {}
    , clock_(clock)
    , transport_(transport)
{
    // Seeded from the time, then from the kernel's randomness when it can be read; a generator of
    // the client's own leaves the process's rand() alone.
    uint32_t seed = uint32_t(::time(nullptr));
    uint32_t random_seed = 0;
    if (get_random_bytes(&random_seed, sizeof(random_seed)))
        seed = random_seed;
    random_.seed(seed);
    xid_ = new_xid();

    HXL_ASSERT(!instance_);
    // Set before the thread starts, because a status callback on that thread may already call
    // get_config, which goes through instance_.
    instance_ = this;
    if (HXL_Object_Manager::active())
        HXL_Object_Manager::instance()->register_at_exit(&DHCP_Client_Daemon::destroy);
    else
        hxl_eprintf("DHCP_Client_Daemon: HXL_Object_Manager is not active\n");
    HXL_ASSERT(iface);
    if (!renew_iface)
        renew_iface = iface;
    HXL_ASSERT(strlen(renew_iface) < sizeof(iface_));
    hxl_strncpy(iface_, renew_iface, sizeof(iface_));
    // The index and the MAC belong to iface, while iface_ keeps the name of the renewing
    // interface; the two can differ.
    if_index_ = if_index(iface);
    get_mac_address(iface, mac_);
    DHCP_TRACE(HXL_DL_VERBOSE, "%ld: %s (%d): %02x:%02x:%02x:%02x:%02x:%02x\n", long(start_time_), iface_, if_index_,
        mac_[0], mac_[1], mac_[2], mac_[3], mac_[4], mac_[5]);
    vendor_class_ = vendor_class ? vendor_class : "";
    // Comes last: the new thread reads the fields set above without a lock.
    start();
}

DHCP_Client_Daemon::~DHCP_Client_Daemon()
{
    // The thread uses this class's members and its execute override, so it must have ended before
    // any of them is torn down.
    stop_and_join();
    close_socket();
    // Cleared after the join, so that callbacks during the stop still find the client. A second
    // destroy then deletes a null pointer, which does nothing.
    instance_ = nullptr;
}

void DHCP_Client_Daemon::destroy() { delete instance_; }

DHCP_Client_Daemon* DHCP_Client_Daemon::instance()
{
    HXL_ASSERT(instance_);
    return instance_;
}

// The states that end a wait in get_config. RENEWING and REBINDING are not among them, so a caller
// that waits then is held until the renewal settles, and one that does not wait gets false.
bool DHCP_Client_Daemon::is_valid_state(State state) { return state == BOUND || state == STOPPED || state == ERROR; }

bool DHCP_Client_Daemon::get_config(DHCP_Config& out, bool wait)
{
    HXL_ASSERT(instance_);
    DHCP_Client_Daemon* self = instance_;
    HXL_Guard<HXL_Condition> guard(self->lock_);
    DHCP_TRACE(HXL_DL_VERBOSE, "get_config(), waiting for valid state\n");
    if (wait) {
        // Tested again after every wake-up, since each state change signals the condition,
        // including those to states that settle nothing.
        while (!is_valid_state(self->state_))
            self->lock_.wait();
    }
    DHCP_TRACE(HXL_DL_VERBOSE, "get_config(), wait finished\n");
    if (self->state_ != BOUND)
        return false;
    // Copied under the lock, so that a renewal cannot replace the lease halfway through.
    out = self->lease_;
    return true;
}

DHCP_Client_Daemon::State DHCP_Client_Daemon::state()
{
    HXL_Guard<HXL_Condition> guard(lock_);
    return state_;
}

void DHCP_Client_Daemon::wake()
{
    DHCP_TRACE(HXL_DL_INFO, "thread stop requested\n");
    HXL_Thread::wake();
}

// The generator has no lock: after the constructor only the client thread draws from it.
uint32_t DHCP_Client_Daemon::new_xid() { return uint32_t(random_()); }

// For callers that do not hold lock_. take_answer holds it already, to join the lease and the
// state change, and calls change_state directly.
void DHCP_Client_Daemon::set_state(State state)
{
    HXL_Guard<HXL_Condition> guard(lock_);
    change_state(state);
}

// Runs on the client thread with lock_ held, so a slow callback delays the protocol and blocks
// state() and get_config in other threads. The callback may call get_config without waiting;
// waiting there for a valid state would never end, as only this thread can bring one about.
void DHCP_Client_Daemon::report(DhcpStatus status)
{
    if (!callback_)
        return;
    DHCP_TRACE(HXL_DL_VERBOSE2, "before calling callback (%d)\n", int(status));
    // An exception let through would skip the signal in change_state and end the client in ERROR
    // through execute.
    try {
        callback_(user_data_, status);
    } catch (...) {
        DHCP_TRACE(HXL_DL_ERROR, "Unexpected exception when during callback\n");
    }
    DHCP_TRACE(HXL_DL_VERBOSE2, "after calling callback\n");
}

// Needs lock_ held. Setting the current state again neither reports nor signals.
void DHCP_Client_Daemon::change_state(State state)
{
    if (state == state_)
        return;
    const State old = state_;
    DHCP_TRACE(HXL_DL_VERBOSE2, "change_state: %s -> %s\n", state_name(old), state_name(state));
    // Assigned before the report, so that the callback sees the new state: get_config succeeds
    // during DHCP_CFG_READY and fails during DHCP_CFG_UNAVAILABLE.
    state_ = state;
    switch (state) {
    case INIT:
        // From these three states a lease was held and is now lost. A NAK while RENEWING thus
        // reports DHCP_CFG_UNAVAILABLE, then DHCP_BUSY; one in SELECTING reports DHCP_BUSY alone.
        if (old == BOUND || old == RENEWING || old == REBINDING)
            report(DHCP_CFG_UNAVAILABLE);
        report(DHCP_BUSY);
        break;
    case BOUND:
        report(DHCP_CFG_READY);
        break;
    case STOPPED:
        report(DHCP_STOPPED);
        break;
    case ERROR:
        report(DHCP_ERROR);
        break;
    default:
        report(DHCP_BUSY);
        break;
    }
    lock_.signal();
}

void DHCP_Client_Daemon::execute()
{
    DHCP_TRACE(HXL_DL_INFO, "thread started\n");
    // Spreads the start over 0 to 199 ms. Waiting through wait_fd lets a stop cut it short.
    wait_fd(-1, int64_t(random_() % 200));
    try {
        for (;;) {
            // Handlers woken by a stop return without changing the state, so it is this test that
            // ends the loop.
            if (stop_requested())
                break;
            State current = state();
            if (current == STOPPED || current == ERROR)
                break;
            switch (current) {
            case INIT_REBOOT:
                sh_init_reboot();
                break;
            case INIT:
                sh_init();
                break;
            case SELECTING:
                sh_selecting();
                break;
            case BOUND:
                sh_bound();
                break;
            case RENEWING:
                sh_renewing();
                break;
            case REBINDING:
                sh_rebinding();
                break;
            default:
                break;
            }
        }
    } catch (const HXL_Exception& e) {
        DHCP_TRACE(HXL_DL_ERROR, "HXL_Exception: '%s'\n", e.what());
        set_state(ERROR);
    } catch (...) {
        DHCP_TRACE(HXL_DL_ERROR, "Unknown exception\n");
        set_state(ERROR);
    }
    // An ERROR stays visible as the final state. Otherwise STOPPED releases the callers still
    // waiting in get_config.
    if (state() != ERROR)
        set_state(STOPPED);
    close_socket();
    DHCP_TRACE(HXL_DL_INFO, "thread stopped\n");
}

// Asks for no remembered address and goes straight on to discovery. Passing through here after a
// silent cycle makes the entry to INIT a real change, which is reported.
void DHCP_Client_Daemon::sh_init_reboot()
{
    DHCP_TRACE(HXL_DL_VERBOSE, "sh_init_reboot()\n");
    set_state(INIT);
}

void DHCP_Client_Daemon::restart_later(uint32_t min_seconds)
{
    // Successive restarts give 4, 8, 16, 32, 64 and 64 s. min_seconds raises only the present
    // wait, not the stored value: a first decline waits 10 or 11 s, yet the next restart counts
    // from 8.
    backoff_ = backoff_ == 0 ? 4 : std::min<uint32_t>(2 * backoff_, 64);
    const uint32_t wait = std::max(backoff_, min_seconds) + uint32_t(random_() % 2);
    // Only noted here; sh_init does the sleeping, after the change to INIT has been reported.
    restart_at_ = uptime() + wait;
    DHCP_TRACE(HXL_DL_WARNING, "discovering again in %lu s\n", (unsigned long)wait);
}

void DHCP_Client_Daemon::decline(const DHCP_Message& ack, const char* fault)
{
    DHCP_TRACE(HXL_DL_WARNING, "lease of %pa refused (%s): declined\n", ack.yiaddr(), fault);
    DHCP_Message message;
    dhcp_make_message(message, DHCP_DECLINE, xid_, mac_, vendor_class_.c_str());
    message.put_option(DHO_REQUESTED_ADDRESS, ack.yiaddr());
    const uint8_t* server = dhcp_get_option(ack, DHO_SERVER_IDENTIFIER, 4);
    // An option starts with its code and length bytes, so the value lies at offset 2. An ACK
    // without a server id falls back on the server already chosen.
    message.put_option(DHO_SERVER_IDENTIFIER, server ? load_be32(server + 2) : server_id_);
    message.end_options();
    // Follows the socket in use: raw when the ACK came in SELECTING, a UDP broadcast when it came
    // while renewing or rebinding.
    if (sock_raw_)
        send_raw(message);
    else
        send_udp(message, 0xFFFFFFFF);
    // A client that declined waits at least ten seconds before it starts again (RFC 2131 3.1.5).
    restart_later(10);
}

void DHCP_Client_Daemon::sh_init()
{
    DHCP_TRACE(HXL_DL_VERBOSE, "sh_init()\n");
    if (uptime() < restart_at_ && !sleep_until(restart_at_))
        return;
    init_socket(true, true);
    // One id serves all DISCOVERs of this cycle and the REQUEST that sh_selecting sends after
    // them.
    xid_ = new_xid();
    DHCP_Message discover;
    dhcp_make_message(discover, DHCP_DISCOVER, xid_, mac_, vendor_class_.c_str());
    dhcp_put_parameter_request(discover);
    discover.end_options();

    uint32_t window = 2;
    for (int attempt = 0; attempt < DISCOVER_ATTEMPTS; ++attempt) {
        DHCP_TRACE(HXL_DL_VERBOSE2, "sending discover\n");
        send_raw(discover);
        // Anything but a time-out ends the handler: either take_offer has set SELECTING, or a stop
        // is pending and execute sees it.
        if (take_packets(uptime() + window, &DHCP_Client_Daemon::take_offer) != TAKE_TIMEOUT)
            return;
        if (window < MAX_WINDOW)
            window *= 2;
    }
    DHCP_TRACE(HXL_DL_WARNING, "timeout while waiting for offer\n");
    set_state(INIT_REBOOT);
}

// The first usable offer wins. Returning false keeps take_packets listening for the rest of the
// same window.
bool DHCP_Client_Daemon::take_offer(const DHCP_Message& offer)
{
    if (dhcp_message_type(offer) != DHCP_OFFER)
        return false;
    const uint8_t* server = dhcp_get_option(offer, DHO_SERVER_IDENTIFIER, 4);
    if (!server || offer.yiaddr() == 0) {
        DHCP_TRACE(HXL_DL_WARNING, "bogus offer\n");
        return false;
    }
    // Both values outlive the selection: renewals go to server_id_ and name requested_ as the
    // client's address.
    server_id_ = load_be32(server + 2);
    requested_ = offer.yiaddr();
    DHCP_TRACE(HXL_DL_VERBOSE, "Got an offer from %pa for %pa\n", server_id_, requested_);
    set_state(SELECTING);
    return true;
}

// The end is a fixed uptime second, so packets that are turned down do not lengthen the wait.
DHCP_Client_Daemon::Take DHCP_Client_Daemon::take_packets(
    uint32_t end, bool (DHCP_Client_Daemon::*handle)(const DHCP_Message&))
{
    for (;;) {
        Wait w = wait_packet(end);
        if (w == WAIT_STOP)
            return TAKE_STOPPED;
        if (w == WAIT_TIMEOUT)
            return TAKE_TIMEOUT;
        DHCP_Message message;
        if ((sock_raw_ ? recv_raw(message) : recv_udp(message)) && (this->*handle)(message))
            return TAKE_SETTLED;
    }
}

bool DHCP_Client_Daemon::take_answer(const DHCP_Message& answer)
{
    switch (dhcp_message_type(answer)) {
    case DHCP_ACK: {
        DHCP_TRACE(HXL_DL_VERBOSE2, "got ACK\n");
        // Ignored rather than refused: the wait goes on, and a right ACK can still arrive in the
        // same window.
        if (answer.yiaddr() != requested_) {
            DHCP_TRACE(HXL_DL_VERBOSE2, "bogus ACK\n");
            return false;
        }
        const uint8_t* mask = dhcp_get_option(answer, DHO_SUBNET_MASK, 4);
        const uint8_t* routers = dhcp_get_option(answer, DHO_ROUTERS, 4);
        uint32_t router = routers ? load_be32(routers + 2) : 0;
        const char* router_fault = nullptr;
        // Presence is passed beside each value, because 0 may mean a missing option or one that
        // holds 0.0.0.0.
        if (const char* fault = dhcp_lease_fault(answer.yiaddr(), mask ? load_be32(mask + 2) : 0, mask != nullptr,
                router, routers != nullptr, &router_fault)) {
            decline(answer, fault);
            set_state(INIT);
            return true;
        }
        if (router_fault)
            DHCP_TRACE(HXL_DL_WARNING, "router %pa of the lease left out: %s\n", load_be32(routers + 2), router_fault);
        // Held across the lease, the router correction and the state change, so that get_config
        // never sees BOUND with a half-updated lease.
        HXL_Guard<HXL_Condition> guard(lock_);
        apply_lease(answer);
        // Must follow apply_lease, which fills lease_ from the ACK.
        if (router_fault) {
            lease_.gw = 0;
            lease_.valid_fields &= ~uint32_t(DHCP_Config::GW);
        }
        backoff_ = 0;
        change_state(BOUND);
        return true;
    }
    case DHCP_NAK:
        DHCP_TRACE(HXL_DL_WARNING, "got NACK\n");
        // With no minimum the back-off alone decides: 4 or 5 s after the first NAK.
        restart_later(0);
        set_state(INIT);
        return true;
    default:
        return false;
    }
}

void DHCP_Client_Daemon::sh_selecting()
{
    DHCP_TRACE(HXL_DL_VERBOSE, "sh_selecting()\n");
    DHCP_Message request;
    dhcp_make_message(request, DHCP_REQUEST, xid_, mac_, vendor_class_.c_str());
    dhcp_put_parameter_request(request);
    request.put_option(DHO_REQUESTED_ADDRESS, requested_);
    request.put_option(DHO_SERVER_IDENTIFIER, server_id_);
    request.end_options();

    // Starts at 1 because the loop doubles it before the first send, which makes the first window
    // 2 s.
    uint32_t window = 1;
    for (int attempt = 0; attempt < REQUEST_ATTEMPTS; ++attempt) {
        if (window < MAX_WINDOW)
            window *= 2;
        DHCP_TRACE(HXL_DL_VERBOSE2, "sending dhcprequest\n");
        send_raw(request);
        if (take_packets(uptime() + window, &DHCP_Client_Daemon::take_answer) != TAKE_TIMEOUT)
            return;
    }
    DHCP_TRACE(HXL_DL_WARNING, "timeout while waiting for ACK\n");
    set_state(INIT);
}

void DHCP_Client_Daemon::sh_bound()
{
    DHCP_TRACE(HXL_DL_VERBOSE, "sh_bound()\n");
    // Nothing is received while the client sleeps until T1; request_lease opens a UDP socket when
    // it is needed.
    close_socket();
    if (uptime() < t1_ && !sleep_until(t1_))
        return;
    xid_ = new_xid();
    // Read again, since the sleep may have run past more than T1. With T1 at 1050, T2 at 1088 and
    // the end at 1100, waking at 1090 goes straight to REBINDING.
    const uint32_t now = uptime();
    if (now < t2_)
        set_state(RENEWING);
    else if (now < lease_end_)
        set_state(REBINDING);
    else
        set_state(INIT);
}

void DHCP_Client_Daemon::sh_renewing()
{
    DHCP_TRACE(HXL_DL_VERBOSE, "sh_renewing()\n");
    // False means the deadline or a stop, and only the deadline may move the state. On true,
    // take_answer has already set BOUND or INIT.
    if (!request_lease(t2_, server_id_) && !stop_requested())
        set_state(REBINDING);
}

void DHCP_Client_Daemon::sh_rebinding()
{
    DHCP_TRACE(HXL_DL_VERBOSE, "sh_rebinding()\n");
    // Broadcast, so that another server can extend the lease. If none answers before it ends, INIT
    // reports the loss.
    if (!request_lease(lease_end_, 0xFFFFFFFF) && !stop_requested())
        set_state(INIT);
}

// True only when an answer settled the exchange. A deadline already past returns false without
// sending.
bool DHCP_Client_Daemon::request_lease(uint32_t deadline, uint32_t destination)
{
    DHCP_Message request;
    dhcp_make_message(request, DHCP_REQUEST, xid_, mac_, vendor_class_.c_str());
    // The address goes in ciaddr, without the requested-address and server-id options that the
    // REQUEST in sh_selecting carries; RFC 2131 tells the two kinds of request apart this way.
    request.set_ciaddr(requested_);
    dhcp_put_parameter_request(request);
    request.end_options();
    init_socket(false, true);

    for (uint32_t now = uptime(); now < deadline; now = uptime()) {
        const uint32_t window = dhcp_request_window(now, deadline);
        DHCP_TRACE(HXL_DL_VERBOSE2, "sending dhcprequest (%s)\n", state_name(state()));
        send_udp(request, destination);
        // The sum can wrap in 32 bits: 4294967290 + 60 gives 54, which would be an end already
        // past, so it becomes DHCP_NEVER.
        const uint32_t end = now + window < now ? DHCP_NEVER : now + window;
        Take taken = take_packets(end, &DHCP_Client_Daemon::take_answer);
        if (taken != TAKE_TIMEOUT)
            return taken == TAKE_SETTLED;
    }
    return false;
}

// Needs lock_ held, and must run before the change to BOUND, because it looks at the state the ACK
// arrived in.
void DHCP_Client_Daemon::apply_lease(const DHCP_Message& ack)
{
    // Only the broadcast of REBINDING may be answered by a different server. Its id is adopted
    // before dhcp_read_ack gets it, and later renewals go to it.
    if (state_ == REBINDING) {
        if (const uint8_t* o = dhcp_get_option(ack, DHO_SERVER_IDENTIFIER, 4)) {
            uint32_t server = load_be32(o + 2);
            if (server != server_id_) {
                DHCP_TRACE(HXL_DL_INFO, "rebound to a different server %pa (was %pa)\n", server, server_id_);
                server_id_ = server;
            }
        }
    }
    dhcp_read_ack(ack, server_id_, lease_);
    dhcp_dump_config(lease_);
    DHCP_Lease_Times times = dhcp_lease_times(ack, uptime());
    DHCP_TRACE(HXL_DL_VERBOSE, "lease time %lu s, T1 = %lu s, T2 = %lu s\n", (unsigned long)times.lease,
        (unsigned long)times.t1, (unsigned long)times.t2);
    // These are absolute uptime seconds, counted from the moment the ACK is handled, and can be
    // compared directly with uptime().
    lease_end_ = times.lease_end;
    t1_ = times.t1_time;
    t2_ = times.t2_time;
}
