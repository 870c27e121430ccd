// Output devices of the debug manager.
#include "hxl/hxl_debug_device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_private_files.h"
#include "hxl/hxl_string.h"

HXL_Debug_Device::~HXL_Debug_Device() = default;

void HXL_Debug_Device::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

std::string HXL_File_Debug_Device::log_folder()
{
    const char* dir = std::getenv("TALON_LOG_PATH");
    return dir && *dir ? std::string(dir) : hxl_data_folder();
}

namespace {

// Opens (creating or truncating) the log file of that base name in the log folder. Refuses names that
// would leave the folder and anything but a plain file with one link owned by this process's user, so
// a name from a settings file or the debug terminal cannot truncate another file. The default folder
// (the data folder) is made private first and refused when it is not.
FILE* open_log_file(const char* name, HXL_String& path)
{
    const char* slash = name ? std::strrchr(name, '/') : nullptr;
    const char* base = slash ? slash + 1 : (name ? name : "");
    const std::string folder = HXL_File_Debug_Device::log_folder();
    const char* chosen = std::getenv("TALON_LOG_PATH");
    if (!(chosen && *chosen) && !hxl_private_folder(folder.c_str()))
        return nullptr;
    path = folder.c_str();
    if (path.empty() || path[path.length() - 1] != '/')
        path += '/';
    path += base;
    if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0)
        return nullptr;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "w");
    if (!f)
        ::close(fd);
    return f;
}

}  // namespace

HXL_File_Debug_Device::HXL_File_Debug_Device(const char* file_name)
    : file_(nullptr)
    , owns_file_(true)
    , enabled_(true)
{
    HXL_String path;
    file_ = open_log_file(file_name, path);
    hxl_eprintf("HXL_File_Debug_Device created for '%s'\n", path.c_str());
}

HXL_File_Debug_Device::HXL_File_Debug_Device(FILE* stream)
    : file_(stream)
    , owns_file_(false)
    , enabled_(true)
{
    hxl_eprintf("HXL_File_Debug_Device created for standard device\n");
}

HXL_File_Debug_Device::~HXL_File_Debug_Device()
{
    if (file_ && owns_file_)
        std::fclose(file_);
}

void HXL_File_Debug_Device::lock(int)
{
    if (file_)
        ::flockfile(file_);
}

void HXL_File_Debug_Device::unlock()
{
    if (file_) {
        std::fflush(file_);
        ::funlockfile(file_);
    }
}

void HXL_File_Debug_Device::vprintf(const char* format, va_list args)
{
    if (file_)
        hxl_vfprintf(file_, format, args);
}

bool HXL_File_Debug_Device::enabled() { return file_ && enabled_; }

void HXL_File_Debug_Device::enable(bool on) { enabled_ = on; }

void HXL_File_Debug_Device::shutdown() { }

HXL_OS_Debug_Device::HXL_OS_Debug_Device()
    : HXL_File_Debug_Device(stderr)
{
}
