// Web server thread, DHCP progress thread, shutdown invoker and the directory guards.
#include "app/aux_threads.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "app/app_ports.h"
#include "app/kx7phone.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"

namespace {

// Runs the phone's slow or waiting jobs on threads of their own and provides guards that switch
// the working directory for a scope. Apart from the web server, which has an explicit Start(), the
// threads start in their constructors. Their work goes through the phone singleton and the
// installed application roles. Waits use the phone's SleepFor(), whose true result makes the
// thread give up.
KX7phone& phone() { return *HXL_Singleton<KX7phone>::instance(); }

std::mutex start_dir_mutex;
// A plain string: it outlives the program's string manager.
std::string start_dir;

}  // namespace

WebServerThread::WebServerThread()
    : HXL_Thread("WebS")
    , running_(false)
{
}

WebServerThread::~WebServerThread()
{
    // Skips the stop for a server that was never started or has already been stopped.
    if (running_.load())
        Stop();
}

void WebServerThread::Start()
{
    start();
    running_.store(true);
}

void WebServerThread::Stop()
{
    // The server loop has to be told to end first; joining before that would wait for a WebRun()
    // that is still serving.
    app::WebServer().WebStop();
    stop_and_join();
    running_.store(false);
}

void WebServerThread::execute()
{
    set_os_name("WebS");
    // The process never switches users: the web server runs as the real user already.
    StartDirectoryGuard guard;
    int result = app::WebServer().WebRun();
    if (result == -1)
        phone().Err("cannot start web server");
    else
        phone().Info("SUCCESSFUL EXIT FROM GoAhead web server thread \n");
}

DHCPBusyReport::DHCPBusyReport()
    : HXL_Thread("DHCPBusy")
    , shown_(false)
{
    // Started last, when shown_ already has its initial value, because the new thread may set it
    // at once.
    start();
}

DHCPBusyReport::~DHCPBusyReport()
{
    if (!is_stopped())
        stop_and_join();
    else
        join();
    // Read only after the join, when the thread can no longer change it. Event 14 is sent only if
    // event 13 was accepted, so the two stay paired.
    if (shown_.load()) {
        phone().PostSystemEvent(14, false);
        phone().Diag("DHCP progress bar removed");
    }
}

void DHCPBusyReport::execute()
{
    set_os_name("DHCPBusy");
    if (phone().PostSystemEvent(13, true))
        shown_.store(true);
    phone().Diag("DHCP progress bar started");
}

StunRetry::StunRetry()
    : HXL_Thread("StunRetry")
{
    start();
}

StunRetry::~StunRetry() { stop_and_join(); }

void StunRetry::execute()
{
    set_os_name("StunRetry");
    KX7phone& p = phone();
    constexpr unsigned kFirstWaitMs = 10000, kLongestWaitMs = 320000;
    // The waits double up to the limit: 10, 20, 40, 80, 160 and then 320 seconds for every further
    // try.
    for (unsigned wait = kFirstWaitMs;; wait = std::min(2 * wait, kLongestWaitMs)) {
        if (p.SleepFor(wait) || stop_requested())
            return;
        // Quietly: the phone is up, and a system event now would open a window that blocks calls.
        if (app::Services().StunLookup() == 0) {
            p.Info("STUN discovery succeeded in the background");
            return;
        }
        // Checked again because a stop may have come during the lookup; otherwise the log would
        // announce a try that never happens.
        if (p.IsStopping() || stop_requested())
            return;
        p.Diag("STUN discovery failed again, next try in %u s", std::min(2 * wait, kLongestWaitMs) / 1000);
    }
}

RestartWait::RestartWait()
    : HXL_Thread("RestartWait")
{
    start();
}

RestartWait::~RestartWait() { stop_and_join(); }

void RestartWait::execute()
{
    set_os_name("RestartWait");
    phone().Reboot(true);
}

__ShutdownInvoker::__ShutdownInvoker()
    : HXL_Thread("ShutdownInvoker")
{
    start();
    // The object is left to itself from here on, so it has to be created with new and its creator
    // must not use or delete it afterwards.
    stop_and_delete();
}

void __ShutdownInvoker::execute()
{
    set_os_name("ShutdownInvoker");
    KX7phone& p = phone();
    // First look after 2000 ms, then every 100 ms, until no call is active; a quit ends the wait.
    if (p.SleepFor(2000))
        return;
    while (!app::Sessions().SessionsIdle()) {
        if (p.SleepFor(100))
            return;
    }
    p.SystemReboot();
}

TemporaryDirectoryChanger::TemporaryDirectoryChanger(const char* path)
{
    char buffer[PATH_MAX];
    // If the current folder cannot be read, saved_dir_ stays empty and the destructor restores
    // nothing.
    if (getcwd(buffer, sizeof buffer))
        saved_dir_ = buffer;
    // After a failed change the constructor throws, so the destructor does not run; the folder is
    // still the old one.
    if (chdir(path) != 0)
        throw HXL_Exception(KX::String::format("Cannot chdir to '%s'", path).c_str());
}

TemporaryDirectoryChanger::~TemporaryDirectoryChanger()
{
    if (!saved_dir_.empty() && chdir(saved_dir_.c_str()) != 0) {
        // Nothing to be done: the folder went away.
    }
}

namespace {
KX::String start_directory_or_current()
{
    // An unset start folder is empty; the current folder is used then, and "." if even that cannot
    // be read.
    KX::String dir = StartDirectoryGuard::StartDirectory();
    if (!dir.empty())
        return dir;
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? KX::String(buffer) : KX::String(".");
}
}  // namespace

StartDirectoryGuard::StartDirectoryGuard()
    : TemporaryDirectoryChanger(start_directory_or_current().c_str())
{
}

void StartDirectoryGuard::SetStartDirectory(const char* path)
{
    std::lock_guard<std::mutex> lock(start_dir_mutex);
    // Null is stored as an empty string, which counts as unset; a std::string must not be assigned
    // a null pointer.
    start_dir = path ? path : "";
}

KX::String StartDirectoryGuard::StartDirectory()
{
    std::lock_guard<std::mutex> lock(start_dir_mutex);
    // The result is built before the lock is released, so a concurrent SetStartDirectory() cannot
    // change the text meanwhile.
    return KX::String(start_dir.c_str());
}
