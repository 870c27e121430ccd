// The debug command shell: command tables, the shell thread, its line editor, history and keyboard log.
#pragma once

#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_pointer_vector.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"
#include "hxl/hxl_value_vector.h"
#include "runtime/debug_command.h"

class TTerminal;
class Shell;

// One row of a command table (name, handler, description, help); a table ends with a row of zeros.
using Shell_Cmnd = KX::Debug_Command;

// Prints the row's help: its own help printer when it has one, else the default help line.
void shell_cmnd_help(const Shell_Cmnd& row, KX::Command_Output& out);
// Prints " %-20s%s\n" with the row's name and description.
void shell_cmnd_default_help(const Shell_Cmnd& row, KX::Command_Output& out);

// What a handler writes to: the found row and the running shell; output goes to the active terminal
// (to the standard output while no terminal exists).
class Shell_Cmnd_Context : public KX::Command_Output {
public:
    Shell_Cmnd_Context(const Shell_Cmnd& row, Shell* shell)
        : row(row)
        , shell(shell)
    {
    }
    void write(const char* text) override;
    // Prints this command's help.
    void help() { shell_cmnd_help(row, *this); }

    Shell_Cmnd row;
    Shell* shell;
};

// One registered table.
class Shell_Cmnd_List {
public:
    explicit Shell_Cmnd_List(const Shell_Cmnd* table)
        : table_(table)
    {
    }
    virtual ~Shell_Cmnd_List() = default;
    // The first row whose name equals the name ignoring case, or null.
    virtual const Shell_Cmnd* find(const char* name) const;
    // The rows whose names begin with the prefix (case-sensitive).
    virtual HXL_Value_Vector<const Shell_Cmnd*> collect(const char* prefix) const;
    const Shell_Cmnd* table() const { return table_; }

private:
    const Shell_Cmnd* table_;
};

// A node of the process-wide list of tables that every shell adds at construction; a module defines
// one statically and it pushes itself at the head.
struct Shell_Cmnd_Registration {
    explicit Shell_Cmnd_Registration(const Shell_Cmnd* table);
    const Shell_Cmnd* table;
    Shell_Cmnd_Registration* next;
};
extern Shell_Cmnd_Registration* shell_static_tables;

// Trace channel "shell": enabled, level 1, thread id, ms time and group name.
class ShellDebugGroup : public HXL_Debug_Group {
public:
    ShellDebugGroup()
        : HXL_Debug_Group("shell", true, 1, 0x23)
    {
    }
};
ShellDebugGroup& shell_debug_group();

// The line being edited, at most 2047 characters, echoed on the active terminal as it changes.
class Shell_Line_Editor {
public:
    static const unsigned size = 2048;

    Shell_Line_Editor() { reset(); }
    virtual ~Shell_Line_Editor() = default;
    void reset();
    void insert(char c);
    void cursor_left();
    void cursor_right();
    void backspace();
    void delete_char();
    void set_line(const char* text);
    const char* text() const { return line_; }
    unsigned cursor() const { return cursor_; }
    unsigned length() const { return length_; }
    void newline();

private:
    char line_[size];
    unsigned cursor_;
    unsigned length_;
};

// The last 20 command lines, a ring of 21 slots.
struct Shell_History {
    static const unsigned slots = 21;
    static const unsigned limit = 20;

    void add(const char* text);
    const char* previous();
    const char* next();
    // The index-th stored line, oldest first; null outside the stored lines.
    const char* entry(unsigned index) const;
    unsigned count() const { return count_; }

    char lines_[slots][Shell_Line_Editor::size] = {};
    unsigned count_ = 0;
    unsigned head_ = 0;
    unsigned browse_ = 0;
};

// Key codes of the line reader beyond the plain bytes.
enum Shell_Key : int {
    SK_ESC_ESC = 0x1B00,
    SK_DELETE = 0x5B33,
    SK_UP = 0x5B41,
    SK_DOWN = 0x5B42,
    SK_RIGHT = 0x5B43,
    SK_LEFT = 0x5B44,
};

// Largest keyboard log; a log that reaches it starts again empty.
const long shell_kbd_log_limit = 1L << 20;

// The command interpreter thread "Shell" of a terminal: reads lines through its editor, runs them
// with execute under its recursive lock. Other threads run lines through execute too.
class Shell : public HXL_Thread {
public:
    // The tables given here are in place before the thread reads its first line.
    explicit Shell(TTerminal* term, std::initializer_list<const Shell_Cmnd*> tables = {});
    ~Shell() override;

    void add_commands(const Shell_Cmnd* table);
    const Shell_Cmnd* find_command(const char* name);
    // Runs one command line; callable from any thread.
    void execute(const char* line);

    // Reads a line (null when a stop was asked for or the process is quitting).
    const char* read_line();
    int read_key();
    void complete();

    // Prints every row of every table with the default help line.
    void print_all(KX::Command_Output& out);
    const Shell_History& history() const { return history_; }
    const Shell_Line_Editor& editor() const { return editor_; }

    // Set by the program on its debug terminal, whose input is the console or a remote client past the
    // password: only there does "system" run commands (not in a shell that a test or a fuzzer feeds).
    void set_runs_commands(bool on) { runs_commands_ = on; }
    bool runs_commands() const { return runs_commands_; }
    // While set (a password being typed), keys and lines are neither logged nor kept in the history.
    void set_secret_input(bool on) { secret_input_ = on; }

protected:
    void execute() override;

private:
    void handle_key(int key);
    void open_kbd_log();
    void log_key(int key);

    HXL_Mutex mutex_;
    TTerminal* term_;
    HXL_Pointer_Vector commands_;
    Shell_Line_Editor editor_;
    Shell_History history_;
    FILE* kbd_log_ = nullptr;
    bool line_complete_ = false;
    std::atomic<bool> runs_commands_ {false};
    volatile bool secret_input_ = false;
};

// The "dg" table, added by every shell after the statically registered tables.
void dg_register(Shell* shell);
