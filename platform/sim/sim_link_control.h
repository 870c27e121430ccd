// The simulated PHYs' link and the keypad's keys, driven from outside the process through a named pipe.
#pragma once

#include <string>

namespace sim {

// Makes the named pipe at the path (0600; an existing pipe is kept, anything else there refuses) and
// starts a thread that waits on it. Each line written to it, "<interface> up" or "<interface> down",
// sets that interface's link as a cable would; "key <index> down" holds a keypad key (index 0 to 127)
// and "key <index> up" lets it go, as a finger would; other lines are ignored. False when the pipe or the
// thread cannot be made.
bool start_link_control(const std::string& path);
// Stops the thread and removes the pipe; nothing when it was not started.
void stop_link_control();

// One line of the pipe: the interface and the link it asks for. False for anything else.
bool parse_link_line(const std::string& line, std::string* interface_name, bool* up);
// A key line: the keypad index and whether the key goes up. False for anything else.
bool parse_key_line(const std::string& line, int* index, bool* up);

}  // namespace sim
