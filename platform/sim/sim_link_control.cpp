// The board control pipe (links and keys): a thread that sleeps in poll until a line arrives or it is stopped.
#include "sim/sim_link_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "sim/sim_devices.h"
#include "sim/sim_network.h"

namespace {

struct Link_Control {
    std::string path;
    int fifo = -1;
    int stop = -1;
    std::thread thread;
};

Link_Control* control = nullptr;

void run(Link_Control* c)
{
    pthread_setname_np(pthread_self(), "sim_link");
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{c->stop, POLLIN, 0}, {c->fifo, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        char buffer[256];
        const ssize_t n = read(c->fifo, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string name;
            bool up = false;
            int key = -1;
            const std::string line = pending.substr(0, end);
            if (sim::parse_link_line(line, &name, &up))
                sim::set_link(name.c_str(), up);
            else if (sim::parse_key_line(line, &key, &up))
                up ? sim::key_release(key) : sim::key_press(key);
        }
        // A writer that never ends its line cannot make the buffer grow without bound.
        if (pending.size() > 1024)
            pending.clear();
    }
}

}  // namespace

namespace sim {

bool parse_link_line(const std::string& line, std::string* interface_name, bool* up)
{
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string::npos || space > 15)
        return false;
    const std::string word = line.substr(space + 1);
    if (word != "up" && word != "down")
        return false;
    *interface_name = line.substr(0, space);
    *up = word == "up";
    return true;
}

bool parse_key_line(const std::string& line, int* index, bool* up)
{
    unsigned value = 0;
    char word[5] = {};
    int end = 0;
    if (line.rfind("key ", 0) != 0 || line.size() < 5 || line[4] < '0' || line[4] > '9' ||
        sscanf(line.c_str() + 4, "%3u %4[a-z]%n", &value, word, &end) != 2 || size_t(4 + end) != line.size() ||
        value > 127)
        return false;
    const std::string w = word;
    if (w != "up" && w != "down")
        return false;
    // One space between the words, and the number written without leading zeros.
    if (line != "key " + std::to_string(value) + " " + w)
        return false;
    *index = int(value);
    *up = w == "up";
    return true;
}

bool start_link_control(const std::string& path)
{
    if (control)
        return true;
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        return false;
    auto* c = new Link_Control;
    c->path = path;
    // Opened for reading and writing, so the pipe never reports the end of a writer and no writer blocks.
    c->fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    if (c->fifo < 0 || fstat(c->fifo, &st) != 0 || !S_ISFIFO(st.st_mode) || (c->stop = eventfd(0, EFD_CLOEXEC)) < 0) {
        if (c->fifo >= 0)
            close(c->fifo);
        delete c;
        return false;
    }
    c->thread = std::thread(run, c);
    control = c;
    return true;
}

void stop_link_control()
{
    if (!control)
        return;
    const uint64_t one = 1;
    (void)!write(control->stop, &one, sizeof one);
    control->thread.join();
    close(control->fifo);
    close(control->stop);
    unlink(control->path.c_str());
    delete control;
    control = nullptr;
}

}  // namespace sim
