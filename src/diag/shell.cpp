// The debug command shell: command tables, running a line, the built-in commands and the thread body.
#include "diag/shell.h"

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "audio/dsp_commands.h"
#include "board/sys_utils.h"
#include "diag/terminal.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/qel_log_device.h"
#include "runtime/signals.h"

Shell_Cmnd_Registration* shell_static_tables = nullptr;

Shell_Cmnd_Registration::Shell_Cmnd_Registration(const Shell_Cmnd* t)
    : table(t)
    , next(shell_static_tables)
{
    shell_static_tables = this;
}

namespace {

// Tables of the modules below the shell: the syslog relay's "ql" and the DSP commands.
Shell_Cmnd_Registration ql_registration(KX::ql_commands);
Shell_Cmnd_Registration dsp_registration(dsp_commands);

const unsigned max_words = 100;
const char separators[] = " ,\t\n";

int help_all_command(int, char*[], KX::Command_Output& out)
{
    if (auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out))
        context->shell->print_all(out);
    return 0;
}

int help_command(int argc, char* argv[], KX::Command_Output& out)
{
    auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out);
    if (!context)
        return 0;
    if (argc < 2) {
        context->help();
        return 0;
    }
    if (const Shell_Cmnd* row = context->shell->find_command(argv[1]))
        shell_cmnd_help(*row, out);
    else
        out.printf("No help for command: <%s>\n", argv[1]);
    return 0;
}

int history_command(int, char*[], KX::Command_Output& out)
{
    auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out);
    if (!context)
        return 0;
    out.printf("History:\n");
    const Shell_History& history = context->shell->history();
    for (unsigned i = 0; i < history.count(); ++i)
        out.printf("%2u. %s\n", i + 1, history.entry(i));
    return 0;
}

// Runs the line from its seventh character on (what follows the command word "system") with "/bin/sh -c"
// and waits for it; the command's output goes to the program's standard output. Only on the program's
// debug terminal.
int system_command(int argc, char* argv[], KX::Command_Output& out)
{
    auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out);
    if (!context || !context->shell->runs_commands()) {
        out.printf("system: only on the phone's debug terminal\n");
        return 0;
    }
    const char* line = argv[argc];
    if (std::strlen(line) <= 6)
        return 0;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", line + 6, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }
    return 0;
}

const Shell_Cmnd builtin_commands[] = {
    {"?", help_all_command, "Print info on all commands. Use: ?", nullptr},
    {"help", help_command, "Print help on command. Use: help [command-name]", nullptr},
    {"h", history_command, "History list", nullptr},
    {"system", system_command, "Run shell command. Example: system uptime", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

ShellDebugGroup& shell_debug_group() { return *HXL_Singleton<ShellDebugGroup>::instance(); }

void shell_cmnd_help(const Shell_Cmnd& row, KX::Command_Output& out) { KX::print_command_help(row, out); }

void shell_cmnd_default_help(const Shell_Cmnd& row, KX::Command_Output& out)
{
    out.printf(" %-20s%s\n", row.name, row.description);
}

void Shell_Cmnd_Context::write(const char* text)
{
    if (TTerminal* term = TTerminal::active_or_null())
        term->puts(text);
    else
        std::fputs(text, stdout);
}

const Shell_Cmnd* Shell_Cmnd_List::find(const char* name) const
{
    for (const Shell_Cmnd* row = table_; row->name; ++row)
        if (::strcasecmp(row->name, name) == 0)
            return row;
    return nullptr;
}

HXL_Value_Vector<const Shell_Cmnd*> Shell_Cmnd_List::collect(const char* prefix) const
{
    HXL_Value_Vector<const Shell_Cmnd*> rows;
    const size_t length = std::strlen(prefix);
    for (const Shell_Cmnd* row = table_; row->name; ++row)
        if (std::strncmp(row->name, prefix, length) == 0)
            rows.push_back(row);
    return rows;
}

Shell::Shell(TTerminal* term, std::initializer_list<const Shell_Cmnd*> tables)
    : HXL_Thread("Shell")
    , term_(term)
    , commands_(16)
{
    add_commands(builtin_commands);
    for (Shell_Cmnd_Registration* node = shell_static_tables; node; node = node->next)
        add_commands(node->table);
    for (const Shell_Cmnd* table : tables)
        add_commands(table);
    dg_register(this);
    if (term_)
        term_->set_wake_fd(wake_fd());
    start();
}

Shell::~Shell()
{
    if (kbd_log_)
        std::fflush(kbd_log_);
    stop_and_join();
    if (term_)
        term_->set_wake_fd(-1);
    if (kbd_log_)
        std::fclose(kbd_log_);
    kbd_log_ = nullptr;
    HXL_Guard<HXL_Mutex> guard(mutex_);
    for (unsigned i = 0; i < commands_.size(); ++i)
        delete static_cast<Shell_Cmnd_List*>(commands_[i]);
    commands_.clear();
}

void Shell::add_commands(const Shell_Cmnd* table)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    commands_.push_back(new Shell_Cmnd_List(table));
}

const Shell_Cmnd* Shell::find_command(const char* name)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    for (unsigned i = 0; i < commands_.size(); ++i)
        if (const Shell_Cmnd* row = static_cast<Shell_Cmnd_List*>(commands_[i])->find(name))
            return row;
    return nullptr;
}

void Shell::print_all(KX::Command_Output& out)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    for (unsigned i = 0; i < commands_.size(); ++i)
        for (const Shell_Cmnd* row = static_cast<Shell_Cmnd_List*>(commands_[i])->table(); row->name; ++row)
            shell_cmnd_default_help(*row, out);
}

void Shell::execute(const char* line)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    std::string copy(line);
    char* words[max_words + 1];
    unsigned count = 0;
    char* save = nullptr;
    for (char* word = ::strtok_r(copy.data(), separators, &save); word && count < max_words;
         word = ::strtok_r(nullptr, separators, &save))
        words[count++] = word;
    if (count > 0 && words[0][0] == '#')
        return;
    words[count] = const_cast<char*>(line);
    if (count == 0) {
        print_version_banner();
        return;
    }
    const Shell_Cmnd* row = find_command(words[0]);
    if (!row) {
        Shell_Cmnd_Context context(builtin_commands[0], this);
        context.printf("Command %s can't be identified\n", line);
        return;
    }
    Shell_Cmnd_Context context(*row, this);
    ShellDebugGroup& group = shell_debug_group();
    try {
        row->handler(static_cast<int>(count), words, context);
    } catch (const HXL_Exception& e) {
        if (group.enabled(HXL_DL_ERROR))
            group.print(HXL_DL_ERROR, "Exception <%s> in command [%s]\n", e.what(), row->name);
    } catch (...) {
        if (group.enabled(HXL_DL_ERROR))
            group.print(HXL_DL_ERROR, "Non-Hxl Exception raised in command [%s]\n", row->name);
    }
}

void Shell::execute()
{
    ShellDebugGroup& group = shell_debug_group();
    group.print_if_enabled(HXL_DL_INFO, "Shell thread started\n");
    try {
        while (!stop_requested()) {
            const char* line = read_line();
            if (!line)
                break;
            group.print_if_enabled(HXL_DL_INFO, "%s\n", line);
            execute(line);
            Shell_Cmnd_Context prompt(builtin_commands[0], this);
            prompt.printf("%s > ", current_app_name());
        }
    } catch (const HXL_Exception& e) {
        group.print_if_enabled(HXL_DL_ERROR, "Shell HXL_Exception '%s'\n", e.what());
    } catch (...) {
        group.print_if_enabled(HXL_DL_ERROR, "Shell unexpected exception\n");
    }
    group.print_if_enabled(HXL_DL_INFO, "Shell thread stopped\n");
}
