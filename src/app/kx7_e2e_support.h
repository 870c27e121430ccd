// Helpers of the end-to-end tests that run the program kx7: waiting for a condition, a command's
// output and the phone's display read from a tmux pane.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace kx7_e2e {

// Checks every 50 ms until done answers true (true) or the seconds have passed (false).
inline bool wait_for(const std::function<bool()>& done, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs the command through the shell and returns its standard output.
inline std::string output_of(const std::string& command)
{
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            text.append(buffer, n);
        pclose(p);
    }
    return text;
}

// The top-left 16 by 3 of the pane (the phone's display) of the tmux command given (with its socket),
// rows joined by "|".
inline std::string pane_display(const std::string& tmux)
{
    std::istringstream in(output_of(tmux + "capture-pane -p"));
    std::string line, text;
    for (int row = 0; row < 3; ++row) {
        if (!std::getline(in, line))
            line.clear();
        line.resize(16, ' ');
        text += (row ? "|" : "") + line.substr(0, 16);
    }
    return text;
}

}  // namespace kx7_e2e
