// kx7 on a tmux pane as its console, in a network namespace and a folder of its own, for the console tests.
#pragma once

#include <stdlib.h>

#include <string>

#include "app/kx7_e2e_support.h"

namespace {

// A tmux server of its own whose one pane runs kx7 (each step of the start replaces the one before, so
// the pane's process is kx7 itself), in a fresh folder that is removed again.
struct Kx7Pane {
    std::string folder, tmux;

    // Makes the folder from the prefix ("/tmp/kx7_screens_") and starts kx7 there; false on failure.
    bool start(const std::string& prefix)
    {
        std::string dir = prefix + "XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            return false;
        folder = dir;
        kx7_e2e::Kx7Tmux pane(folder);
        tmux = pane.tmux;
        return pane.open("exec unshare -n sh -c 'ip link set lo up && cd " + folder + " && exec env TERM=xterm " +
                         KX7_PROGRAM + " 2>/dev/null'");
    }
    // Ends kx7 as SIGTERM does, then the tmux server, and removes the folder; kx7's exit status (-1
    // when unknown).
    int stop()
    {
        if (folder.empty())
            return -1;
        const int status = kx7_e2e::Kx7Tmux(folder, tmux).stop();
        (void)!system(("rm -rf " + folder).c_str());
        return status;
    }
};

}  // namespace
