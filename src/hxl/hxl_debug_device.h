// Output devices of the debug manager: the abstract device, the file device and the standard-error device.
#pragma once

#include <string>

#include <cstdarg>
#include <cstdio>

// Where every trace line goes; the manager takes the device for each line or dump.
class HXL_Debug_Device {
public:
    virtual ~HXL_Debug_Device();
    virtual void lock(int level) = 0;
    virtual void unlock() = 0;
    virtual void vprintf(const char* format, va_list args) = 0;
    virtual bool enabled() = 0;
    virtual void enable(bool on) = 0;
    // Stops the device's own activity before the singletons are destroyed.
    virtual void shutdown() = 0;

    void printf(const char* format, ...);
};

// Device on a stdio stream. A device made from a name writes a file of that name in the program's log
// folder ("TALON_LOG_PATH", else the private data folder); a file it cannot open safely (a link, a file
// of another user, a data folder open to others) leaves the device disabled.
class HXL_File_Debug_Device : public HXL_Debug_Device {
public:
    explicit HXL_File_Debug_Device(const char* file_name);
    explicit HXL_File_Debug_Device(FILE* stream);
    ~HXL_File_Debug_Device() override;

    void lock(int level) override;
    void unlock() override;
    void vprintf(const char* format, va_list args) override;
    bool enabled() override;
    void enable(bool on) override;
    void shutdown() override;

    // The program's log folder.
    static std::string log_folder();

private:
    FILE* file_;
    bool owns_file_;
    bool enabled_;
};

// The file device on standard error.
class HXL_OS_Debug_Device : public HXL_File_Debug_Device {
public:
    HXL_OS_Debug_Device();
};
