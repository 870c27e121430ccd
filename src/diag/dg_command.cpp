// The "dg" command: debug group listing, enable/disable, level, format tags, time, save and reload.
#include "diag/dg_command.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_string_list.h"

namespace {

Dg_Change_Hook change_hook = nullptr;

const char* const level_names[] = {"ERROR", "WARNING", "INFO", "VERBOSE", "VERBOSE2", "DUMP"};

struct Tag {
    unsigned bit;
    const char* name;
};
const Tag tags[] = {
    {0x01, "TID"}, {0x02, "MS_TIME"}, {0x04, "CPU"}, {0x08, "LEVEL"}, {0x10, "TNAME"}, {0x20, "GNAME"}, {0x40, "TIME"}};

HXL_Debug_Manager& manager() { return *HXL_Debug_Manager::instance(); }

std::vector<std::string> group_names()
{
    HXL_String_List list;
    manager().get_group_names(list);
    std::vector<std::string> names;
    for (unsigned i = 0; i < list.size(); ++i)
        names.emplace_back(list[i].c_str());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool read_settings(const char* name, HXL_Debug_Group_Settings& settings)
{
    settings = HXL_Debug_Group_Settings(true, 1, 0x23);
    return manager().get_settings(name, settings);
}

template <class Change> bool change_group(const char* name, Change change)
{
    HXL_Debug_Group_Settings settings;
    if (!read_settings(name, settings))
        return false;
    change(settings);
    if (!manager().set_settings(name, settings, false))
        return false;
    if (change_hook)
        change_hook(name);
    return true;
}

// Applies to every listed group without names, else to each named one; unknown names are reported
// and followed by the help.
template <class Apply> void for_groups(int first, int argc, char* argv[], KX::Command_Output& out, Apply apply)
{
    if (first >= argc) {
        for (const std::string& name : group_names())
            apply(name.c_str());
        return;
    }
    bool unknown = false;
    for (int i = first; i < argc; ++i) {
        if (!apply(argv[i])) {
            out.printf("Unknown debug group name : %s\n", argv[i]);
            unknown = true;
        }
    }
    if (unknown)
        dg_help(out);
}

void print_full_list(KX::Command_Output& out)
{
    out.printf(" Debug Manager: %s\n", manager().enabled() ? "enable" : "disable");
    out.printf(" Time: %s\n", manager().global_time() ? "global" : "local");
    out.printf(" %-20s%8s%8s   %s\n", "group", "enabled", "level", "flags");
    out.printf(" %-20s%8s%8s   %s\n", "-----", "-------", "-----", "-----");
    for (const std::string& name : group_names()) {
        HXL_Debug_Group_Settings s;
        read_settings(name.c_str(), s);
        out.printf(" %-20s%8s%8d   ", name.c_str(), s.enabled ? "true" : "false", s.max_level);
        const char* separator = "";
        for (const Tag& tag : tags) {
            if (s.flags & tag.bit) {
                out.printf("%s%s", separator, tag.name);
                separator = " | ";
            }
        }
        out.printf("\n");
    }
    out.printf("\n");
}

void print_short_list(KX::Command_Output& out)
{
    unsigned column = 0;
    for (const std::string& name : group_names()) {
        if (column == 0)
            out.printf(" ");
        out.printf("%-20s", name.c_str());
        if (++column == 3) {
            out.printf("\n");
            column = 0;
        }
    }
    out.printf("\n");
}

void enable_command(bool on, int argc, char* argv[], KX::Command_Output& out)
{
    if (argc <= 2) {
        for (const std::string& name : group_names())
            dg_set_enabled(name.c_str(), on);
        manager().enable(on);
        return;
    }
    if (on)
        manager().enable(true);
    for_groups(2, argc, argv, out, [on](const char* name) { return dg_set_enabled(name, on); });
}

int parse_level(const char* word)
{
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        // Digits as far as they go; a number too large for an int is no level.
        errno = 0;
        const long value = std::strtol(word, nullptr, 10);
        return errno || value > 0x7fffffffL ? -1 : static_cast<int>(value);
    }
    for (int i = 0; i < 6; ++i)
        if (::strcasecmp(word, level_names[i]) == 0)
            return i;
    return -1;
}

void level_command(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 3) {
        out.printf("Level number required\n");
        dg_help(out);
        return;
    }
    const int level = parse_level(argv[2]);
    if (level < 0) {
        out.printf("Invalid level index : %d\n", level);
        dg_help(out);
        return;
    }
    for_groups(3, argc, argv, out, [level](const char* name) { return dg_set_level(name, level); });
}

const Tag* find_tag(const char* name)
{
    for (const Tag& tag : tags)
        if (::strcasecmp(name, tag.name) == 0)
            return &tag;
    return nullptr;
}

void format_command(int argc, char* argv[], KX::Command_Output& out)
{
    unsigned added = 0;
    unsigned removed = 0;
    bool error = false;
    int i = 2;
    for (; i < argc && (argv[i][0] == '+' || argv[i][0] == '-'); ++i) {
        const Tag* tag = find_tag(argv[i] + 1);
        if (!tag) {
            out.printf("Unknown flag '%s'\n", argv[i] + 1);
            error = true;
        } else if (argv[i][0] == '+') {
            added |= tag->bit;
        } else {
            removed |= tag->bit;
        }
    }
    if (error) {
        dg_help(out);
        return;
    }
    for_groups(i, argc, argv, out, [&out, added, removed](const char* name) {
        return change_group(name, [&out, added, removed](HXL_Debug_Group_Settings& s) {
            unsigned add = added;
            if ((add & HXL_DF_MS_TIME) && (add & HXL_DF_TIME)) {
                out.printf("Tags MS_TIME and TIME can't be used together. TIME is ignored.\n");
                add &= ~static_cast<unsigned>(HXL_DF_TIME);
            }
            if (add & HXL_DF_MS_TIME)
                s.flags &= ~static_cast<unsigned>(HXL_DF_TIME);
            if (add & HXL_DF_TIME)
                s.flags &= ~static_cast<unsigned>(HXL_DF_MS_TIME);
            s.flags = (s.flags | add) & ~removed;
        });
    });
}

void time_command(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 3) {
        out.printf("Time specifier [global | local] required\n");
        dg_help(out);
    } else if (::strcasecmp(argv[2], "global") == 0) {
        manager().set_global_time(true);
    } else if (::strcasecmp(argv[2], "local") == 0) {
        manager().set_global_time(false);
    } else {
        out.printf("Unknown time specifier '%s'\n", argv[2]);
        dg_help(out);
    }
}

std::string ini_path() { return std::string(HXL_OS::exe_path().c_str()) + ".ini"; }

void save_command(KX::Command_Output& out)
{
    try {
        const std::string path = ini_path();
        FILE* file = std::fopen(path.c_str(), "wt");
        if (!file)
            throw HXL_Exception("unable to open file %s (%s)", path.c_str(), std::strerror(errno));
        manager().save(file);
        std::fclose(file);
    } catch (const HXL_Exception& e) {
        out.printf("Exception: %s\n", e.what());
    }
}

}  // namespace

const Shell_Cmnd dg_commands[] = {
    {"dg", dg_command, "Debug group manipulations. 'help dg' - for options", dg_help},
    {nullptr, nullptr, nullptr, nullptr},
};

void dg_register(Shell* shell) { shell->add_commands(dg_commands); }

int dg_command(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        print_full_list(out);
        return 0;
    }
    const char* word = argv[1];
    if (::strcasecmp(word, "list") == 0)
        print_short_list(out);
    else if (::strcasecmp(word, "enable") == 0)
        enable_command(true, argc, argv, out);
    else if (::strcasecmp(word, "disable") == 0)
        enable_command(false, argc, argv, out);
    else if (::strcasecmp(word, "level") == 0)
        level_command(argc, argv, out);
    else if (::strcasecmp(word, "format") == 0)
        format_command(argc, argv, out);
    else if (::strcasecmp(word, "time") == 0)
        time_command(argc, argv, out);
    else if (::strcasecmp(word, "save") == 0)
        save_command(out);
    else if (::strcasecmp(word, "reload") == 0)
        manager().reload(nullptr);
    else
        dg_help(out);
    return 0;
}

void dg_help(KX::Command_Output& out)
{
    out.write("dg [enable|disable|level|format|save] [level_idx] [[group_name][group_name]...]\n"
              "\n"
              "Change the status of trace for debug groups.\n"
              "If group name(s) are not specified - command will be applied to All groups\n"
              "\n"
              "enable/disable - turn on/off debug output for groups\n"
              "level n        - set maximum level for group to n\n"
              "                   levels(0-5): ERROR, WARNING, INFO, VERBOSE, VERBOSE2, DUMP\n"
              "                   levels can be called be name\n"
              "format +XX -YY - add tag XX option to output, and remove tag YY from output\n"
              "                   tags: TID, MS_TIME, LEVEL, GNAME, TIME\n"
              "time global/local - set time counter to be common for all applications or not\n"
              "save           - save to file\n"
              "\n"
              "\texamples:\n"
              "\t  dg                 - list with descriptions\n"
              "\t  dg list            - list only\n"
              "\t  dg enable          - enable all groups\n"
              "\t  dg enable sock     - enable group sock\n"
              "\t  dg disable         - disable all groups\n"
              "\t  dg disable sock    - disable group sock\n"
              "\t  dg level 3         - set maxlevel to 3 for all groups\n"
              "\t  dg level 2 sock    - set maxlevel to 2 for group sock\n"
              "\t  dg format +TID -MS_TIME    - add threadId and exclude milliseconds for all traces from all groups\n"
              "\t  dg format +TID sock        - ---//--- for group sock\n"
              "\t  dg time global     - set common (global) timer for all applications\n"
              "\t  dg save\n"
              "\t  dg reload          - re-read INI file\n");
}

bool dg_set_enabled(const char* group, bool enabled)
{
    return change_group(group, [enabled](HXL_Debug_Group_Settings& s) { s.enabled = enabled; });
}

bool dg_set_level(const char* group, int level)
{
    return change_group(group, [level](HXL_Debug_Group_Settings& s) { s.max_level = level; });
}

bool dg_set_format(const char* group, unsigned flags)
{
    return change_group(group, [flags](HXL_Debug_Group_Settings& s) { s.flags = flags; });
}

bool dg_enable_group_at_level(const char* group, int level)
{
    HXL_Debug_Group_Settings settings;
    const bool known = read_settings(group, settings);
    settings.enabled = true;
    settings.max_level = level;
    if (!manager().set_settings(group, settings, !known))
        return false;
    if (change_hook)
        change_hook(group);
    return true;
}

bool dg_delete_ini() { return std::remove(ini_path().c_str()) == 0; }

void dg_set_change_hook(Dg_Change_Hook hook) { change_hook = hook; }
