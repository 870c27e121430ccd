// Fuzz target: arbitrary terminal bytes through the debug shell's key decoder, line editor, history,
// completion and command interpreter, up to the end of the input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "diag/shell.h"
#include "diag/terminal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        fuzz::start_support_library();
        const std::string& folder = fuzz::private_folder("kx_shell_fuzz_");
        if (!folder.empty())
            ::setenv("TALON_LOG_PATH", folder.c_str(), 1);
        return true;
    }();
    (void)once;
    // One pipe's worth: the writer must not block before the shell reads.
    if (size > 32768)
        size = 32768;
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    if (!fuzz::write_all(fds[1], data, size, false)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::close(fds[1]);
    FILE* in = ::fdopen(fds[0], "r");
    FILE* out = std::fopen("/dev/null", "w");
    {
        TTerminal term(in, out);
        // The shell thread ends at the end of the input.
        term.shell()->join();
    }
    std::fclose(in);
    std::fclose(out);
    return 0;
}
