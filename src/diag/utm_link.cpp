// The unit-test manager link over the RPC framework: connect loop, reports, the manager's calls, queries.
#include "diag/utm_link.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "app/kx7phone.h"
#include "app/program_options.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/log_budget.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_thread.h"

using namespace VF_Srpc;

namespace {

constexpr unsigned kCodes = 83;
constexpr uint16_t kDefaultUtmPort = 49003;
// How long the manager has to answer the registration.
constexpr int kRegistrationWaitMs = 5000;

std::atomic<bool> unit_test_mode {false};
std::atomic<bool> link_up {false};
std::atomic<bool> connect_abort {false};
std::atomic<bool> connecting {false};
// Set by the phone's stop and kept until the next run: no connect loop begins or pauses after it.
std::atomic<bool> link_stopping {false};
// The registration's answer and the manager's first command can arrive together: the command runs
// on the endpoint's thread once the connect thread has taken the answer in (the link marked up, or
// the attempt given up), so that a command closing the link finds it up and closes it whole.
std::mutex registration_mutex;
std::condition_variable registration_settled;
bool registering = false;
std::atomic<uint32_t> utm_address {0};
std::atomic<int> utm_port {0};
uint32_t local_address = 0;
int trace_threshold = 2;
std::atomic<uint8_t> switches[kCodes];
uint8_t saved_switches[kCodes];
Srpc* client = nullptr;
SrpcConn* utm_conn = nullptr;
Srpc* query_server = nullptr;
std::atomic<UtmCommandRunner> command_runner {nullptr};
std::string tftp_option, hif_option, hip_option;
void connect_loop();

// The "-tip" address: a manager the command line names is trusted.
std::atomic<uint32_t> told_address {0};

// The connect loop's own thread: a manager's connect request returns at once, and the query server
// keeps answering while the attempts go on.
class UtmConnector {
public:
    void run() { connect_loop(); }
};
std::mutex connector_mutex;
UtmConnector connector;
KX::Thread_Adaptor<UtmConnector>* connector_thread = nullptr;

uint32_t parse_ipv4(const char* text)
{
    in_addr a {};
    return text && inet_pton(AF_INET, text, &a) == 1 ? ntohl(a.s_addr) : 0;
}

Mutex& report_lock()
{
    static Mutex* m = new Mutex(false, true);
    return *m;
}

Event& abort_event()
{
    static Event* e = new Event(0);
    return *e;
}

UTMLog& utm_log() { return *HXL_Singleton<UTMLog>::instance(); }

KX7phone& phone() { return *HXL_Singleton<KX7phone>::instance(); }

uint16_t utm_instance() { return static_cast<uint16_t>(phone().SecondInstance()); }

KX::String device_id()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().device_id;
}

bool utm_mode_requested()
{
    if (find_option("-t"))
        return true;
    general_info_RA guard;
    return KXConfigManager::instance()->general_info().utm;
}

bool find_ut_option(const char* name, KX::String* value) { return find_option(name, value); }

void run_utm_command(const char* line)
{
    if (UtmCommandRunner runner = command_runner.load())
        runner(line);
}

void set_all(uint8_t value)
{
    for (unsigned code = 1; code < kCodes; ++code)
        switches[code].store(value);
}

void save_switches()
{
    for (unsigned code = 0; code < kCodes; ++code)
        saved_switches[code] = switches[code].load();
}

// What a flood of datagrams may write to the log: the framework's complaints and the refused calls
// each have 20 lines per 10 s; the rest are counted, and summed up at least every 1000.
LogBudget& lout_budget()
{
    static LogBudget* budget = new LogBudget(20, 10000, 1000);
    return *budget;
}

LogBudget& refusal_budget()
{
    static LogBudget* budget = new LogBudget(20, 10000, 1000);
    return *budget;
}

void refusal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refusal(const char* format, ...)
{
    const LogBudget::Verdict verdict = refusal_budget().take();
    if (verdict.skipped)
        utm_log().Warn("UTM: %u more refused calls not logged", verdict.skipped);
    if (!verdict.log)
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    utm_log().Warn("%s", text);
}

// A query server call that changes or tells something is taken only from a manager the phone trusts;
// the sender is the datagram's source address.
bool from_trusted(SrpcConn* conn, const char* call)
{
    const uint32_t from = conn ? conn->RemoteAddress() : 0;
    if (utm_trusted(from))
        return true;
    refusal("UTM %s from %s refused: not a trusted manager", call, IpText(from).c_str());
    return false;
}

}  // namespace

uint32_t utm_listen_address()
{
    const char* setting = std::getenv("KX7_UTM_ADDRESS");
    if (setting && std::strcmp(setting, "0.0.0.0") == 0)
        return 0;
    const uint32_t address = parse_ipv4(setting);
    return address != 0 ? address : INADDR_LOOPBACK;
}

uint32_t utm_retry_delay(unsigned failed) { return std::min<uint32_t>(1000u << std::min(failed, 5u), 30000u); }

bool utm_trusted(uint32_t address)
{
    if (address == 0)
        return false;
    if (address == told_address.load())
        return true;
    const char* list = std::getenv("KX7_UTM_MANAGERS");
    if (!list)
        return false;
    const std::string text(list);
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find_first_of(", ", at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at && parse_ipv4(text.substr(at, end - at).c_str()) == address)
            return true;
        at = end + 1;
    }
    return false;
}

UTMLog::UTMLog()
    : KX::KLog(HXL_Singleton<UtmDebugGroup>::instance())
{
}

void Srpc::Lout(int level, const char* text)
{
    if (level < trace_threshold)
        return;
    const LogBudget::Verdict verdict = lout_budget().take();
    if (verdict.skipped)
        utm_log().Info("Srpc::Lout: %u more lines not logged", verdict.skipped);
    if (verdict.log)
        utm_log().Info("Srpc::Lout %s", text);
}

bool IsUnitTestMode() { return phone().IsUnitTestMode(); }

bool utm_link_active() { return link_up.load(); }

bool utm_report_enabled(unsigned code) { return code < kCodes && switches[code].load() != 0; }

const char* utm_tftp_option() { return tftp_option.c_str(); }
const char* utm_hif_option() { return hif_option.c_str(); }
const char* utm_hip_option() { return hip_option.c_str(); }

void utm_set_command_runner(UtmCommandRunner runner) { command_runner.store(runner); }

void parseUtOptions()
{
    // A new run: the stop of the one before no longer holds.
    link_stopping = false;
    unit_test_mode = find_option("-t");
    phone().SetUnitTestMode(unit_test_mode);
    KX::String value;
    trace_threshold = find_ut_option("-srpc_trace", &value) ? std::atoi(value.c_str()) : 2;
    const struct {
        const char* name;
        std::string* keep;
        const char* line;
    } kept[] = {{"-tftp", &tftp_option, "UT: TFTP address specified in the command line: %s\n"},
        {"-hif", &hif_option, "UT: Home network interface name specified in the command line: %s\n"},
        {"-hip", &hip_option, "UT: Home IP address specified in the command line: %s\n"}};
    for (const auto& k : kept) {
        k.keep->clear();
        if (find_ut_option(k.name, &value)) {
            *k.keep = value.c_str();
            std::printf(k.line, value.c_str());
        }
    }
    local_address = phone().GetLocalAddress();
    KX::String tip, tport;
    told_address = 0;
    if (find_ut_option("-tip", &tip)) {
        std::printf("UT: Server IP address specified in the command line: %s\n", tip.c_str());
        in_addr_t a = inet_addr(tip.c_str());
        utm_address = a == INADDR_NONE ? 0 : ntohl(a);
        told_address = utm_address.load();
    }
    if (find_ut_option("-tport", &tport)) {
        std::printf("UT: Server port number specified in the command line: %s\n", tport.c_str());
        utm_port = std::atoi(tport.c_str());
    }
    std::fflush(stdout);
    for (unsigned code = 0; code < kCodes; ++code) {
        switches[code].store(0);
        saved_switches[code] = 0;
    }
    switches[56].store(1);
    switches[57].store(1);
}

bool startUtmLink()
{
    unit_test_mode = utm_mode_requested();
    phone().SetUnitTestMode(unit_test_mode);
    if (!unit_test_mode || link_stopping.load())
        return false;
    if (InterfaceAddress(-1) == 0 && local_address == 0) {
        utm_log().Info("Reboot requested");
        return true;
    }
    utm_log().Info("UTM Enabled (TCP/RPC connection)");
    // The query server first, so that it answers while the start-up waits for the manager.
    if (phone().Instance() == 0 && !query_server) {
        // Broadcast queries reach only a server bound to every address.
        const uint32_t address = utm_listen_address();
        try {
            auto server =
                std::make_unique<Srpc>(1, Srpc::kUdp | (address == 0 ? Srpc::kBroadcast : 0u), 9997, address, 3);
            server->SetLogFunction(&Srpc::Lout);
            D_Uqapp_::Register(server.get(), srv_Uqapp);
            D_Uqconn_::Register(server.get(), srv_Uqconn);
            D_Uqconnect_::Register(server.get(), srv_Uqconnect);
            D_Uqinst_::Register(server.get(), srv_Uqinst);
            server->Start(true, 0);
            query_server = server.release();
            utm_log().Info("UTM query server on %s:%u", IpText(address).c_str(), 9997u);
        } catch (const Exception& e) {
            utm_log().Err("UTM query server not started: %s", e.Text());
        }
    }
    if (utm_address.load() != 0)
        utm_connect();
    return false;
}

namespace {

// Starts the connect loop on its thread unless one runs; false when one runs already.
bool start_connector()
{
    std::lock_guard<std::mutex> lock(connector_mutex);
    if (link_stopping.load())
        return false;
    if (connecting.exchange(true)) {
        utm_log().Warn("UTM connect already in progress: request refused");
        return false;
    }
    if (connector_thread) {
        connector_thread->join();
        delete connector_thread;
    }
    connector_thread = new KX::Thread_Adaptor<UtmConnector>(&connector, &UtmConnector::run, "UtmConnect");
    connector_thread->start();
    return true;
}

void join_connector()
{
    std::lock_guard<std::mutex> lock(connector_mutex);
    if (connector_thread) {
        connector_thread->join();
        delete connector_thread;
        connector_thread = nullptr;
    }
}

// Takes the client endpoint out for deletion and forgets the connection, releasing its reference first
// (a failed attempt still holds it). The caller holds the report lock.
Srpc* take_client()
{
    if (utm_conn)
        utm_conn->Release();
    utm_conn = nullptr;
    Srpc* taken = client;
    client = nullptr;
    return taken;
}

void connect_loop()
{
    struct Done {
        ~Done() { connecting = false; }
    } done;
    if (link_up)
        utm_close();
    uint16_t port = static_cast<uint16_t>(utm_port.load() ? utm_port.load() : kDefaultUtmPort);
    utm_log().Info("Connecting to UTM (%s:%u)", IpText(utm_address).c_str(), port);
    connect_abort = false;
    abort_event().Reset();
    // A stop asked before the loop began is not lost with the reset: it sets the flag before the event.
    if (link_stopping.load())
        return;
    for (unsigned failed = 0; !connect_abort; ++failed) {
        try {
            {
                // A report being sent holds the lock: the endpoint is replaced between reports.
                MutexGuard guard(&report_lock());
                delete take_client();
                client = new Srpc(0, 0, static_cast<uint16_t>(9800 + phone().Instance()), local_address, 3);
            }
            client->SetLogFunction(&Srpc::Lout);
            D_Ucmd_::Register(client, srv_Ucmd);
            D_Ucmdr_::Register(client, srv_Ucmdr);
            D_Ulctrl_::Register(client, srv_Ulctrl);
            client->Start(true, 0);
            SrpcConn* conn = client->Connect(utm_address, port, 0);
            if (!conn)
                throw Exception("Connection failed\n");
            utm_conn = conn;
            UtmRegisterRec reg;
            reg.app_id.set(static_cast<uint16_t>(app_id()));
            reg.instance.set(utm_instance());
            reg.one.set(1);
            reg.device_id.set(device_id().c_str());
            UtmResult16 result;
            {
                std::lock_guard<std::mutex> lock(registration_mutex);
                registering = true;
            }
            // Settled when this attempt ends, by the return below or by an exception.
            struct Settle {
                ~Settle()
                {
                    {
                        std::lock_guard<std::mutex> lock(registration_mutex);
                        registering = false;
                    }
                    registration_settled.notify_all();
                }
            } settle;
            if (conn->Call(2, &reg, sizeof reg, &result, sizeof result, kRegistrationWaitMs) != 0) {
                std::string error = Srpc::ErrorCodeText(conn->LastError(), conn->LastSystemError());
                throw Exception("Registration error %s", error.c_str());
            }
            utm_log().Info("Instance %d connected to UTM (%s:%d)", utm_instance(), IpText(conn->LocalAddress()).c_str(),
                conn->LocalPort());
            link_up = true;
            connect_abort = false;
            UTLog(56, "%d", utm_instance());
            return;
        } catch (const Exception& e) {
            if (phone().IsStopping() || link_stopping.load())
                return;
            utm_log().Err("UTM connection failed: %s", e.Text());
            // A growing pause between attempts; a disconnect request ends the wait at once.
            abort_event().Wait(utm_retry_delay(failed));
            if (phone().IsStopping() || link_stopping.load())
                return;
            if (!connect_abort)
                utm_log().Info("Trying again...");
        }
    }
    utm_log().Warn("Connecting aborted");
    utm_close();
    connect_abort = false;
}

}  // namespace

void utm_connect()
{
    // The caller waits for the loop's end: registered, aborted or quitting.
    if (start_connector())
        join_connector();
}

void utm_close()
{
    // A manager's "ut_off" and the phone's stop can close at the same moment: the link is closed once.
    static std::mutex close_mutex;
    std::lock_guard<std::mutex> lock(close_mutex);
    connect_abort = true;
    abort_event().Set(1);
    if (link_up) {
        if (utm_conn) {
            utm_conn->Call(3, nullptr, 0, nullptr, 0, 0);
            utm_conn->Delete(false);
            utm_conn->Release();
            utm_conn = nullptr;
        }
        utm_log().Info("Disconnected from UTM");
    }
    link_up = false;
}

void utm_disconnect() { utm_close(); }

void utm_stop()
{
    link_stopping = true;
    connect_abort = true;
    abort_event().Set(1);
}

void utm_shutdown()
{
    utm_stop();
    // The query server first, so that no connect request starts another connect thread.
    delete query_server;
    query_server = nullptr;
    utm_close();
    join_connector();
    Srpc* ended = nullptr;
    {
        // Taken out under the report lock, deleted outside it: a command of the manager still running
        // on the endpoint's thread may send a report.
        MutexGuard guard(&report_lock());
        ended = take_client();
    }
    delete ended;
}

void UTLog(unsigned code, const char* format, ...)
{
    if (code >= kCodes || !switches[code].load())
        return;
    auto rec = std::make_unique<UtmReportRec>();
    rec->code.set(static_cast<uint16_t>(code));
    va_list args;
    va_start(args, format);
    vsnprintf(rec->text.b, 1024, format, args);
    va_end(args);
    MutexGuard guard(&report_lock());
    // Without a client endpoint nothing is sent.
    if (!client)
        return;
    utm_log().Diag("UTLog: (%u) %s", code, rec->text.b);
    if (client->Call(1, rec.get(), sizeof *rec, nullptr, 0, 0) != 0) {
        utm_log().Err("UTLog: %s", client->ErrorText().c_str());
        link_up = false;
    }
}

namespace {

// Runs a manager's command line once the link is settled; 1 when the link is no longer up after it (the
// command closed it: no result is sent then).
int run_link_command(const char* line)
{
    {
        // A command can only follow the registration's answer, so the wait is short; a manager that
        // sends one unanswered holds its own endpoint until the registration gives up.
        std::unique_lock<std::mutex> lock(registration_mutex);
        registration_settled.wait_for(
            lock, std::chrono::milliseconds(kRegistrationWaitMs + 1000), [] { return !registering; });
    }
    run_utm_command(line);
    return link_up ? 0 : 1;
}

}  // namespace

int srv_Ucmd(SrpcConn*, UtmCommandRec* args, UtmResult16*)
{
    args->line.b[sizeof args->line.b - 1] = 0;
    const char* line = args->line.get();
    if (!*line)
        return 0;
    utm_log().Info("Cmd: %s", line);
    return run_link_command(line);
}

int srv_Ucmdr(SrpcConn*, UtmCommandRec* args)
{
    args->line.b[sizeof args->line.b - 1] = 0;
    const char* line = args->line.get();
    if (!*line)
        return 0;
    utm_log().Info("Cmdr: %s", line);
    return run_link_command(line);
}

int srv_Ulctrl(SrpcConn*, UtmLogControlRec* args)
{
    switch (args->operation.get()) {
    case 1:
        save_switches();
        break;
    case 2:
        for (unsigned code = 0; code < kCodes; ++code)
            switches[code].store(saved_switches[code]);
        break;
    case 3:
        save_switches();
        set_all(0);
        break;
    case 4:
        save_switches();
        set_all(1);
        break;
    case 5:
        set_all(0);
        break;
    case 6:
        set_all(1);
        break;
    default:
        break;
    }
    uint8_t action = args->action.get();
    if (action == 1 || action == 2) {
        for (const SrpcU16& slot : args->codes) {
            uint16_t code = slot.get();
            if (code >= 1 && code < kCodes)
                switches[code].store(action == 2 ? 1 : 0);
        }
    }
    return 0;
}

int srv_Uqapp(SrpcConn* conn, UtmQueryRec* args)
{
    // The reply carries the phone's MAC address and SIP identity.
    if (!from_trusted(conn, "query"))
        return 1;
    args->device_id.b[sizeof args->device_id.b - 1] = 0;
    uint16_t app = args->app_id.get();
    if (app != 0xFFFF && app != app_id())
        return 1;
    uint16_t inst = args->instance.get();
    if (inst != 0xFFFF && inst != utm_instance())
        return 1;
    KX::String id = device_id();
    const char* wanted = args->device_id.get();
    if (wanted[0] != '*' && std::strcmp(wanted, id.c_str()) != 0)
        return 1;
    UtmQueryReplyRec reply;
    reply.app_id.set(static_cast<uint16_t>(app_id()));
    reply.instance.set(utm_instance());
    reply.one.set(1);
    reply.device_id.set(id.c_str());
    reply.mac.set(KXConfigManager::instance()->GetMacAddress().c_str());
    try {
        Srpc endpoint(0, Srpc::kUdp, 0, local_address, 3);
        endpoint.SetLogFunction(&Srpc::Lout);
        if (SrpcConn* to = endpoint.Connect(conn->RemoteAddress(), args->reply_port.get(), 0)) {
            endpoint.Call(6, &reply, sizeof reply, nullptr, 0, 0);
            to->Release();
        }
    } catch (const Exception& e) {
        Srpc::Lout(2, e.Text());
    }
    return 1;
}

int srv_Uqconn(SrpcConn* conn)
{
    if (!from_trusted(conn, "connect request"))
        return 1;
    const uint32_t from = conn->RemoteAddress();
    if (connecting.load()) {
        refusal("UTM connect already in progress: request refused");
        return 1;
    }
    utm_address = from;
    utm_port = 0;
    start_connector();
    return 1;
}

int srv_Uqconnect(SrpcConn* conn, UtmAddressRec* args)
{
    const uint32_t from = conn ? conn->RemoteAddress() : 0;
    const uint32_t address = args->address.get();
    if (!utm_trusted(from) || !utm_trusted(address)) {
        refusal("UTM address %s from %s refused: not a trusted manager", IpText(address).c_str(), IpText(from).c_str());
        return 1;
    }
    utm_address = address;
    utm_port = args->port.get();
    return 1;
}

int srv_Uqinst(SrpcConn* conn, UtmInstanceRec* args)
{
    if (!from_trusted(conn, "instance id"))
        return 1;
    phone().SetSecondInstance(args->instance.get());
    return 1;
}

void utm_reset_for_test()
{
    utm_shutdown();
    connect_abort = false;
    link_stopping = false;
    utm_address = 0;
    utm_port = 0;
    told_address = 0;
    link_up = false;
    unit_test_mode = false;
}
