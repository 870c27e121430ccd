// The link to a unit-test manager: options, connection and registration, reports, and its calls.
#pragma once

#include <cstdint>

#include "diag/srpc.h"
#include "hxl/hxl_debug_group.h"
#include "runtime/log.h"

// Trace channel "UTM" of the link: enabled, level 2, thread id, ms time and group name.
class UtmDebugGroup : public HXL_Debug_Group {
public:
    UtmDebugGroup()
        : HXL_Debug_Group("UTM", true, 2, 0x23)
    {
    }
};

// The link's log, one per process (HXL_Singleton<UTMLog>).
class UTMLog : public KX::KLog {
public:
    UTMLog();
    ~UTMLog() override = default;
};

// Reads the link's command-line options ("-t", "-srpc_trace", "-tftp", "-hif", "-hip", "-tip",
// "-tport") and resets the report switches (56 and 57 on).
void parseUtOptions();
// Starts the link when unit-test mode is asked for; true asks the caller to restart the phone.
bool startUtmLink();
// Connects and registers with the manager on the connect thread "UtmConnect", with a growing pause
// between attempts, and waits until registered, aborted or quitting.
void utm_connect();
void utm_close();
void utm_disconnect();
// The phone is stopping: a connect loop ends its pause at once, and none begins until the next run's
// parseUtOptions. Safe from any thread, before or while the loop runs.
void utm_stop();
// At shutdown (utm_stop first): the query server ended, the link closed, the connect thread joined and the client
// endpoint deleted.
void utm_shutdown();
// Sends a report with the code (0..82) while its switch is on.
void UTLog(unsigned code, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool utm_link_active();
bool IsUnitTestMode();

// Where the query server listens: the setting KX7_UTM_ADDRESS (an IPv4 address, "0.0.0.0" for every
// address and broadcasts), loopback without it.
uint32_t utm_listen_address();
// Whether the phone may connect to a manager at the address (host order): the "-tip" address, or one
// of the setting KX7_UTM_MANAGERS (IPv4 addresses separated by commas or blanks).
bool utm_trusted(uint32_t address);

// The pause in ms after a failed connection attempt, with failed the attempts that failed before it:
// one second, doubled each time up to half a minute.
uint32_t utm_retry_delay(unsigned failed);

// Values of the options the start-up uses; empty when not given.
const char* utm_tftp_option();
const char* utm_hif_option();
const char* utm_hip_option();

// Runs a manager's command line through the debug shell; the debug terminal installs it. Without a
// runner (no debug terminal) lines are not run.
using UtmCommandRunner = void (*)(const char* line);
void utm_set_command_runner(UtmCommandRunner runner);

// Server functions of the link (on the client endpoint and on the query server).
int srv_Ucmd(VF_Srpc::SrpcConn* conn, VF_Srpc::UtmCommandRec* args, VF_Srpc::UtmResult16* result);
int srv_Ucmdr(VF_Srpc::SrpcConn* conn, VF_Srpc::UtmCommandRec* args);
int srv_Ulctrl(VF_Srpc::SrpcConn* conn, VF_Srpc::UtmLogControlRec* args);
int srv_Uqconnect(VF_Srpc::SrpcConn* conn, VF_Srpc::UtmAddressRec* args);
int srv_Uqapp(VF_Srpc::SrpcConn* conn, VF_Srpc::UtmQueryRec* args);
int srv_Uqconn(VF_Srpc::SrpcConn* conn);
int srv_Uqinst(VF_Srpc::SrpcConn* conn, VF_Srpc::UtmInstanceRec* args);

// For tests: the report switch of a code, and the link's state reset between runs.
bool utm_report_enabled(unsigned code);
void utm_reset_for_test();
