// The LED picture of a running kx7 read from outside: the state file "board/leds" of its data folder,
// waited on through inotify, with every picture seen (and when) kept for ordered checks and failure
// messages.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_devices.h"

namespace kx7_leds {

// The simulated board's LEDs 0 to 3 of the kx7 whose data folder is given. Each picture is the file's
// text: a line "<led> <phases>" per LED, the last four phases oldest first. A blinking pattern is
// recognised in any rotation of the phases, in four pictures running (so the phases before it began
// cannot complete it). The driver sends a steady picture once and then nothing, while a blinking one
// changes the file every 250 ms: a steady pattern is four alike phases, or its newest phase held for
// at least kSteadyMs.
class LedBoard {
public:
    explicit LedBoard(std::string data)
        : data_(std::move(data))
        , fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            inotify_add_watch(fd_, data_.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~LedBoard()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LedBoard(const LedBoard&) = delete;
    LedBoard& operator=(const LedBoard&) = delete;

    static constexpr int kSteadyMs = 600;

    // The phases of one LED in the latest picture ("" before the file exists).
    std::string phases(int led)
    {
        look();
        return seen_.empty() ? "" : phases_in(seen_.back().text, led);
    }
    // Whether the latest picture shows the pattern on the LED.
    bool shows(int led, const std::string& pattern)
    {
        look();
        return !seen_.empty() && shows_in(seen_.size() - 1, led, pattern);
    }
    bool all_show(const std::string& pattern)
    {
        look();
        return !seen_.empty() && all_in(seen_.size() - 1, pattern);
    }
    // Waits until done answers true, looking again at each change of the file and when a steady
    // picture has lasted long enough, at most ms.
    bool wait(const std::function<bool()>& done, int ms)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            look();
            if (done())
                return true;
            auto wake = deadline;
            if (!seen_.empty() && Clock::now() - seen_.back().at < std::chrono::milliseconds(kSteadyMs))
                wake = std::min(wake, seen_.back().at + std::chrono::milliseconds(kSteadyMs + 1));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
            if (left <= 0 && wake == deadline)
                return false;
            // Until the board folder exists the data folder's creations wake the wait.
            pollfd p = {fd_, POLLIN, 0};
            poll(&p, 1, int(std::max<long long>(left, 0)));
            char buffer[4096];
            while (read(fd_, buffer, sizeof buffer) > 0) { }
        }
    }
    bool wait_shows(int led, const std::string& pattern, int ms)
    {
        return wait([&] { return !seen_.empty() && shows_in(seen_.size() - 1, led, pattern); }, ms);
    }
    // Every picture seen so far, one a line with its LEDs joined by "," and how long it lasted, for
    // failure messages.
    std::string history() const
    {
        std::string text;
        for (size_t i = 0; i < seen_.size(); ++i) {
            std::string line = seen_[i].text;
            for (char& c : line)
                if (c == '\n')
                    c = ',';
            text += "[" + line + " " + std::to_string(lasted(i).count()) + " ms]\n";
        }
        return text;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Picture {
        std::string text;
        Clock::time_point at;
    };

    std::chrono::milliseconds lasted(size_t i) const
    {
        const Clock::time_point end = i + 1 < seen_.size() ? seen_[i + 1].at : Clock::now();
        return std::chrono::duration_cast<std::chrono::milliseconds>(end - seen_[i].at);
    }
    bool shows_in(size_t i, int led, const std::string& pattern) const
    {
        const bool steady = pattern.size() == 4 && pattern.find_first_not_of(pattern[0]) == std::string::npos;
        if (steady) {
            const std::string phases = phases_in(seen_[i].text, led);
            return phases == pattern ||
                (lasted(i) >= std::chrono::milliseconds(kSteadyMs) && sim::led_shows(phases, pattern));
        }
        if (i < 3)
            return false;
        for (size_t k = i - 3; k <= i; ++k)
            if (!sim::led_shows(phases_in(seen_[k].text, led), pattern))
                return false;
        return true;
    }
    bool all_in(size_t i, const std::string& pattern) const
    {
        for (int led = 0; led < 4; ++led)
            if (!shows_in(i, led, pattern))
                return false;
        return true;
    }
    static std::string phases_in(const std::string& picture, int led)
    {
        std::istringstream in(picture);
        int index;
        std::string pattern;
        while (in >> index >> pattern)
            if (index == led)
                return pattern;
        return "";
    }
    // Reads the file (watching the board folder once it exists) and keeps a new picture.
    void look()
    {
        const std::string board = data_ + "/board";
        if (!watching_ && fd_ >= 0)
            watching_ = inotify_add_watch(fd_, board.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
        std::string text;
        if (FILE* f = fopen((board + "/leds").c_str(), "r")) {
            char buffer[256];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
                text.append(buffer, n);
            fclose(f);
        }
        if (!text.empty() && (seen_.empty() || text != seen_.back().text))
            seen_.push_back(Picture {text, Clock::now()});
    }

    std::string data_;
    int fd_;
    bool watching_ = false;
    std::vector<Picture> seen_;
};

}  // namespace kx7_leds
