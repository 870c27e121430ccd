// The simulated board's cpuinfo lines per model.
#include "sim/sim_cpuinfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/sim_board.h"

namespace {

struct Board {
    const char* model;
    const char* line;
};

const Board boards[] = {
    {"QelWren", "assembly\t: 01440\n"},   {"QelWrenL", "assembly\t: 01446\n"}, {"QelLark", "assembly\t: 01447\n"},
    {"QelFinch", "assembly\t: 01448\n"},  {"QelRobin", "assembly\t: 01449\n"}, {"Gull", "machine\t\t: Gull\n"},
    {"QelKiteN", "machine\t\t: QelKiteN\n"}, {"QelKiteB", "machine\t\t: QelKiteB\n"},
    {"QelKiteL", "machine\t\t: QelKiteL\n"}, {"QelKitep", "machine\t\t: QelKite+\n"},
    {"QelHawkN", "machine\t\t: QelHawkN\n"}, {"QelHawkB", "machine\t\t: QelHawkB\n"},
    {"QelHawkL", "machine\t\t: QelHawkL\n"},
};

}  // namespace

namespace sim {

const char* board_model_setting()
{
    const char* model = getenv("KX7_BOARD_MODEL");
    return model && *model ? model : "QelWren";
}

bool add_board_cpuinfo(const char* model)
{
    const Board* board = nullptr;
    for (const Board& b : boards)
        if (model && strcmp(model, b.model) == 0)
            board = &b;
    if (!board)
        return false;
    const std::string path = board_path("/proc/cpuinfo");
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return true;
    mkdir(board_path("/proc").c_str(), 0755);
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = fprintf(f, "cpu\t\t: simulated\nvendor\t\t: kx7\n%s", board->line) > 0;
    return fclose(f) == 0 && ok;
}

}  // namespace sim
