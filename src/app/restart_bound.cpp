// The bound on provisioning's restarts: the times of the last ones, read from and written to the data folder.
#include "app/restart_bound.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "hxl/hxl_private_files.h"

namespace {

// The times the file holds that lie within the window before now; a time after now is of an earlier boot
// of the host, whose clock started again, and is dropped.
std::vector<int64_t> read_times(const std::string& path, int64_t now, int64_t window)
{
    std::vector<int64_t> times;
    const int fd = hxl_open_own_file(path.c_str());
    if (fd < 0)
        return times;
    char buffer[512];
    std::string text;
    for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    size_t at = 0;
    while (at < text.size() && times.size() < 64) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        char* rest = nullptr;
        errno = 0;
        const long long t = std::strtoll(line.c_str(), &rest, 10);
        if (line.empty() || errno != 0 || *rest != '\0' || t < 0)
            continue;
        if (t <= now && now - t < window)
            times.push_back(t);
    }
    return times;
}

}  // namespace

RestartBound::RestartBound(std::string path, int max, int64_t window)
    : path_(std::move(path))
    , max_(max)
    , window_(window)
{
}

bool RestartBound::Take(int64_t now, int* recent)
{
    std::vector<int64_t> times = read_times(path_, now, window_);
    if (recent)
        *recent = static_cast<int>(times.size());
    if (static_cast<int>(times.size()) >= max_)
        return false;
    times.push_back(now);
    std::string text;
    for (int64_t t : times)
        text += std::to_string(t) + "\n";
    const std::string temp = path_ + ".tmp";
    hxl_replace_file(path_.c_str(), temp.c_str(), text.data(), static_cast<uint32_t>(text.size()));
    return true;
}

int64_t RestartBound::Now()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}
