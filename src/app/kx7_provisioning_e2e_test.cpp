// The built program kx7 on a wire of its own: it takes its address from dnsmasq's DHCP server, fetches its
// own provisioning file from the TFTP server the lease names, and serves web and SIP on the leased address;
// the host's name stays the host's.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/runtime_test_library.h"
#include "app/kx7_e2e_support.h"
#include "net/dhcp_test_server.h"
#include "sipkit/e2e/process_group.h"

namespace {

// The helpers every kx7 end-to-end test shares, under the names this file gives them.
constexpr auto& read_file = kx7_e2e::file_text;
constexpr auto& run_command = kx7_e2e::output_of;
using kx7_e2e::wait_for;

// Starts the program in a child (its own process group) and kills the group when it goes.
class Background {
public:
    explicit Background(const std::string& command)
    {
        pid_ = test_peers::fork_in_own_group();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Background()
    {
        if (pid_ > 0)
            test_peers::end_group(pid_, ended_ ? SIGTERM : SIGKILL);
    }
    pid_t pid() const { return pid_; }
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// The phone's namespace and the server's, joined by a veth pair; dnsmasq serving DHCP and TFTP in the
// server's; the phone's data folder and the TFTP root in a folder of the test's own.
class Kx7Provisioning : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("command -v dnsmasq >/dev/null && command -v curl >/dev/null && command -v nsenter "
                              ">/dev/null && command -v ethtool >/dev/null && command -v pgrep >/dev/null && command "
                              "-v ss >/dev/null"),
            0)
            << "dnsmasq, curl, nsenter, ethtool, pgrep and ss are needed";
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/QelWren").c_str(), 0755), 0);
        ASSERT_TRUE(phone.ok() && server.ok());
        const std::string tag = std::to_string(getpid() % 100000);
        const std::string phone_end = "kxdp" + tag, wire = "kxds" + tag;
        ASSERT_EQ(std::system(("ip link add " + phone_end + " type veth peer name " + wire + " && ip link set " +
                      phone_end + " netns " + std::to_string(phone.pid()) + " && ip link set " + wire + " netns " +
                      std::to_string(server.pid()))
                                  .c_str()),
            0);
        // Checksum offload off, so that frames carry finished checksums across the pair as on a wire.
        ASSERT_EQ(std::system(phone
                                  .sh("ip link set " + phone_end +
                                      " name eth0 && ip link set eth0 address 00:1a:2b:3c:4d:5e"
                                      " && ip link set eth0 up && ethtool -K eth0 tx off >/dev/null")
                                  .c_str()),
            0);
        ASSERT_EQ(std::system(server
                                  .sh("ip addr add 10.77.0.1/24 dev " + wire + " && ip link set " + wire +
                                      " up && ethtool -K " + wire + " tx off >/dev/null")
                                  .c_str()),
            0);
        dnsmasq = std::make_unique<Background>(server.enter() +
            "dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 --interface=" + wire +
            " --bind-interfaces --user=root --pid-file= --no-ping --dhcp-authoritative"
            " --dhcp-range=10.77.0.50,10.77.0.50,255.255.255.0,1h --dhcp-leasefile=" +
            dir +
            "/leases"
            " --dhcp-option=option:router,10.77.0.1 --dhcp-option=66,10.77.0.1 --enable-tftp --tftp-root=" +
            root + " --log-dhcp --log-facility=" + log);
        ASSERT_TRUE(wait_for([&] { return read_file(log).find("TFTP root is") != std::string::npos; }, 30))
            << read_file(log);
    }
    void TearDown() override
    {
        loop.reset();
        dnsmasq.reset();
    }
    // The restart loop of ./run: a restart (75) starts the program again in the same folder, each status
    // noted in data/statuses; run in the host-name namespace given.
    void start_loop(const std::string& uts)
    {
        loop = std::make_unique<Background>(phone.enter() + uts + " sh -c 'cd " + data +
            " && status=75; while [ $status -eq 75 ]; do " + kx7_e2e::kx7_word() +
            " -nfs -netcfg </dev/null >/dev/null 2>&1; status=$?; echo $status >> statuses; done'");
    }
    // Ends the loop's program (only this test's process group) and the loop; its exit status.
    int stop_loop()
    {
        const std::string group = std::to_string(loop->pid());
        EXPECT_FALSE(run_command("pgrep -g " + group + " -x kx7").empty());
        run_command("pkill -TERM -g " + group + " -x kx7");
        return loop->wait();
    }

    Test_Folder folder {"kx7_dhcp"};
    const std::string dir = folder.path();
    const std::string data = dir + "/data", root = dir + "/tftp", log = dir + "/dnsmasq.log";
    NamespaceHolder phone, server;
    std::unique_ptr<Background> dnsmasq, loop;
};

TEST_F(Kx7Provisioning, DhcpLeaseTftpFileAndServicesOnTheLeasedAddress)
{
    // The phone's own file, named after the MAC address the test gives its interface.
    std::ofstream(root + "/QelWren/001A2B3C4D5E.cfg") << "[GENERAL_INFO]\nGREETING_MESSAGE=provisioned\n";
    // A phone set to take its address by DHCP and its TFTP server from the lease.
    std::ofstream(data + "/QelWren.cfg") << "[NET_CONFIG]\nUSE_DHCP=Yes\nTFTP_ADDR_FIXED=No\n";

    // The loop runs in the host's host-name namespace (the one CTest runs in, the kernel's first), as `ip
    // netns exec` and `unshare -n` leave a program: the name the lease gives must not become the host's.
    const std::string host_uts = "/proc/" + std::to_string(getppid()) + "/ns/uts";
    struct stat uts { };
    ASSERT_EQ(stat(host_uts.c_str(), &uts), 0);
    ASSERT_LT(uts.st_ino, 0xF0000000u) << "CTest runs in a host-name namespace of its own";
    const std::string host_names = "nsenter --uts=" + host_uts + " hostname";
    const std::string host_name = run_command(host_names);
    ASSERT_FALSE(host_name.empty());
    start_loop("--uts=" + host_uts);
    const std::string page_command = server.enter() + "curl -s -L --max-time 5 http://10.77.0.50:8080/ 2>/dev/null";
    ASSERT_TRUE(wait_for([&] { return run_command(page_command).find("Login") != std::string::npos; }, 120))
        << read_file(data + "/kx7.log") << read_file(log);

    // dnsmasq leased the address and sent the phone its own file; the interface holds the lease.
    EXPECT_NE(read_file(dir + "/leases").find("10.77.0.50 "), std::string::npos);
    EXPECT_NE(read_file(log).find("sent " + root + "/QelWren/001A2B3C4D5E.cfg to 10.77.0.50"), std::string::npos)
        << read_file(log);
    // The file shared by the phones of the board is asked for first, named after the board.
    EXPECT_NE(read_file(log).find(root + "/QelWren_common.cfg not found"), std::string::npos) << read_file(log);
    EXPECT_EQ(read_file(log).find("unknown_common.cfg"), std::string::npos);
    EXPECT_NE(run_command(phone.enter() + "ip -4 addr show eth0").find("inet 10.77.0.50/24"), std::string::npos);
    // The lease and the provisioned setting are stored.
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string stored = read_file(data + "/QelWren.cfg");
            return stored.find("GREETING_MESSAGE=provisioned\n") != std::string::npos &&
                stored.find("IP_ADDR=10.77.0.50\n") != std::string::npos &&
                stored.find("DEFAULT_GATEWAY=10.77.0.1\n") != std::string::npos;
        },
        30))
        << read_file(data + "/QelWren.cfg");
    // SIP listens on the leased address, never on loopback only.
    EXPECT_TRUE(wait_for(
        [&] { return run_command(phone.enter() + "ss -Hlun").find("10.77.0.50:5060") != std::string::npos; }, 30))
        << run_command(phone.enter() + "ss -Hlun");

    // Only the program of this test's loop (its process group) is asked to end.
    const int status = stop_loop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string statuses = read_file(data + "/statuses");
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.substr(statuses.size() - 2), "0\n") << statuses << read_file(data + "/kx7.log");
    EXPECT_EQ(read_file(data + "/kx7.log").find("ERROR: AddressSanitizer"), std::string::npos);
    EXPECT_EQ(run_command(host_names), host_name);
    EXPECT_NE(read_file(data + "/kx7.log").find("not set: the host's name is left alone"), std::string::npos)
        << read_file(data + "/kx7.log");
}

// The phone's provisioning file holding a new time server (a setting that needs a restart) at every fetch:
// rewritten every 50 ms until the object goes.
class ChangingFile {
public:
    explicit ChangingFile(const std::string& file)
        : writer_([this, file] {
            for (int n = 0; writing_.load(); ++n) {
                {
                    std::ofstream(file + ".new") << "[NET_CONFIG]\nSNTP_SERVER_ADDR=10.77.1." << (n % 250) + 1 << "\n";
                }
                std::rename((file + ".new").c_str(), file.c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        })
    {
    }
    ~ChangingFile() { stop(); }
    void stop()
    {
        writing_ = false;
        if (writer_.joinable())
            writer_.join();
    }

private:
    std::atomic<bool> writing_ {true};
    std::thread writer_;
};

// A provisioning file that changes at every fetch: the phone restarts three times, then goes on with what it
// has, says why, and restarts no more.
TEST_F(Kx7Provisioning, AFileThatChangesAtEveryFetchRestartsThePhoneAFewTimesOnly)
{
    std::ofstream(data + "/QelWren.cfg") << "[NET_CONFIG]\nUSE_DHCP=Yes\nTFTP_ADDR_FIXED=No\n";
    ChangingFile writer(root + "/QelWren/001A2B3C4D5E.cfg");
    const auto started = std::chrono::steady_clock::now();
    start_loop("");
    const bool bounded = wait_for(
        [&] {
            return read_file(data + "/kx7.log").find("it restarted the phone 3 times within the last hour") !=
                std::string::npos;
        },
        120);
    EXPECT_TRUE(bounded) << read_file(data + "/statuses") << read_file(log);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(2));
    // The bound's three restarts are kept in the data folder; the phone stays up (its web page answers) and
    // restarts no more while the file goes on changing.
    const std::string kept = read_file(data + "/provisioning_restarts");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3) << kept;
    const std::string page_command = server.enter() + "curl -s -L --max-time 5 http://10.77.0.50:8080/ 2>/dev/null";
    EXPECT_TRUE(wait_for([&] { return run_command(page_command).find("Login") != std::string::npos; }, 60));
    const std::string statuses = read_file(data + "/statuses");
    EXPECT_FALSE(wait_for([&] { return read_file(data + "/statuses") != statuses; }, 10))
        << read_file(data + "/statuses");
    writer.stop();
    const int status = stop_loop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(data + "/statuses"), statuses + "0\n");
    EXPECT_EQ(read_file(data + "/kx7.log").find("ERROR: AddressSanitizer"), std::string::npos);
}

// The record of the restarts cannot be written (a folder stands at its place): the bound fails closed. The
// phone makes no restart for the changing file, says why, and serves on.
TEST_F(Kx7Provisioning, ARecordOfRestartsThatCannotBeWrittenAllowsNoRestart)
{
    std::ofstream(data + "/QelWren.cfg") << "[NET_CONFIG]\nUSE_DHCP=Yes\nTFTP_ADDR_FIXED=No\n";
    ASSERT_EQ(mkdir((data + "/provisioning_restarts").c_str(), 0700), 0);
    ChangingFile writer(root + "/QelWren/001A2B3C4D5E.cfg");
    start_loop("");
    EXPECT_TRUE(wait_for(
        [&] {
            return read_file(data + "/kx7.log")
                       .find("but the record of its restarts " + data + "/provisioning_restarts cannot be read") !=
                std::string::npos;
        },
        120))
        << read_file(data + "/kx7.log");
    const std::string page_command = server.enter() + "curl -s -L --max-time 5 http://10.77.0.50:8080/ 2>/dev/null";
    EXPECT_TRUE(wait_for([&] { return run_command(page_command).find("Login") != std::string::npos; }, 60));
    EXPECT_FALSE(wait_for([&] { return !read_file(data + "/statuses").empty(); }, 10)) << read_file(data + "/statuses");
    writer.stop();
    const int status = stop_loop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(data + "/statuses"), "0\n");
    EXPECT_EQ(read_file(data + "/kx7.log").find("ERROR: AddressSanitizer"), std::string::npos);
}

}  // namespace
