// Tests of the system utilities and the environment settings.
#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cstring>

#include "board/sys_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <memory>
#include <string>

#include "board/system_env.h"
#include "runtime/runtime_test_library.h"

namespace {

class SysUtilsTest : public Runtime_Test { };

TEST_F(SysUtilsTest, PlatformTable)
{
    const char* const names[] = {"Unknown", "TalonSpruce", "TalonMaple", "TalonAlder", "TalonRowan", "Skiff",
        "TalonAlder+", "TalonRowanP", "SIMULATOR", "Unknown", "TalonHazel", "Unknown"};
    for (int code = 0; code <= 11; ++code)
        EXPECT_STREQ(platform_name_of(code), names[code]) << code;
    EXPECT_STREQ(platform_name_of(-1), "Unknown");
    EXPECT_EQ(platform_code(), 8);
    EXPECT_STREQ(platform_name(), "SIMULATOR");
    EXPECT_FALSE(platform_uses_vlan_if());
    EXPECT_FALSE(platform_is_talonmaple());
    EXPECT_FALSE(platform_is_skiff());
    EXPECT_EQ(platform_field1(), 0);
    EXPECT_EQ(platform_field2(), 6);
    EXPECT_EQ(pbx_platform_class(), 1);
}

// The IPv4 address (host order) of an interface, read independently through getifaddrs.
uint32_t ipv4_of(const char* name)
{
    ifaddrs* list = nullptr;
    uint32_t found = 0xFFFFFFFFu;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && std::strcmp(i->ifa_name, name) == 0) {
            found = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            break;
        }
    freeifaddrs(list);
    return found;
}

TEST_F(SysUtilsTest, InterfaceAddresses)
{
    // In the test's own network namespace: loopback only.
    EXPECT_EQ(get_if_netmask("kx7none"), 0u);
    EXPECT_EQ(get_if_dstaddr("kx7none"), 0xFFFFFFFFu);
    EXPECT_EQ(get_if_broadaddr("kx7none"), 0xFFFFFFFFu);
    EXPECT_EQ(get_if_netmask("lo"), 0xFF000000u);
    // The phone's interface is eth0 where the host has one, else its VLAN interface.
    const uint32_t eth0 = ipv4_of("eth0");
    EXPECT_EQ(get_local_ip(), eth0 != 0xFFFFFFFFu ? eth0 : (platform_uses_vlan_if() ? ipv4_of("eth0.4000") : eth0));
    HXL_String name;
    get_local_if_name(name);
    EXPECT_STREQ(name.c_str(), eth0 != 0xFFFFFFFFu ? "eth0" : "eth0.4000");
}

TEST_F(SysUtilsTest, ExecWithoutAShell)
{
    EXPECT_EQ(system_exec(nullptr), 1);
    const char* const exit2[] = {"/bin/sh", "-c", "exit 2", nullptr};
    EXPECT_EQ(system_exec(exit2), 2 * 256);
    // Arguments stay words: shell syntax in them is never interpreted.
    const std::string marker = "/tmp/kx7_exec_" + std::to_string(getpid());
    const std::string text = "x; touch " + marker;
    const char* const echo[] = {"/bin/echo", text.c_str(), nullptr};
    EXPECT_EQ(system_exec(echo), 0);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    const char* const relative[] = {"echo", "x", nullptr};
    EXPECT_EQ(system_exec(relative), -1);
    const char* const missing[] = {"/nonexistent/kx7", nullptr};
    EXPECT_EQ(system_exec(missing), 127 * 256);
    // The program gets none of this process's descriptors beyond the standard three.
    const int fd = dup(0);
    const std::string test = "test -e /proc/self/fd/" + std::to_string(fd);
    const char* const probe[] = {"/bin/sh", "-c", test.c_str(), nullptr};
    EXPECT_EQ(system_exec(probe), 256);
    close(fd);
}

TEST_F(SysUtilsTest, PathsAndConversions)
{
    setenv("TALON_LOG_PATH", "/var/log", 1);
    EXPECT_STREQ(get_log_path(), "/var/log");
    unsetenv("TALON_LOG_PATH");
    EXPECT_STREQ(get_log_path(), "/tmp/");

    unsigned char mac[6];
    EXPECT_TRUE(parse_mac(mac, "0:1a:2B:3c:4d:15e"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 6), std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6));
    EXPECT_FALSE(parse_mac(mac, "00:1a:2b:3c:4d"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 6), std::string(6, '\0'));

    struct Case {
        const char* text;
        bool ok;
        long value;
    } cases[] = {{"0x10", true, 16}, {"010", true, 8}, {"-5", true, -5}, {"", false, 0}, {"12a", false, 0},
        {" 7", true, 7}, {"99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        long v = -1;
        errno = 77;
        EXPECT_EQ(str_to_long(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -1) << c.text;
        EXPECT_EQ(errno, 77);
        int64_t w = -1;
        EXPECT_EQ(str_to_int64(c.text, &w), c.ok) << c.text;
    }
    int64_t big = 0;
    EXPECT_TRUE(str_to_int64("9000000000", &big));
    EXPECT_EQ(big, 9000000000LL);

    char hex[7];
    const unsigned char bytes[] = {0x00, 0xaf, 0x5C};
    hex_encode(bytes, 3, hex);
    EXPECT_STREQ(hex, "00af5c");
    EXPECT_TRUE(is_digits_only(""));
    EXPECT_TRUE(is_digits_only("0123"));
    EXPECT_FALSE(is_digits_only("12x"));
    EXPECT_EQ(tz_utc_offset("UTC-2"), 7200);
    EXPECT_EQ(tz_utc_offset("EST5"), -18000);
    EXPECT_GT(max_open_files(), 0);
    unsigned long available = 0, total = 0;
    get_mem_info(&available, &total);
    EXPECT_GT(total, available);
    EXPECT_GT(available, 0u);
}

TEST_F(SysUtilsTest, PidFileKeepsThePreviousOne)
{
    setenv("LOGNAME", "../x", 1);
    HXL_String path, backup;
    pid_file_path(path);
    pid_file_backup_path(backup);
    const std::string p = path.c_str();
    ASSERT_GT(p.size(), 13u);
    EXPECT_EQ(p.substr(p.size() - 13), "/kx7..._x.pid");  // the name cannot leave the folder
    EXPECT_EQ(std::string(backup.c_str()), p + ".bkp");
    auto text = [](const std::string& file) {
        std::ifstream in(file);
        std::string s;
        std::getline(in, s);
        return s;
    };
    std::ofstream(p) << "old\n";
    create_pid_file();
    EXPECT_EQ(text(p), std::to_string(getpid()));
    EXPECT_EQ(text(p + ".bkp"), "old");
    remove_pid_file();
    EXPECT_EQ(text(p), "old");
    EXPECT_NE(access((p + ".bkp").c_str(), F_OK), 0);
    unlink(p.c_str());
    unsetenv("LOGNAME");
}

class SystemEnvTest : public Runtime_Test {
protected:
    void TearDown() override
    {
        env_.reset();
        Runtime_Test::TearDown();
    }
    SystemEnv& env(const std::string& system_section)
    {
        const std::string path = folder_.path() + "/env.ini";
        std::ofstream(path) << "[Other]\nSystem=skiff\n[System]\n" << system_section;
        env_ = std::make_unique<SystemEnv>(path.c_str());
        return *env_;
    }
    Test_Folder folder_ {"kx7_env"};
    std::unique_ptr<SystemEnv> env_;
};

TEST_F(SystemEnvTest, PbxModelAndFlags)
{
    struct Case {
        const char* section;
        int platform;
        int model;
        int poweroff;
    } cases[] = {
        {"", 8, 0, 0},
        {"System=talonmaple\n", 8, 1, 0},
        {"system=  talonmaple \t\n", 8, 1, 0},  // key case, trimmed value
        {"System=TalonMaple\n", 8, 0, 0},  // value case counts
        {"System=talonalder+\n", 8, 5, 0},
        {"System=talonrowanP\n", 8, 6, 0},
        {"System=talonrowanp\n", 8, 0, 0},
        {"System=talonhazel\n", 8, 7, 0},
        {"System=skiff\nPoweroff=off\n", 2, 4, 0},
        {"", 1, 0, 0},
        {"", 2, 1, 1},
        {"Poweroff=On\n", 3, 2, 1},  // neither on nor off: the platform decides
        {"", 4, 3, 1},
        {"", 5, 4, 1},
        {"", 6, 5, 0},
        {"", 7, 6, 0},
        {"", 10, 7, 0},
        {"Poweroff=true\n", 9, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        SystemEnv& e = env(c.section);
        EXPECT_EQ(pbx_model_of(e, c.platform), c.model) << c.platform;
        EXPECT_EQ(env_poweroff_of(e, c.platform), c.poweroff == 1) << c.platform;
    }
    for (const char* on : {"1", "on", "true"})
        EXPECT_EQ(env_on_off(on), 1);
    for (const char* off : {"0", "off", "false"})
        EXPECT_EQ(env_on_off(off), 0);
    for (const char* neither : {"", "ON", "On", "yes", "2"})
        EXPECT_EQ(env_on_off(neither), -1);

    SystemEnv& e = env("WavRoot = /data/wav \nSfs=1\nSimulator=off\n");
    EXPECT_STREQ(e.value(ENV_WAVROOT).c_str(), "/data/wav");
    EXPECT_STREQ(e.value(ENV_SFS).c_str(), "1");
    EXPECT_STREQ(e.value(ENV_SYSTEM).c_str(), "");
    EXPECT_STREQ(system_env_name(ENV_WAVROOT), "WavRoot");
    EXPECT_STREQ(system_env_name(ENV_SFS), "Sfs");
    // The program's own settings: no env.ini beside the test program.
    EXPECT_EQ(get_pbx_model(), 0);
    EXPECT_STREQ(pbx_model_name(), "talonspruce");
    EXPECT_STREQ(pbx_model_title(), "TalonSpruce");
    EXPECT_FALSE(env_simulator());
    EXPECT_FALSE(env_sfs());
    EXPECT_FALSE(env_poweroff());
    const int supported[] = {-1, 0, 1, 2, 3, 4, -1, 6, -1};
    for (int code = -1; code <= 7; ++code)
        EXPECT_EQ(pbx_model_supported(code), supported[code + 1]) << code;
}

}  // namespace
