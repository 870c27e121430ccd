// The program's command line as the run function saved it, and the option lookup over it.
#pragma once

#include "hxl/kx_string.h"

// Keeps the arguments of main (not copied: they live as long as the process).
void save_arguments(int argc, char** argv);
// True when an argument equals name (the program path included); when value is given and an
// argument follows the match, it is copied into value. Nothing is consumed.
bool find_option(const char* name, KX::String* value = nullptr);
