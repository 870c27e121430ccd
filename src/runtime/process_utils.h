// Process utilities: shell commands, signalling by pid and by name, retrying reads and writes,
// the reboot-reason and flash-lock texts and the lock-monitor watchdog.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace KX {
class LockMonitorTable;
}

// Runs command with "/bin/sh -c" in a child detached into its own session, standard input and
// outputs on /dev/null, no inherited descriptor above 2. The child's pid, or -1 (null command,
// fork failed). The child exits with 127 when the shell cannot be run.
pid_t runShellCommand(const char* command);
// waitpid without options, repeated after EINTR: the child's wait status, or -1.
int waitForChild(pid_t pid);
// True while the child has not ended (waitpid with WNOHANG answers 0).
bool childRunning(pid_t pid);

// Sends signal to one process: 0, or -1 with errno (ESRCH, EPERM; EINVAL for a pid below 1,
// which would reach a whole process group or every process).
int killProcess(pid_t pid, int signal);
// Sends signal to every process of this user whose program name is name (this one included):
// 0 when at least one was signalled, -1 with errno otherwise (ESRCH when none matched).
int killAll(const char* name, int signal);

// read, repeated after EINTR: the count read, or -1.
ssize_t readRetry(int fd, void* buffer, size_t n);
// Writes all n bytes, going on after partial writes and EINTR: n, or -1 (a write of 0 bytes or
// any other error).
ssize_t writeAll(int fd, const void* buffer, size_t n);

// Process-wide flag bytes named by the texts below; nothing in the system sets them yet.
extern std::atomic<unsigned char> rebootReasonFlags;
extern std::atomic<unsigned char> flashLockFlags;
// "Reboot was initiated" (bit 0) ... "Reboot from MenuExit" (bit 4), else "No reboot".
const char* rebootReasonText();
// "Flash Device Constructor" (bit 0), "... Erase" (bit 1), "... Write" (bit 2), else
// "No lock in Flash Device".
const char* flashLockText();

// One pass of the watchdog over the slots handed out: a slot inside its section (entries and
// exits differ) whose exit count has not moved since the last pass is one pass more stuck, any
// other slot is not stuck. True when a slot has just become stuck for 5 passes.
bool lockMonitorCheck(KX::LockMonitorTable& table);
// Runs while the table's running flag is set: a pass every period_ms (a deadline, ended early by
// LockMonitorTable::stop); a slot stuck for 5 passes makes it send SIGUSR1 to this process, whose
// handler writes the stack report.
void lockMonitorWatchdog(KX::LockMonitorTable& table, unsigned period_ms = 1000);
