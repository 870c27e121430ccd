// Option lookup over the saved command line.
#include "app/program_options.h"

#include <cstring>

namespace {
int saved_argc = 0;
char** saved_argv = nullptr;
}  // namespace

void save_arguments(int argc, char** argv)
{
    saved_argc = argc;
    saved_argv = argv;
}

bool find_option(const char* name, KX::String* value)
{
    for (int i = 0; i < saved_argc; ++i) {
        if (!saved_argv[i] || std::strcmp(saved_argv[i], name) != 0)
            continue;
        if (value && i + 1 < saved_argc && saved_argv[i + 1])
            *value = saved_argv[i + 1];
        return true;
    }
    return false;
}
