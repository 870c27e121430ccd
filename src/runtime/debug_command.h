// Rows of debug command tables and the output sink their handlers write to; the debug shell links the
// tables in and hands each handler its terminal.
#pragma once

#include "hxl/kx_string.h"

namespace KX {

// Where a debug command's answer goes.
class Command_Output {
public:
    virtual ~Command_Output() = default;
    virtual void write(const char* text) = 0;
    // Formats with the library's engine and writes the result.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// An output that keeps what is written, for callers that want the answer as text.
class String_Output : public Command_Output {
public:
    void write(const char* text) override { text_ += text; }
    const String& text() const { return text_; }

private:
    String text_;
};

// One row of a command table: name, handler (argument count and words, the first word being the
// name), description and optional help printer. A table ends with a row of zeros.
struct Debug_Command {
    using Handler = int (*)(int argc, char* argv[], Command_Output& out);
    using Help = void (*)(Command_Output& out);

    const char* name;
    Handler handler;
    const char* description;
    Help help;
};

// Prints a row's help: its help printer when set, else " %-20s%s\n" with name and description.
void print_command_help(const Debug_Command& command, Command_Output& out);

}  // namespace KX
