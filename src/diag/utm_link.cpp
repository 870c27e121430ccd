// The unit-test manager link over the RPC framework: connect loop, reports, the manager's calls, queries.
#include "diag/utm_link.h"

#include <arpa/inet.h>

#include <atomic>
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
#include "hxl/hxl_object_manager.h"

using namespace VF_Srpc;

namespace {

constexpr unsigned kCodes = 83;
constexpr uint16_t kDefaultUtmPort = 49003;

std::atomic<bool> unit_test_mode{false};
std::atomic<bool> link_up{false};
std::atomic<bool> connect_abort{false};
std::atomic<bool> connecting{false};
std::atomic<uint32_t> utm_address{0};
std::atomic<int> utm_port{0};
uint32_t local_address = 0;
int trace_threshold = 2;
std::atomic<uint8_t> switches[kCodes];
uint8_t saved_switches[kCodes];
Srpc* client = nullptr;
SrpcConn* utm_conn = nullptr;
Srpc* query_server = nullptr;
std::atomic<UtmCommandRunner> command_runner{nullptr};
std::string tftp_option, hif_option, hip_option;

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

UTMLog& utm_log()
{
    return *HXL_Singleton<UTMLog>::instance();
}

KX7phone& phone()
{
    return *HXL_Singleton<KX7phone>::instance();
}

uint16_t utm_instance()
{
    return static_cast<uint16_t>(phone().SecondInstance());
}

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

bool find_ut_option(const char* name, KX::String* value)
{
    return find_option(name, value);
}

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

}  // namespace

UTMLog::UTMLog() : KX::KLog(HXL_Singleton<UtmDebugGroup>::instance()) {}

void Srpc::Lout(int level, const char* text)
{
    if (level >= trace_threshold)
        utm_log().Info("Srpc::Lout %s", text);
}

bool IsUnitTestMode()
{
    return phone().IsUnitTestMode();
}

bool utm_link_active()
{
    return link_up.load();
}

bool utm_report_enabled(unsigned code)
{
    return code < kCodes && switches[code].load() != 0;
}

const char* utm_tftp_option()
{
    return tftp_option.c_str();
}
const char* utm_hif_option()
{
    return hif_option.c_str();
}
const char* utm_hip_option()
{
    return hip_option.c_str();
}

void utm_set_command_runner(UtmCommandRunner runner)
{
    command_runner.store(runner);
}

void parseUtOptions()
{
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
    if (find_ut_option("-tip", &tip)) {
        std::printf("UT: Server IP address specified in the command line: %s\n", tip.c_str());
        in_addr_t a = inet_addr(tip.c_str());
        utm_address = a == INADDR_NONE ? 0 : ntohl(a);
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
    if (!unit_test_mode)
        return false;
    if (InterfaceAddress(-1) == 0 && local_address == 0) {
        utm_log().Info("Reboot requested");
        return true;
    }
    utm_log().Info("UTM Enabled (TCP/RPC connection)");
    if (utm_address.load() != 0)
        utm_connect();
    if (phone().Instance() == 0 && !query_server) {
        auto server = std::make_unique<Srpc>(1, Srpc::kUdp | Srpc::kBroadcast, 9997, 0, 3);
        server->SetLogFunction(&Srpc::Lout);
        D_Uqapp_::Register(server.get(), srv_Uqapp);
        D_Uqconn_::Register(server.get(), srv_Uqconn);
        D_Uqconnect_::Register(server.get(), srv_Uqconnect);
        D_Uqinst_::Register(server.get(), srv_Uqinst);
        server->Start(true, 0);
        query_server = server.release();
    }
    return false;
}

void utm_connect()
{
    // One connect loop at a time: a second request while one runs is refused.
    if (connecting.exchange(true)) {
        utm_log().Warn("UTM connect already in progress: request refused");
        return;
    }
    struct Done {
        ~Done() { connecting = false; }
    } done;
    if (link_up)
        utm_close();
    uint16_t port = static_cast<uint16_t>(utm_port.load() ? utm_port.load() : kDefaultUtmPort);
    utm_log().Info("Connecting to UTM (%s:%u)", IpText(utm_address).c_str(), port);
    connect_abort = false;
    abort_event().Reset();
    while (!connect_abort) {
        try {
            delete client;
            client = nullptr;
            utm_conn = nullptr;
            client = new Srpc(0, 0, static_cast<uint16_t>(9800 + phone().Instance()), local_address, 3);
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
            if (conn->Call(2, &reg, sizeof reg, &result, sizeof result, 5000) != 0) {
                std::string error = Srpc::ErrorCodeText(conn->LastError(), conn->LastSystemError());
                throw Exception("Registration error %s", error.c_str());
            }
            utm_log().Info("Instance %d connected to UTM (%s:%d)", utm_instance(),
                           IpText(conn->LocalAddress()).c_str(), conn->LocalPort());
            link_up = true;
            connect_abort = false;
            UTLog(56, "%d", utm_instance());
            return;
        } catch (Exception& e) {
            if (phone().IsStopping())
                return;
            utm_log().Err("UTM connection failed: %s", e.Text());
            // A second between attempts; a disconnect request ends the wait at once.
            abort_event().Wait(1000);
            if (phone().IsStopping())
                return;
            utm_log().Info("Trying again...");
        }
    }
    utm_log().Warn("Connecting aborted");
    utm_close();
    connect_abort = false;
}

void utm_close()
{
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

void utm_disconnect()
{
    utm_close();
}

void UTLog(unsigned code, const char* format, ...)
{
    if (code >= kCodes || !switches[code].load())
        return;
    // Without a client endpoint nothing is sent.
    if (!client)
        return;
    auto rec = std::make_unique<UtmReportRec>();
    rec->code.set(static_cast<uint16_t>(code));
    va_list args;
    va_start(args, format);
    vsnprintf(rec->text.b, 1024, format, args);
    va_end(args);
    MutexGuard guard(&report_lock());
    utm_log().Diag("UTLog: (%u) %s", code, rec->text.b);
    if (client->Call(1, rec.get(), sizeof *rec, nullptr, 0, 0) != 0) {
        utm_log().Err("UTLog: %s", client->ErrorText().c_str());
        link_up = false;
    }
}

int srv_Ucmd(SrpcConn*, UtmCommandRec* args, UtmResult16*)
{
    args->line.b[sizeof args->line.b - 1] = 0;
    const char* line = args->line.get();
    if (!*line)
        return 0;
    utm_log().Info("Cmd: %s", line);
    run_utm_command(line);
    return link_up ? 0 : 1;
}

int srv_Ucmdr(SrpcConn*, UtmCommandRec* args)
{
    args->line.b[sizeof args->line.b - 1] = 0;
    const char* line = args->line.get();
    if (!*line)
        return 0;
    utm_log().Info("Cmdr: %s", line);
    run_utm_command(line);
    return link_up ? 0 : 1;
}

int srv_Ulctrl(SrpcConn*, UtmLogControlRec* args)
{
    switch (args->operation.get()) {
    case 1: save_switches(); break;
    case 2:
        for (unsigned code = 0; code < kCodes; ++code)
            switches[code].store(saved_switches[code]);
        break;
    case 3: save_switches(); set_all(0); break;
    case 4: save_switches(); set_all(1); break;
    case 5: set_all(0); break;
    case 6: set_all(1); break;
    default: break;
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
    } catch (Exception& e) {
        Srpc::Lout(2, e.Text());
    }
    return 1;
}

int srv_Uqconn(SrpcConn* conn)
{
    utm_address = conn->RemoteAddress();
    utm_port = 0;
    utm_connect();
    return 1;
}

int srv_Uqconnect(SrpcConn*, UtmAddressRec* args)
{
    utm_address = args->address.get();
    utm_port = args->port.get();
    return 1;
}

int srv_Uqinst(SrpcConn*, UtmInstanceRec* args)
{
    phone().SetSecondInstance(args->instance.get());
    return 1;
}

void utm_reset_for_test()
{
    utm_close();
    delete client;
    client = nullptr;
    delete query_server;
    query_server = nullptr;
    connect_abort = false;
    utm_address = 0;
    utm_port = 0;
    link_up = false;
    unit_test_mode = false;
}
