// Fuzz target: syslog header removal over arbitrary log lines, and the debug terminal's command check.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "web/web_info_pages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    const HXL_String in(text.c_str());
    const HXL_String out = removeSyslogHeaders(in, lines);
    if (out.length() > in.length())
        __builtin_trap();
    const HXL_String command = terminalCommand(in);
    // A command is one line of printable text.
    for (size_t i = 0; i < command.length(); ++i)
        if (static_cast<unsigned char>(command.c_str()[i]) < 0x20)
            __builtin_trap();
    return 0;
}
