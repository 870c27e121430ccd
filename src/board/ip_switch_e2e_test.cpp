// The switch's loopback self-test for real: the test frame leaves "eth0" of a network namespace made for
// the test, crosses a veth pair whose far end sends every frame back, and is captured and read by tshark.
#include "board/ip_switch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "board/board_test_env.h"
#include "net/net_test_support.h"
#include "sim/sim_network.h"

namespace {

class IpSwitchE2E : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        ASSERT_EQ(getuid(), 0u) << "this test needs root (network namespaces)";
        ns_ = "kx7sw" + std::to_string(getpid());
        far_ = "kx7lb" + std::to_string(getpid() % 100000);
        run_command("ip netns add " + ns_);
        created_ = true;
        run_command(exec("ip link set lo up"));
        // No IPv6 on the cable: the capture then holds the test frames only.
        run_command(exec("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6"));
        run_command(exec("ip link add eth0 type veth peer name " + far_));
        run_command(exec("ip link set eth0 up && ip link set " + far_ + " up"));
        sim::add_network_interface("incaip_lan", 1);
        sim::add_network_interface("incaip_pc", 2);
        switch_ = new TIpSwitch(TAbstractHardware::instance());
    }
    void TearDown() override
    {
        delete switch_;
        if (created_)
            std::system(("ip netns del " + ns_).c_str());
        Board_Test::TearDown();
    }
    std::string exec(const std::string& command) const { return "ip netns exec " + ns_ + " sh -c '" + command + "'"; }
    // Runs the loopback test of the port from inside the namespace (this thread only).
    int loopback(int port)
    {
        const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int there = open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(home, 0);
        EXPECT_GE(there, 0);
        EXPECT_EQ(setns(there, CLONE_NEWNET), 0) << strerror(errno);
        switch_->SaveConfig();
        int result = switch_->setup_loopback_test(port);
        if (result == 0)
            result = switch_->LoopbackTest();
        EXPECT_EQ(setns(home, CLONE_NEWNET), 0) << strerror(errno);
        close(home);
        close(there);
        switch_->restore_config();
        return result;
    }

    std::string ns_;
    std::string far_;
    bool created_ = false;
    TIpSwitch* switch_ = nullptr;
};

TEST_F(IpSwitchE2E, FrameComesBackThroughTheCable)
{
    // Without anything at the far end nothing comes back.
    EXPECT_EQ(loopback(1), ETIMEDOUT);

    // The far end returns every frame it receives: the cable between the two ports.
    run_command(exec("tc qdisc add dev " + far_ + " ingress && tc filter add dev " + far_ +
        " parent ffff: protocol all u32 match u32 0 0 action mirred egress redirect dev " + far_));
    const std::string pcap = "/tmp/" + ns_ + ".pcapng";
    const std::string err = "/tmp/" + ns_ + ".err";
    Child_Process dumpcap;
    ASSERT_TRUE(dumpcap.start(
        {"/usr/sbin/ip", "netns", "exec", ns_, "/usr/bin/dumpcap", "-q", "-i", far_, "-w", pcap}, err.c_str()))
        << "tshark is not installed";
    ASSERT_TRUE(wait_for_text(err.c_str(), "Capturing on"));
    ASSERT_TRUE(wait_for_nonempty_file(pcap.c_str()));
    usleep(200 * 1000);
    struct stat header { };
    stat(pcap.c_str(), &header);

    EXPECT_EQ(loopback(0), 0);
    EXPECT_EQ(loopback(1), 0);
    ASSERT_TRUE(wait_for_file_growth(pcap.c_str(), header.st_size));
    dumpcap.stop(SIGINT);

    FILE* p = popen(("/usr/bin/tshark -r " + pcap +
                        " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -Y udp -T fields -e eth.dst -e ip.len "
                        "-e ip.src -e ip.dst -e ip.ttl -e ip.checksum.status -e udp.srcport -e udp.dstport "
                        "-e udp.length -e udp.checksum.status -e data.data 2>/dev/null")
                        .c_str(),
        "r");
    ASSERT_NE(p, nullptr);
    std::string lines;
    char line[4096];
    while (fgets(line, sizeof line, p))
        lines += line;
    pclose(p);
    unlink(pcap.c_str());
    unlink(err.c_str());
    std::string payload;
    for (int i = 0; i < 500; ++i)
        payload += "aa";
    // Each test frame is seen coming in at the far end and going back out, checksums good (1).
    const std::string frame =
        "ff:ff:ff:ff:ff:ff\t528\t0.0.0.0\t255.255.255.255\t64\t1\t4000\t5000\t508\t1\t" + payload + "\n";
    EXPECT_EQ(lines, frame + frame + frame + frame);
}

}  // namespace
