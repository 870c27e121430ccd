// The program's private data folder, and files written by temporary file and rename and read only
// when this process's user owns them.
#include "hxl/hxl_private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// Holds the data folder's path behind this mutex and offers the file steps used with it. Reading
// opens a file first and then checks the opened descriptor; writing fills a temporary file, syncs
// it and renames it over the target, so a reader sees either the old content or the new.
std::mutex folder_mutex;
std::string data_folder = "data";

}  // namespace

void hxl_set_data_folder(const char* path)
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    // A null or empty path falls back to the default, so the folder is never empty and
    // hxl_data_file may look at its last character.
    data_folder = path && *path ? path : "data";
}

std::string hxl_data_folder()
{
    std::lock_guard<std::mutex> lock(folder_mutex);
    return data_folder;
}

std::string hxl_data_file(const char* name)
{
    std::string path = hxl_data_folder();
    if (path.back() != '/')
        path += '/';
    return path + name;
}

bool hxl_private_folder(const char* path)
{
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // An existing folder passes only if it is a real directory, not a link, owned by the effective
    // user and not writable by group or others: mode 0755 passes, 0775 fails.
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

int hxl_open_own_file(const char* path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; it is cleared again once
    // the file proves to be regular.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EPERM;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int hxl_replace_file(
    const char* path, const char* temp_path, const void* data, uint32_t length, const char** failed_step)
{
    const char* step = "open";
    int err = 0;
    const int fd = open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        err = errno;
    } else {
        // A temporary file left by an earlier run may carry another mode.
        step = "fchmod";
        if (fchmod(fd, 0600) != 0)
            err = errno;
        const char* p = static_cast<const char*>(data);
        uint32_t done = 0;
        while (err == 0 && done < length) {
            step = "write";
            const ssize_t n = write(fd, p + done, length - done);
            if (n < 0) {
                // An interrupted write leaves err at 0, so the loop tries again from the same
                // offset; other errors end it.
                if (errno != EINTR)
                    err = errno;
                continue;
            }
            done += static_cast<uint32_t>(n);
        }
        if (err == 0) {
            step = "fsync";
            // Synced before the rename, so that after a crash the final name does not point to
            // data that never reached the disk.
            if (fsync(fd) != 0)
                err = errno;
        }
        if (close(fd) != 0 && err == 0) {
            step = "close";
            err = errno;
        }
        if (err == 0) {
            step = "rename";
            if (rename(temp_path, path) != 0)
                err = errno;
        }
        if (err != 0)
            unlink(temp_path);
    }
    if (err == 0) {
        // The rename itself lasts once the folder that holds the file is synced.
        char folder[PATH_MAX];
        const char* slash = strrchr(path, '/');
        // Length of the folder part: "data/x" gives 4, "/x" gives 0 and becomes "/", and a bare
        // "x" becomes ".". A folder too long for the buffer skips the sync.
        size_t n = slash ? static_cast<size_t>(slash - path) : 0;
        if (!slash)
            folder[n++] = '.';
        else if (n == 0)
            folder[n++] = '/';
        else if (n >= sizeof folder)
            n = 0;
        else
            memcpy(folder, path, n);
        if (n > 0) {
            folder[n] = '\0';
            const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                // Its result does not change the return value, since the file has already been
                // replaced.
                fsync(dir);
                close(dir);
            }
        }
    }
    if (failed_step)
        *failed_step = step;
    return err;
}
