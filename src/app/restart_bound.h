// The bound on the restarts that provisioning causes, kept in the data folder across the restarts.
#pragma once

#include <cstdint>
#include <string>

// At most `max` restarts within `window` seconds of the host's boot clock (which neither a step of the time
// of day nor the program's own restart moves). The times of the last ones are kept in a file of the data
// folder, so the bound holds across the restarts it counts. The bound fails closed: a restart is allowed only
// once the record holding it reads back as written, and a record that is there but cannot be read (not a file
// of this user, damaged, too long) allows none.
class RestartBound {
public:
    static constexpr int kMaxRestarts = 3;
    static constexpr int64_t kWindowSeconds = 3600;

    explicit RestartBound(std::string path, int max = kMaxRestarts, int64_t window = kWindowSeconds);

    // Whether one more restart at now is within the bound; if so it is counted (and kept in the file). recent
    // gets the restarts counted within the window before this one; fault the record's path and what is wrong
    // with it when the record refused the restart (empty when the bound did).
    bool Take(int64_t now, int* recent = nullptr, std::string* fault = nullptr);
    // The seconds of the host's boot clock.
    static int64_t Now();

private:
    std::string path_;
    int max_;
    int64_t window_;
};
