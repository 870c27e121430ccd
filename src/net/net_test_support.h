// Test fixture of the network tests: the support library started with a debug device that keeps every line.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <mutex>
#include <string>

#include "hxl/hxl_debug_device.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_format.h"
#include "hxl/hxl_object_manager.h"
#include "sipkit/e2e/process_group.h"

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
    void lock(int) override { }
    void unlock() override { }
    void vprintf(const char* format, va_list args) override
    {
        char buffer[2048];
        const unsigned n = hxl_vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> g(text_mutex());
        text().append(buffer, n < sizeof(buffer) ? n : sizeof(buffer) - 1);
    }
    bool enabled() override { return true; }
    void enable(bool) override { }
    void shutdown() override { }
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
        HXL_Debug_Manager::set_device_factory([](const char* name) -> HXL_Debug_Device* {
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
inline void run_command(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The folders a test reaches by path that lie under /tmp, outermost only: the checkout (KX_SOURCE_DIR),
// the test program's folder and the working folder.
inline std::vector<std::string> folders_under_tmp()
{
    std::vector<std::string> wanted;
    auto want = [&](const char* path) {
        char real[PATH_MAX];
        if (path && *path && realpath(path, real) && std::strncmp(real, "/tmp/", 5) == 0)
            wanted.emplace_back(real);
    };
    want(std::getenv("KX_SOURCE_DIR"));
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        if (char* slash = std::strrchr(exe, '/'))
            *slash = '\0';
        want(exe);
    }
    want(".");
    std::vector<std::string> outermost;
    for (const std::string& f : wanted) {
        bool inside = false;
        for (const std::string& g : wanted)
            inside |= g != f && f.compare(0, g.size() + 1, g + "/") == 0;
        for (const std::string& o : outermost)
            inside |= o == f;
        if (!inside)
            outermost.push_back(f);
    }
    return outermost;
}

// Puts a private tmpfs on /tmp (in a mount namespace of the caller's own) with the folders of
// folders_under_tmp() bound back in at their paths: a checkout under /tmp stays in reach. Each folder
// is held open before the tmpfs hides it and bound from that descriptor.
inline void mount_private_tmp()
{
    std::vector<std::pair<std::string, int>> kept;
    for (const std::string& folder : folders_under_tmp()) {
        const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << folder << ": " << std::strerror(errno);
        kept.emplace_back(folder, fd);
    }
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0) << std::strerror(errno);
    for (const auto& [folder, fd] : kept) {
        // The way down to it, made in the new tmpfs; then the folder itself over its last step.
        for (size_t slash = folder.find('/', 5); slash != std::string::npos; slash = folder.find('/', slash + 1))
            mkdir(folder.substr(0, slash).c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        const std::string held = "/proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(mount(held.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
            << folder << ": " << std::strerror(errno);
        close(fd);
    }
}

// Moves the calling test process into network, host-name and mount namespaces of its own, with a private
// /tmp and loopback up, so that interface, route, host-name and port 53/69 tests never touch the host.
// Needs root; children started afterwards (ip, tftpd, dnsmasq, tshark) share the namespaces.
inline void enter_private_network()
{
    ASSERT_EQ(getuid(), 0u) << "this test needs root (network namespaces)";
    ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    mount_private_tmp();
    if (::testing::Test::HasFatalFailure())
        return;
    run_command("ip link set lo up");
    // An IPv4 address besides loopback, so that name lookups with AI_ADDRCONFIG (as servers make them)
    // still offer IPv4.
    run_command("ip link add kxv0 type veth peer name kxv1 && ip addr add 10.254.0.1/24 dev kxv0 && "
                "ip link set kxv0 up && ip link set kxv1 up");
}

// A program the test starts and stops itself (a peer such as dnsmasq, tftpd or tshark).
class Child_Process {
public:
    Child_Process() = default;
    Child_Process(const Child_Process&) = delete;
    Child_Process& operator=(const Child_Process&) = delete;
    ~Child_Process() { stop(); }

    // Starts argv[0] with the arguments (standard error into the file when one is named); false when it
    // cannot be started.
    bool start(const std::vector<std::string>& argv, const char* stderr_file = nullptr)
    {
        if (access(argv[0].c_str(), X_OK) != 0)
            return false;
        std::vector<char*> args = test_peers::exec_argv(argv);
        pid_ = test_peers::fork_in_own_group();
        if (pid_ == 0) {
            if (stderr_file) {
                const int fd = open(stderr_file, O_CREAT | O_TRUNC | O_WRONLY, 0600);
                if (fd >= 0)
                    dup2(fd, 2);
            }
            execv(args[0], args.data());
            _exit(127);
        }
        return pid_ > 0;
    }
    // Ends the program and its process group with the signal (SIGKILL for what is left after twenty
    // seconds: a capture may take a while to write its file on a loaded machine) and reaps them; the
    // program's wait status, or -1 when none ran.
    int stop(int sig = SIGTERM)
    {
        if (pid_ <= 0)
            return -1;
        const int status = test_peers::end_group(pid_, sig, 20000);
        pid_ = 0;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// Waits up to 30 s (a peer starting on a loaded machine) until the file exists and holds something.
inline bool wait_for_nonempty_file(const char* file)
{
    for (int i = 0; i < 3000; ++i) {
        struct stat st { };
        if (stat(file, &st) == 0 && st.st_size > 0)
            return true;
        usleep(10 * 1000);
    }
    return false;
}

// Waits up to 30 s until the file is larger than the given size.
inline bool wait_for_file_growth(const char* file, off_t size)
{
    for (int i = 0; i < 3000; ++i) {
        struct stat st { };
        if (stat(file, &st) == 0 && st.st_size > size)
            return true;
        usleep(10 * 1000);
    }
    return false;
}

// Waits up to 30 s until something is bound to the loopback port (proto "udp" or "tcp").
inline bool wait_for_port(const char* proto, unsigned port)
{
    char wanted[16];
    std::snprintf(wanted, sizeof(wanted), ":%04X", port);
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(std::string("/proc/net/") + proto);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

// Starts dnsmasq on 127.0.0.1:53 as the authority of example.com with the given record options
// ("--srv-host=...", "--host-record=..."), and waits until it listens.
inline void start_dnsmasq(Child_Process& dnsmasq, const std::vector<std::string>& records)
{
    std::vector<std::string> argv = {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
        "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--user=root",
        "--pid-file=", "--local=/example.com/"};
    argv.insert(argv.end(), records.begin(), records.end());
    ASSERT_TRUE(dnsmasq.start(argv)) << "dnsmasq is not installed";
    ASSERT_TRUE(wait_for_port("udp", 53));
}

// Waits up to 20 s until the file holds the text (a peer's "ready" line).
inline bool wait_for_text(const char* file, const char* text)
{
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find(text) != std::string::npos)
            return true;
        usleep(10 * 1000);
    }
    return false;
}
