// Debug commands of the system family (CPU, heap, back traces, version, profiling, the application's
// life, the unit-test link) and the hand-over of the others to the application's port.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "board/build_info.h"
#include "board/hardware_info.h"
#include "board/kill_util.h"
#include "board/os_stat.h"
#include "board/profiler.h"
#include "diag/tterm_commands.h"
#include "diag/utm_link.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_time.h"

namespace {

struct Mem_Snapshot {
    bool first_run = true;
    long first_arena = 0, first_used = 0, last_arena = 0, last_used = 0;
};
Mem_Snapshot mem_snapshot;

}  // namespace

KX::String print_grouped(int value)
{
    if (value < 1000)
        return KX::String::format("%d", value);
    KX::String text = print_grouped(value / 1000);
    return text + KX::String::format(".%03d", value % 1000);
}

KX::String print_mem_deltas(int d1, int d2)
{
    auto one = [](int d) {
        const long magnitude = d < 0 ? -static_cast<long>(d) : d;
        return KX::String(d < 0 ? "-" : "+") + print_grouped(static_cast<int>(magnitude));
    };
    return KX::String("(") + one(d1) + "/" + one(d2) + ")";
}

int tterm_top(int, char*[], KX::Command_Output& out)
{
    auto stat = std::make_unique<OsStat>();
    stat->read_cpu_stat();
    msleep(1000);
    stat->read_cpu_stat();
    const unsigned user = stat->user_permille(), nice = stat->nice_permille(), sys = stat->system_permille();
    const unsigned busy = user + nice + sys;
    const unsigned idle = busy > 1000 ? 0 : 1000 - busy;
    out.printf("User: %u.%0u%%, nice: %u.%0u%%, sys: %u.%0u%%, idle: %u.%0u%%\n", user / 10, user % 10, nice / 10,
        nice % 10, sys / 10, sys % 10, idle / 10, idle % 10);
    return 0;
}

int tterm_mem(int, char*[], KX::Command_Output& out)
{
    const struct mallinfo2 info = ::mallinfo2();
    const long arena = static_cast<long>(info.arena), used = static_cast<long>(info.uordblks);
    Mem_Snapshot& s = mem_snapshot;
    KX::String line = "Memory: ";
    line += " Total: ";
    line += print_grouped(static_cast<int>(arena));
    line += " ";
    if (!s.first_run)
        line += print_mem_deltas(static_cast<int>(arena - s.last_arena), static_cast<int>(arena - s.first_arena));
    line += " Alloc: ";
    line += print_grouped(static_cast<int>(used));
    line += " ";
    if (!s.first_run)
        line += print_mem_deltas(static_cast<int>(used - s.last_used), static_cast<int>(used - s.first_used));
    out.printf("%s\n", line.c_str());
    if (s.first_run) {
        s.first_arena = arena;
        s.first_used = used;
        s.first_run = false;
    }
    s.last_arena = arena;
    s.last_used = used;
    return 0;
}

int tterm_bt(int, char*[], KX::Command_Output&)
{
    kill_by_name(SIGUSR1, 0);
    return 0;
}

int tterm_version(int, char*[], KX::Command_Output& out)
{
    KX::String board;
    try {
        board = HardwareInfo().name();
    } catch (const HXL_Exception&) {
        board = "unknown";
    }
    const KX::String text = KX::String::format(
        "%s:Version=%s;Build=%s;Date=%s", board.c_str(), get_build_version(), get_build_number(), get_build_date());
    out.printf("%s\n", text.c_str());
    if (utm_link_active())
        UTLog(44, "%s", text.c_str());
    return 0;
}

int tterm_reboot(int argc, char*[], KX::Command_Output& out)
{
    if (argc != 1) {
        tterm_usage(out);
        return 0;
    }
    if (TTerm_App_Port* app = tterm_ports().app)
        app->reboot();
    else
        out.printf("reboot: not available\n");
    return 0;
}

int tterm_quit(int argc, char*[], KX::Command_Output& out)
{
    if (argc != 1) {
        tterm_usage(out);
        return 0;
    }
    if (TTerm_App_Port* app = tterm_ports().app)
        app->quit();
    else
        out.printf("quit: not available\n");
    return 0;
}

// The device reboot is the host PC's here: it is never done.
int tterm_sysreboot(int argc, char* argv[], KX::Command_Output& out)
{
    TTerm_App_Port* app = tterm_ports().app;
    if (!app || !app->run("sysreboot", argc, argv, out))
        out.printf("sysreboot: not available on this platform\n");
    return 0;
}

int tterm_pit(int argc, char* argv[], KX::Command_Output& out)
{
    auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out);
    const KX::String name = context ? context->row.name : argv[0];
    Profile* profile = HXL_Singleton<Profile>::instance();
    (void)argc;
    if (name == "pit_start")
        profile->Start(__FILE__, __LINE__);
    else if (name == "pit_stop")
        profile->Stop();
    else
        profile->Print();
    return 0;
}

int tterm_tail(int argc, char* argv[], KX::Command_Output& out)
{
    const int n = argc >= 2 ? std::atoi(argv[1]) : 500;
    TTerm_App_Port* app = tterm_ports().app;
    if (!app) {
        out.printf("tail: not available\n");
        return 0;
    }
    if (n > 0)
        out.write(app->last_terminal_lines(n).c_str());
    return 0;
}

// Allocates doubling blocks until one fails, then reports the failure as the allocator's exception.
// The sizes stop at the largest the type holds.
int tterm_test(int, char*[], KX::Command_Output& out)
{
    out.printf("Test command received\n");
    if (utm_link_active())
        UTLog(47, "test");
    for (size_t size = 1024;; size *= 2) {
        std::printf("Allocating %zu\n", size);
        std::fflush(stdout);
        void* block = std::malloc(size);
        if (!block)
            throw std::bad_alloc();
        std::free(block);
        if (size > SIZE_MAX / 2)
            return 0;
    }
}

int tterm_ut_off(int, char*[], KX::Command_Output&)
{
    utm_disconnect();
    return 0;
}

int tterm_ut_print(int argc, char* argv[], KX::Command_Output& out)
{
    for (int i = 1; i < argc; ++i)
        out.printf("%s ", argv[i]);
    out.printf("\n");
    return 0;
}
