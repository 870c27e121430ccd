// The simulated board's cpuinfo lines per model.
#include "sim/sim_cpuinfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/sim_board.h"

namespace {

// Writes the simulated board's cpuinfo from a table of model lines and two version strings.
// add_board_cpuinfo looks the model up, then creates the file or renews the version lines of an
// existing one. set_board_versions has to come before it, or the file gets the strings' earlier
// values. Those strings have no lock.
struct Board {
    const char* model;
    const char* line;
};

// The name used for choosing can differ from the one in the file: "QelKitep" appears there as
// "QelKite+".
const Board boards[] = {
    {"QelWren", "assembly\t: 01440\n"},
    {"QelWrenL", "assembly\t: 01446\n"},
    {"QelLark", "assembly\t: 01447\n"},
    {"QelFinch", "assembly\t: 01448\n"},
    {"QelRobin", "assembly\t: 01449\n"},
    {"Gull", "machine\t\t: Gull\n"},
    {"QelKiteN", "machine\t\t: QelKiteN\n"},
    {"QelKiteB", "machine\t\t: QelKiteB\n"},
    {"QelKiteL", "machine\t\t: QelKiteL\n"},
    {"QelKitep", "machine\t\t: QelKite+\n"},
    {"QelHawkN", "machine\t\t: QelHawkN\n"},
    {"QelHawkB", "machine\t\t: QelHawkB\n"},
    {"QelHawkL", "machine\t\t: QelHawkL\n"},
};

// The version lines: the boot loader's version and build, the board's revision and making, the software.
std::string software_version = "0.0.0";
std::string manufacture_day = "01jan2026";

std::string version_lines()
{
    // Each key here must also be in is_version_line, or its old line would stay and pile up with
    // every start.
    return "Boot Version\t: 1.0.0\nboot build\t: 0\nhw revision\t: SIM\nmanufactured\t: " + manufacture_day +
        "\nsw revision\t: " + software_version + "\n";
}

bool is_version_line(const std::string& line)
{
    for (const char* key : {"Boot Version", "boot build", "hw revision", "manufactured", "sw revision"})
        if (line.compare(0, strlen(key), key) == 0)
            return true;
    return false;
}

bool write_file(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = fputs(text.c_str(), f) >= 0;
    // fclose runs even after a failed fputs, and its result counts because buffered text may not
    // reach the file until then.
    return fclose(f) == 0 && ok;
}

}  // namespace

namespace sim {

void set_board_versions(const char* software, const char* manufactured)
{
    // Null becomes an empty value; the line itself is still written.
    software_version = software ? software : "";
    manufacture_day = manufactured ? manufactured : "";
}

const char* board_model_setting()
{
    const char* model = getenv("KX7_BOARD_MODEL");
    // An empty setting counts as unset.
    return model && *model ? model : "QelWren";
}

bool add_board_cpuinfo(const char* model)
{
    const Board* board = nullptr;
    for (const Board& b : boards)
        if (model && strcmp(model, b.model) == 0)
            board = &b;
    // Checked before the file is looked at, so an unknown or null model fails even on an existing
    // board.
    if (!board)
        return false;
    const std::string path = board_path("/proc/cpuinfo");
    if (FILE* existing = fopen(path.c_str(), "r")) {
        // The board keeps its model; its version lines are those of this start.
        std::string text;
        char line[256];
        // The kept lines are collected before write_file, whose "w" mode empties this same file.
        while (fgets(line, sizeof line, existing))
            if (!is_version_line(line))
                text += line;
        fclose(existing);
        return write_file(path, text + version_lines());
    }
    // Makes the one folder level; the root must exist already. A failure here shows up when
    // write_file cannot open the file.
    mkdir(board_path("/proc").c_str(), 0755);
    return write_file(path, std::string("cpu\t\t: simulated\nvendor\t\t: kx7\n") + board->line + version_lines());
}

}  // namespace sim
