// Disk and memory forms of the audio code's abstract file.
#include "audio/fms_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "hxl/hxl_exception.h"

namespace {

// Opens a regular file for reading, or creates/truncates one for writing without following a link.
FILE* open_stream(const char* path, bool for_reading)
{
    if (!path)
        return nullptr;
    const int flags =
        for_reading ? O_RDONLY | O_CLOEXEC | O_NONBLOCK : O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::open(path, flags, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (usable && !for_reading)  // only a file of our own with one name is emptied and rewritten
        usable = st.st_nlink == 1 && st.st_uid == ::geteuid() && ::ftruncate(fd, 0) == 0;
    if (!usable) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, for_reading ? "rb" : "wb");
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace

FMS_DiskFile::FMS_DiskFile(const char* path, bool for_reading)
    : file_(open_stream(path, for_reading))
{
    if (!file_)
        throw HXL_Exception("can not open file %s", path ? path : "(null)");
}

FMS_DiskFile::~FMS_DiskFile() { std::fclose(file_); }

int FMS_DiskFile::read(void* buffer, int size, int count)
{
    if (size <= 0 || count <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, size, count, file_));
}

int FMS_DiskFile::write(const void* buffer, int size, int count)
{
    if (size <= 0 || count <= 0)
        return 0;
    return static_cast<int>(std::fwrite(buffer, size, count, file_));
}

bool FMS_DiskFile::eof() { return std::feof(file_) != 0; }

void FMS_DiskFile::Read(void* buffer, int n)
{
    if (n < 0 || (n > 0 && std::fread(buffer, n, 1, file_) != 1))
        throw HXL_Exception("fread cannot read %d bytes", n);
}

void FMS_DiskFile::Write(const void* buffer, int n)
{
    if (n < 0 || (n > 0 && std::fwrite(buffer, n, 1, file_) != 1))
        throw HXL_Exception("fwrite error");
}

void FMS_DiskFile::Flush()
{
    if (std::fflush(file_) != 0)
        throw HXL_Exception("fflush error");
}

void FMS_DiskFile::Seek(int position)
{
    if (std::fseek(file_, position, SEEK_SET) != 0)
        throw HXL_Exception("fseek error");
}

int FMS_DiskFile::Tell() { return static_cast<int>(std::ftell(file_)); }

long FMS_DiskFile::Size()
{
    struct stat st;
    if (::fstat(::fileno(file_), &st) != 0)
        return -1;
    return st.st_size;
}

FMS_MemoryFile::FMS_MemoryFile(void* data, int size, bool read_only)
    : data_(static_cast<unsigned char*>(data))
    , size_(data && size > 0 ? size : 0)
    , position_(0)
    , read_only_(read_only)
{
}

FMS_MemoryFile::FMS_MemoryFile(const void* data, int size)
    : FMS_MemoryFile(const_cast<void*>(data), size, true)
{
}

int FMS_MemoryFile::read(void* buffer, int size, int count)
{
    if (size <= 0 || count <= 0)
        return 0;
    const long want = static_cast<long>(size) * count;
    const int k = static_cast<int>(want < size_ - position_ ? want : size_ - position_);
    if (k > 0)
        std::memcpy(buffer, data_ + position_, k);
    position_ += k;
    return k;
}

int FMS_MemoryFile::write(const void* buffer, int size, int count)
{
    if (read_only_ || size <= 0 || count <= 0)
        return 0;
    const long want = static_cast<long>(size) * count;
    const int k = static_cast<int>(want < size_ - position_ ? want : size_ - position_);
    if (k > 0)
        std::memcpy(data_ + position_, buffer, k);
    position_ += k;
    return k;
}

void FMS_MemoryFile::Read(void* buffer, int n)
{
    if (read(buffer, n, 1) != n)
        throw HXL_Exception("FMS_MemoryFile: cannot Read %d bytes", n);
}

void FMS_MemoryFile::Write(const void* buffer, int n)
{
    if (write(buffer, n, 1) != n)
        throw HXL_Exception("FMS_MemoryFile:cannot Write %d bytes", n);
}

void FMS_MemoryFile::Seek(int position)
{
    if (position < 0 || position >= size_)
        throw HXL_Exception("FMS_MemoryFile: Seek error");
    position_ = position;
}
