// The data folder's check at start: its owner, who may write to it, and a file written there.
#include "app/data_folder_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hxl/hxl_private_files.h"

std::string data_folder_fault(const std::string& folder)
{
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0)
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    if (!S_ISDIR(st.st_mode))
        return "is not a folder";
    if (st.st_uid != ::geteuid())
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be written by other users (mode ") + mode + "; 0700 expected)";
    }
    // Named after the process: phones started together in one folder each check with a file of their own.
    const std::string probe = folder + "/.kx7_write_check." + std::to_string(::getpid());
    const std::string temp = probe + ".tmp";
    const char* step = "";
    const int error = hxl_replace_file(probe.c_str(), temp.c_str(), "kx7\n", 4, &step);
    if (error == 0) {
        ::unlink(probe.c_str());
        return std::string();
    }
    switch (error) {
    case EROFS:
        return std::string("is read-only (") + std::strerror(error) + ")";
    case ENOSPC:
    case EDQUOT:
        return std::string("is full (") + std::strerror(error) + ")";
    default:
        return std::string("cannot be written (") + step + ": " + std::strerror(error) + ")";
    }
}
