// kx7 on a tmux pane as its console, in a network namespace and a folder of its own, for the console tests.
#pragma once

#include <poll.h>
#include <stdlib.h>

#include <cstdio>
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
        tmux = "tmux -S " + folder + "/tmux.sock ";
        const std::string command = "exec unshare -n sh -c 'ip link set lo up && cd " + folder +
                                    " && exec env TERM=xterm " + KX7_PROGRAM + " 2>/dev/null'";
        return system((tmux + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()) == 0;
    }
    // Ends kx7 as a terminal's closing would, then the tmux server, and removes the folder.
    void stop()
    {
        if (folder.empty())
            return;
        const std::string pid = kx7_e2e::output_of(tmux + "display -p '#{pane_pid}' 2>/dev/null");
        if (!pid.empty())
            (void)!system(("kill -TERM " + pid).c_str());
        for (int i = 0; i < 200 && system((tmux + "has-session 2>/dev/null").c_str()) == 0; ++i)
            poll(nullptr, 0, 50);
        (void)!system((tmux + "kill-server 2>/dev/null").c_str());
        (void)!system(("rm -rf " + folder).c_str());
    }
};

}  // namespace
