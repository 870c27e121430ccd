// Debug command output sink and the help line of a command row.
#include "runtime/debug_command.h"

#include <cstdarg>

namespace KX {

void Command_Output::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String text;
    text.vformat(format, args);
    va_end(args);
    write(text.c_str());
}

void print_command_help(const Debug_Command& command, Command_Output& out)
{
    if (command.help)
        command.help(out);
    else
        out.printf(" %-20s%s\n", command.name, command.description);
}

}  // namespace KX
