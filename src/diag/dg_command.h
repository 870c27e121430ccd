// The "dg" command: lists and changes the debug groups, saves and reloads their settings file.
#pragma once

#include "diag/shell.h"

// Called with a group's name after every change of that group; null for none.
using Dg_Change_Hook = void (*)(const char* group);

extern const Shell_Cmnd dg_commands[];
int dg_command(int argc, char* argv[], KX::Command_Output& out);
void dg_help(KX::Command_Output& out);
bool dg_set_enabled(const char* group, bool enabled);
bool dg_set_level(const char* group, int level);
bool dg_set_format(const char* group, unsigned flags);
// Enables the group at that level, keeping the settings for a name no group carries yet.
bool dg_enable_group_at_level(const char* group, int level);
bool dg_delete_ini();
void dg_set_change_hook(Dg_Change_Hook hook);
