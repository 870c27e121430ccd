// Test fixture of the network tests: the support library started with a debug device that keeps every line.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_object_manager.h"

// Keeps the trace text so that tests can look for lines.
class Net_Capture_Device : public HXL_Debug_Device {
public:
    static std::mutex& text_mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    void lock(int) override {}
    void unlock() override {}
    void vprintf(const char* format, va_list args) override
    {
        char buffer[2048];
        const unsigned n = hxl_vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> g(text_mutex());
        text().append(buffer, n < sizeof(buffer) ? n : sizeof(buffer) - 1);
    }
    bool enabled() override { return true; }
    void enable(bool) override {}
    void shutdown() override {}
};

// Starts the support library with the capture device and stops it after the test.
class Net_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(Net_Capture_Device::text_mutex());
            Net_Capture_Device::text().clear();
        }
        HXL_Debug_Manager::set_device_factory(
            [](const char* name) -> HXL_Debug_Device* {
                return std::string(name) == "os_debug" ? new Net_Capture_Device : nullptr;
            });
        HXL_Object_Manager::start();
        // No settings file: the default device is made at start.
    }
    void TearDown() override
    {
        HXL_Object_Manager::stop();
        HXL_Debug_Manager::set_device_factory(nullptr);
    }

    // Lets a group print every level.
    static void trace_all(const char* group)
    {
        HXL_Debug_Manager::instance()->set_settings(group, HXL_Debug_Group_Settings(true, HXL_DL_DUMP, 0x23), true);
    }
    static std::string trace()
    {
        std::lock_guard<std::mutex> g(Net_Capture_Device::text_mutex());
        return Net_Capture_Device::text();
    }
    static bool traced(const std::string& piece) { return trace().find(piece) != std::string::npos; }
    static int count(const std::string& piece)
    {
        const std::string t = trace();
        int n = 0;
        for (size_t at = t.find(piece); at != std::string::npos; at = t.find(piece, at + piece.size()))
            ++n;
        return n;
    }
};

// Runs a shell command and fails the test when it does not exit 0.
inline void run_command(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Moves the calling test process into network, host-name and mount namespaces of its own, with a private
// /tmp and loopback up, so that interface, route, host-name and port 53/69 tests never touch the host.
// Needs root; children started afterwards (ip, tftpd, dnsmasq, tshark) share the namespaces.
inline void enter_private_network()
{
    ASSERT_EQ(getuid(), 0u) << "this test needs root (network namespaces)";
    ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0) << std::strerror(errno);
    run_command("ip link set lo up");
}
