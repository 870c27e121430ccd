// Signal handler installation, the handler table, signal masks and the termination request.
#include "runtime/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/signals_internal.h"

namespace {

// Decides what the process does on each signal in signal_table and keeps the replaced actions so
// that they can be put back. install_signal_handlers walks the table and installs through
// set_signal_handle or set_term_signal_handle, which save the old action in sign_data;
// restore_signal_handlers undoes this. The reporting handlers differ only in the switches they
// pass to crash_report. Termination is a request: term_signal_handler or wait_for_signals sets a
// flag that is_terminating shows to the rest of the program.
constexpr int kSignalCount = 128;

// Indexed by signal number. While saved is true, action holds what was in force before the
// installation. Entry 0 belongs to no signal, and get_sign_data hands it out for numbers out of
// range.
Sign_Data sign_data[kSignalCount];

// Written inside a signal handler and read by ordinary code, hence volatile sig_atomic_t.
volatile sig_atomic_t terminating = 0;
volatile sig_atomic_t term_signal = 0;

// The "signal" debug group: enabled, warnings and errors only.
class SignalDebugGroup : public HXL_Debug_Group {
public:
    SignalDebugGroup()
        : HXL_Debug_Group("signal", true, HXL_DL_WARNING, 0x23)
    {
    }
};

template <class... Args> void trace(int level, const char* format, Args... args)
{
    HXL_Singleton<SignalDebugGroup>::instance()->print_if_enabled(level, format, args...);
}

bool valid_signal(int sig) { return sig > 0 && sig < kSignalCount; }

// The first six values have a handler in handler_of. The others are dealt with in
// install_signal_handlers: term installs a one-argument handler, none leaves the signal alone, and
// blocked relies on the block_signal call after the loop.
enum class Handling { fatal, abort, notify, quit, trace, ignore, term, none, blocked };

struct Signal_Row {
    int sig;
    Handling handling;
    // False leaves a signal alone that is already ignored when the handlers are installed. A
    // process started with SIGPIPE ignored, for example, goes on ignoring it.
    bool force;
};

// In installation order.
const Signal_Row signal_table[] = {
    {SIGFPE, Handling::fatal, true},
    {SIGILL, Handling::fatal, true},
    {SIGSEGV, Handling::fatal, true},
    {SIGBUS, Handling::fatal, true},
    {SIGSYS, Handling::fatal, true},
    {SIGABRT, Handling::abort, true},
    {SIGTRAP, Handling::fatal, true},
    {SIGPIPE, Handling::notify, false},
    {SIGXCPU, Handling::fatal, true},
    {SIGXFSZ, Handling::fatal, true},
    {SIGPWR, Handling::fatal, true},
    {SIGTERM, Handling::term, true},
    {SIGINT, Handling::term, true},
    {SIGQUIT, Handling::quit, false},
    {SIGHUP, Handling::notify, false},
    {SIGALRM, Handling::notify, false},
    {SIGVTALRM, Handling::notify, false},
    {SIGPROF, Handling::quit, false},
    {SIGIO, Handling::notify, false},
    {SIGURG, Handling::notify, false},
    {SIGCHLD, Handling::none, false},
    {SIGCONT, Handling::ignore, true},
    {SIGTSTP, Handling::quit, false},
    {SIGTTIN, Handling::notify, false},
    {SIGTTOU, Handling::notify, false},
    {SIGUSR1, Handling::trace, true},
    {SIGUSR2, Handling::ignore, true},
    {SIGWINCH, Handling::blocked, false},
};

Signal_Handler handler_of(Handling handling)
{
    switch (handling) {
    case Handling::fatal:
        return fatal_signal_handler;
    case Handling::abort:
        return abort_signal_handler;
    case Handling::notify:
        return notify_signal_handler;
    case Handling::quit:
        return quit_signal_handler;
    case Handling::trace:
        return trace_signal_handler;
    case Handling::ignore:
        return ignore_signal_handler;
    default:
        return nullptr;
    }
}

// Changes the mask of the calling thread only. Threads it creates later inherit that mask; those
// already running keep their own.
void change_mask(int how, int sig)
{
    sigset_t signal_set;
    sigemptyset(&signal_set);
    sigaddset(&signal_set, sig);
    if (how == SIG_BLOCK) {
        HXL_ASSERT(!pthread_sigmask(SIG_BLOCK, &signal_set, 0));
        trace(HXL_DL_INFO, "Signal (%d) '%s' blocked\n", sig, signal_text(sig));
    } else {
        HXL_ASSERT(!pthread_sigmask(SIG_UNBLOCK, &signal_set, 0));
        trace(HXL_DL_INFO, "Signal (%d) '%s' unblocked\n", sig, signal_text(sig));
    }
}

}  // namespace

const char* signal_text(int sig)
{
    // sigdescr_np gives null for a number it does not know, and callers print the result with %s.
    const char* text = ::sigdescr_np(sig);
    return text ? text : "Unknown signal";
}

// Prints nothing itself; reset_signal_handle adds the messages. When sigaction fails, saved stays
// true and the restore can be tried again.
bool restore_saved_action(int sig)
{
    if (!valid_signal(sig) || !sign_data[sig].saved)
        return false;
    if (::sigaction(sig, &sign_data[sig].action, nullptr) != 0)
        return false;
    sign_data[sig].saved = false;
    return true;
}

// Installs the action and keeps the one it replaces, so that reset_signal_handle can put it back.
static void install_action(int sig, const struct sigaction& action)
{
    struct sigaction previous { };
    // The old action is recorded only when the new one took effect, so a failed installation
    // leaves the entry as it was.
    if (::sigaction(sig, &action, &previous) == 0) {
        sign_data[sig].action = previous;
        sign_data[sig].saved = true;
        trace(HXL_DL_INFO, "Signal handler for (%d) '%s' installed\n", sig, signal_text(sig));
    } else {
        trace(HXL_DL_ERROR, "Error: unable to setup handle for signal %d :\n%s\n", sig, signal_text(sig));
    }
}

void set_signal_handle(int sig, Signal_Handler handler, bool force)
{
    if (!valid_signal(sig))
        return;
    // Puts the original action back first. Otherwise the installation below would save our own
    // earlier handler as the previous action, and a reset would bring that back instead of the
    // original.
    if (sign_data[sig].saved)
        reset_signal_handle(sig);

    struct sigaction action { };
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = handler;
    // SA_SIGINFO selects the three-argument handler. Without SA_RESTART, a blocking call
    // interrupted by the signal may fail with EINTR.
    action.sa_flags = SA_SIGINFO;

    struct sigaction current { };
    if (::sigaction(sig, nullptr, &current) != 0)
        return;
    if (!force && current.sa_handler == SIG_IGN) {
        trace(HXL_DL_WARNING, "Signal (%d) installation ignored\n", sig);
        return;
    }
    install_action(sig, action);
}

// Installs a plain one-argument handler, so SA_SIGINFO stays unset. There is no test for SIG_IGN
// here: the action is replaced even when the signal was ignored, and the force value of a term row
// is not consulted.
void set_term_signal_handle(int sig, void (*handler)(int))
{
    if (!valid_signal(sig))
        return;
    if (sign_data[sig].saved)
        reset_signal_handle(sig);

    struct sigaction action { };
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    install_action(sig, action);
}

void reset_signal_handle(int sig)
{
    if (!valid_signal(sig) || !sign_data[sig].saved) {
        trace(HXL_DL_ERROR, "reset_signal_handle: Signal %d was not previously installed\n", sig);
        return;
    }
    if (restore_saved_action(sig))
        trace(HXL_DL_INFO, "Signal handler for (%d) '%s' restored\n", sig, signal_text(sig));
    else
        trace(HXL_DL_ERROR, "reset_signal_handle: Error: unable to setup handle for signal %d :\n%s\n", sig,
            signal_text(sig));
}

// Always returns a usable reference. A number out of range is logged and gets entry 0, so check
// the number first if the difference matters.
Sign_Data& get_sign_data(int sig)
{
    if (sig < 0 || sig >= kSignalCount) {
        trace(HXL_DL_ERROR, "Error: get_sign_data (%d). %d >= %d\n", sig, sig, kSignalCount);
        return sign_data[0];
    }
    return sign_data[sig];
}

void block_signal(int sig) { change_mask(SIG_BLOCK, sig); }
void unblock_signal(int sig) { change_mask(SIG_UNBLOCK, sig); }

void install_signal_handlers()
{
    // Runs before any handler that calls crash_report is installed. It also reads the environment
    // in ordinary code, as getenv is not among the functions POSIX allows in a signal handler.
    prepare_crash_report(std::getenv("TALON_LOG_PATH"));
    // Forgets the saved actions without restoring them. To install a second time, call
    // restore_signal_handlers first, or the handlers of the first round are saved as the previous
    // actions.
    for (Sign_Data& entry : sign_data)
        entry = Sign_Data {};

    for (const Signal_Row& row : signal_table) {
        switch (row.handling) {
        case Handling::term:
            set_term_signal_handle(row.sig, term_signal_handler);
            break;
        case Handling::none:
            trace(HXL_DL_INFO, "Signal (%d) '%s' not handled\n", row.sig, signal_text(row.sig));
            break;
        case Handling::blocked:
            break;
        default:
            set_signal_handle(row.sig, handler_of(row.handling), row.force);
            break;
        }
    }
    // Call this before starting threads that should inherit the block.
    block_signal(SIGWINCH);
    load_addr_file("/qelwren/qelwren.addr");
}

void restore_signal_handlers()
{
    for (int sig = 1; sig < kSignalCount; ++sig)
        if (sign_data[sig].saved)
            reset_signal_handle(sig);
}

// SIGXCPU, SIGXFSZ and SIGPWR share fatal_signal_handler but are left out, which is why they do
// not get CR_RAISE.
bool is_fault_signal(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGSYS || sig == SIGTRAP;
}

void fatal_signal_handler(int sig, siginfo_t* info, void* context)
{
    // A fault recurs when the instruction runs again, but a fault signal sent by kill does not:
    // raising it again under the previous action ends the process in both cases. The other
    // signals of this handler (CPU or file-size limit, power) are reported, their previous action
    // put back, and the process carries on.
    unsigned switches = CR_BANNER | CR_TRACE | CR_LOG_DUMP | CR_RESTORE;
    if (is_fault_signal(sig))
        switches |= CR_RAISE;
    crash_report(sig, info, context, switches);
}

void abort_signal_handler(int sig, siginfo_t* info, void* context)
{
    crash_report(sig, info, context, CR_BANNER | CR_TRACE | CR_LOG_DUMP | CR_RESTORE | CR_RAISE);
}

// Asks for neither CR_RESTORE nor CR_RAISE, as these signals are to be reported and not to end the
// process.
void notify_signal_handler(int sig, siginfo_t* info, void* context) { crash_report(sig, info, context, CR_BANNER); }

void quit_signal_handler(int sig, siginfo_t* info, void* context)
{
    crash_report(sig, info, context, CR_BANNER | CR_RESTORE | CR_RAISE);
}

void trace_signal_handler(int sig, siginfo_t* info, void* context) { crash_report(sig, info, context, CR_TRACE); }

// An empty handler differs from SIG_IGN: the signal can still interrupt a blocking call, and after
// exec it returns to the default action, whereas an ignored signal stays ignored.
void ignore_signal_handler(int, siginfo_t*, void*) { }

void term_signal_handler(int sig)
{
    // Once termination is under way, further signals are dropped without a message, and the first
    // one stays recorded.
    if (terminating)
        return;
    char text[160];
    const unsigned n =
        hxl_snprintf(text, sizeof text, "App %s got termination signal %d ...\n", current_app_name(), sig);
    // A result of 160 or more means the text was cut, so only the 159 characters that fit are
    // written.
    write_all(STDERR_FILENO, text, n < sizeof text ? n : sizeof text - 1);
    terminating = 1;
    term_signal = sig;
    write_all(STDERR_FILENO, "exiting...\n", 11);
}

bool is_terminating() { return terminating != 0; }
int termination_signal() { return term_signal; }

// Takes a list ended by 0. It returns at once if termination was already requested, and puts the
// caller's signal mask back before it returns.
void wait_for_signals(const int* signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int* p = signals; p && *p; ++p)
        sigaddset(&set, *p);
    // sigwait takes only signals that are blocked in the waiting thread.
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    while (!terminating) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        // sigwait hands the signal over in ordinary thread context, so normal printing is possible
        // here, unlike in term_signal_handler.
        hxl_eprintf("Got signal %d ...\n", sig);
        hxl_eprintf("exiting...\n");
        term_signal = sig;
        terminating = 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void wait_for_termination()
{
    static const int signals[] = {SIGINT, SIGTERM, 0};
    wait_for_signals(signals);
}

const char* current_app_name() { return "KX7"; }
