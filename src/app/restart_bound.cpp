// The bound on provisioning's restarts: the times of the last ones, read from and written to the data folder.
#include "app/restart_bound.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hxl/hxl_private_files.h"

namespace {

// The most a record may hold: the bound's times, one a line, and a margin for a bound set higher.
constexpr size_t kRecordLimit = 4096;
constexpr size_t kTimesLimit = 64;

// Reads the record into the times it holds that lie within the window before now; a time after now is of an
// earlier boot of the host, whose clock started again, and is dropped. A missing record holds no times. False,
// with the cause in *why, when a record is there but cannot be read, or holds anything but what Take writes
// (times, one a line): then nobody knows how many restarts it counted.
bool read_times(const std::string& path, int64_t now, int64_t window, std::vector<int64_t>& times, std::string* why)
{
    times.clear();
    const int fd = hxl_open_own_file(path.c_str());
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *why = std::string("cannot be read (") +
            (errno == EPERM ? "not a plain file of this user" : std::strerror(errno)) + ")";
        return false;
    }
    char buffer[512];
    std::string text;
    ssize_t n = 0;
    while (text.size() <= kRecordLimit && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    const int error = errno;
    ::close(fd);
    if (n < 0) {
        *why = std::string("cannot be read (") + std::strerror(error) + ")";
        return false;
    }
    if (text.size() > kRecordLimit) {
        *why = "is too long to be a record of restarts";
        return false;
    }
    if (text.empty() || text.back() != '\n') {
        *why = "is damaged (not a list of times)";
        return false;
    }
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        char* rest = nullptr;
        errno = 0;
        const long long t = std::strtoll(line.c_str(), &rest, 10);
        if (line.empty() || line[0] < '0' || line[0] > '9' || errno != 0 || *rest != '\0' || ++lines > kTimesLimit) {
            *why = "is damaged (not a list of times)";
            times.clear();
            return false;
        }
        if (t <= now && now - t < window)
            times.push_back(t);
    }
    return true;
}

}  // namespace

RestartBound::RestartBound(std::string path, int max, int64_t window)
    : path_(std::move(path))
    , max_(max)
    , window_(window)
{
}

bool RestartBound::Take(int64_t now, int* recent, std::string* fault)
{
    std::string why;
    std::vector<int64_t> times;
    const bool readable = read_times(path_, now, window_, times, &why);
    if (recent)
        *recent = static_cast<int>(times.size());
    if (fault)
        fault->clear();
    if (readable && static_cast<int>(times.size()) >= max_)
        return false;
    if (readable) {
        times.push_back(now);
        std::string text;
        for (int64_t t : times)
            text += std::to_string(t) + "\n";
        const std::string temp = path_ + ".tmp";
        const char* step = "";
        const int error =
            hxl_replace_file(path_.c_str(), temp.c_str(), text.data(), static_cast<uint32_t>(text.size()), &step);
        // The restart counts only once the record holds it: read back, it must give the times just written.
        std::vector<int64_t> kept;
        if (error != 0)
            why = std::string("cannot be written (") + step + ": " + std::strerror(error) + ")";
        else if (!read_times(path_, now, window_, kept, &why))
            why = "was written but " + why;
        else if (kept != times)
            why = "does not read back as written";
        else
            return true;
    }
    if (fault)
        *fault = path_ + " " + why;
    return false;
}

int64_t RestartBound::Now()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}
