// kx7 on a tmux pane as its console, in a network namespace and a folder of its own, for the console tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/kx7_e2e_support.h"

namespace {

// A tmux server of its own whose one pane runs kx7 (each step of the start replaces the one before, so
// the pane's process is kx7 itself), in a fresh folder that is removed again.
struct Kx7Pane {
    std::string folder, tmux;

    // Makes the folder from the prefix ("/tmp/kx7_screens_") and starts kx7 there with the arguments;
    // false on failure.
    bool start(const std::string& prefix, const std::string& args = "")
    {
        std::string dir = prefix + "XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            return false;
        folder = dir;
        kx7_e2e::Kx7Tmux pane(folder);
        tmux = pane.tmux;
        // kx7's exit status is noted in "statuses" for the stop's check.
        std::ofstream(folder + "/console.sh")
            << "cd '" << folder << "' || exit 1\nenv TERM=xterm " << kx7_e2e::kx7_word() << (args.empty() ? "" : " ")
            << args << " 2>/dev/null\nstatus=$?\necho $status >> statuses\nexit $status\n";
        return pane.open("exec unshare -n -u sh -c 'ip link set lo up && exec sh " + folder + "/console.sh'");
    }
    // Ends kx7 as SIGTERM does, then the tmux server; expects kx7's exit status to be 0 or 75 and
    // removes the folder (kept when the test failed); kx7's exit status (-1 when unknown).
    int stop()
    {
        if (folder.empty())
            return -1;
        kx7_e2e::Kx7Tmux pane(folder, tmux);
        // A pane started by the test itself notes no statuses: its status is tmux's, when known.
        const bool noted = access((folder + "/console.sh").c_str(), F_OK) == 0;
        if (noted)
            pane.statuses = folder + "/statuses";
        if (::testing::Test::HasFailure())
            fprintf(stderr, "kx7 threads:\n%s\n", pane.stacks().c_str());
        const int status = pane.stop();
        if (noted || status >= 0)
            kx7_e2e::expect_clean_exit(status, folder);
        if (::testing::Test::HasFailure())
            fprintf(stderr, "files of the run kept in %s\n", folder.c_str());
        else
            (void)!system(("rm -rf " + folder).c_str());
        return status;
    }
};

}  // namespace
