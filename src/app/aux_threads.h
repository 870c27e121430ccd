// Threads of the application object (web server, DHCP progress, shutdown invoker) and the directory guards.
#pragma once

#include <atomic>

#include "hxl/hxl_thread.h"
#include "hxl/kx_string.h"

// The thread "WebS" that runs the web server's loop for the web configuration interface.
class WebServerThread : public HXL_Thread {
public:
    WebServerThread();
    ~WebServerThread() override;
    void Start();
    // Sets the loop's stop flag, then stops and joins the thread.
    void Stop();
    bool IsRunning() const { return running_.load(); }

protected:
    void execute() override;

private:
    std::atomic<bool> running_;
};

// The thread "DHCPBusy": shows the DHCP progress once the phone is idle; deleting it removes it.
class DHCPBusyReport : public HXL_Thread {
public:
    DHCPBusyReport();
    ~DHCPBusyReport() override;
    bool Shown() const { return shown_.load(); }

protected:
    void execute() override;

private:
    std::atomic<bool> shown_;
};

// The thread "StunRetry": runs the STUN discovery again after the start-up went on without it, waiting
// 10 s, then twice as long after each failure up to 320 s, until the service is up or the phone quits.
class StunRetry : public HXL_Thread {
public:
    StunRetry();
    // Waits for the thread, which a quit request of the application object ends.
    ~StunRetry() override;

protected:
    void execute() override;
};

// The thread "RestartWait": restarts the phone once it is idle (KX7phone::Reboot with the wait), so that
// the thread that found the change needing the restart goes on with its work meanwhile.
class RestartWait : public HXL_Thread {
public:
    RestartWait();
    // Waits for the thread, which a quit request of the application object ends.
    ~RestartWait() override;

protected:
    void execute() override;
};

// The thread "ShutdownInvoker": waits until no call is active, then reboots the system; it deletes
// itself when its body ends.
class __ShutdownInvoker : public HXL_Thread {
public:
    __ShutdownInvoker();
    ~__ShutdownInvoker() override = default;

protected:
    void execute() override;
};

// Enters a directory for the object's lifetime; throws HXL_Exception "Cannot chdir to '%s'".
class TemporaryDirectoryChanger {
public:
    explicit TemporaryDirectoryChanger(const char* path);
    virtual ~TemporaryDirectoryChanger();
    TemporaryDirectoryChanger(const TemporaryDirectoryChanger&) = delete;
    TemporaryDirectoryChanger& operator=(const TemporaryDirectoryChanger&) = delete;

private:
    KX::String saved_dir_;
};

// Enters the start directory of the program (the data folder the run function entered), so a thread
// that guards itself with it runs in the same folder as the rest of the process.
class StartDirectoryGuard : public TemporaryDirectoryChanger {
public:
    StartDirectoryGuard();
    ~StartDirectoryGuard() override = default;

    // The start directory; empty until set (then the current directory is used).
    static void SetStartDirectory(const char* path);
    static KX::String StartDirectory();
};
