// The program kx7 on the console under tmux with its proxy given by name: the first name server is silent,
// dnsmasq as the second answers after the first one's time-out, so the lookup takes longer than half a
// second and the start-up shows "Resolving" with the host name; then the phone registers at Kamailio.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/kx7_e2e_support.h"
#include "sipkit/e2e/peers.h"

namespace {

using kx7_e2e::output_of;
using kx7_e2e::wait_for;

// The test in network and mount namespaces of its own: dnsmasq takes port 53 of its loopback, and the
// resolver file seen by kx7 names it.
class Kx7Resolving : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS), 0) << "network and mount namespaces need root";
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        folder_ = e2e::tempDir();
        data_ = folder_ + "/data";
        tmux_ = "tmux -S " + folder_ + "/tmux.sock ";
        ASSERT_EQ(std::system(("mkdir -m 0700 " + data_).c_str()), 0);
    }
    void TearDown() override
    {
        if (HasFailure())
            printf("kx7 log:\n%s\n", e2e::readFile(data_ + "/kx7.log").c_str());
        const std::string pane = output_of(tmux_ + "display -p '#{pane_pid}' 2>/dev/null");
        if (!pane.empty())
            (void)!std::system(("kill -TERM " + pane).c_str());
        wait_for([&] { return std::system((tmux_ + "has-session 2>/dev/null").c_str()) != 0; }, 10);
        (void)!std::system((tmux_ + "kill-server 2>/dev/null").c_str());
    }
    // kx7 on the console of a tmux pane whose whole output is kept in "pane.out": the pane waits for a
    // line before it starts kx7, so nothing is drawn before the output is piped.
    void start()
    {
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        const std::string command = "read go; cd " + data_ + " && TERM=xterm KX7_BOARD_MODEL=QelWren exec " +
            kx7_e2e::kx7_word() + " -nfs -hif lo -hip 127.0.0.1 2>/dev/null";
        ASSERT_EQ(std::system((tmux_ + "new-session -d -x 40 -y 8 \"" + command + "\"").c_str()), 0);
        ASSERT_EQ(std::system((tmux_ + "pipe-pane -o 'cat >> " + folder_ + "/pane.out'").c_str()), 0);
        ASSERT_EQ(std::system((tmux_ + "send-keys Enter").c_str()), 0);
    }
    std::string drawn() const { return e2e::readFile(folder_ + "/pane.out"); }
    std::string display() { return kx7_e2e::pane_display(tmux_); }

    std::string folder_, data_, tmux_;
};

TEST_F(Kx7Resolving, SlowAnswerShowsResolvingThenThePhoneRegisters)
{
    ASSERT_TRUE(e2e::programExists("kamailio") && e2e::programExists("tshark")) << "kamailio and tshark are needed";
    ASSERT_TRUE(e2e::programExists("dnsmasq")) << "dnsmasq is needed";
    const std::string resolv = folder_ + "/resolv.conf";
    e2e::writeFile(resolv, "nameserver 127.0.0.2\nnameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    // The first server takes the query and never answers.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    e2e::Peer dnsmasq({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                          "--no-hosts", "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--user=root",
                          "--pid-file=", "--log-queries", "--log-facility=-", "--local=/kx7-test.example/",
                          "--host-record=registrar.kx7-test.example,127.0.0.1"},
        folder_ + "/dnsmasq.log");
    ASSERT_TRUE(e2e::waitUdpBound(53, 5000)) << e2e::readFile(folder_ + "/dnsmasq.log");
    e2e::Kamailio kamailio("2001", "secret");
    ASSERT_TRUE(kamailio.peer) << kamailio.Log();
    e2e::Capture capture(kamailio.port);
    e2e::writeFile(data_ + "/QelWren.cfg",
        "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n"
        "TFTP_ADDR_FIXED=Yes\n[SIP_CONFIG]\nDEVICE_ID=2001\nAUTH_PASSWORD=secret\nREGISTER_W_PROXY=Yes\n"
        "PROXY_ADDR=registrar.kx7-test.example\nPROXY_PORT=" +
            std::to_string(kamailio.port) + "\n[KX7_CONFIG]\nSERIAL_NO=FFFFFFFFFFFF\n");
    start();
    // The registration completes: Kamailio answers the phone's REGISTER with 200.
    const std::string filter = "tshark -r " + capture.file +
        " -Y 'sip.CSeq.method == \"REGISTER\" && sip.Status-Code == 200' 2>/dev/null | wc -l";
    EXPECT_TRUE(wait_for([&] { return std::atoi(output_of(filter).c_str()) > 0; }, 90))
        << output_of("tshark -r " + capture.file + " 2>/dev/null") << kamailio.Log() << display();
    // The silent server had the query first, dnsmasq answered it; the start-up showed the lookup with
    // the name cut to 15 characters.
    pollfd first {silent, POLLIN, 0};
    EXPECT_EQ(poll(&first, 1, 0), 1);
    close(silent);
    const std::string answers = e2e::readFile(folder_ + "/dnsmasq.log");
    EXPECT_NE(answers.find("query[A] registrar.kx7-test.example from 127.0.0.1"), std::string::npos) << answers;
    EXPECT_NE(answers.find("registrar.kx7-test.example is 127.0.0.1"), std::string::npos) << answers;
    const std::string out = drawn();
    const size_t resolving = out.find("Resolving");
    ASSERT_NE(resolving, std::string::npos) << out;
    EXPECT_NE(out.find("registrar.kx7-t", resolving), std::string::npos) << out;
    EXPECT_EQ(out.find("registrar.kx7-te", resolving), std::string::npos) << out;
    // The idle screen follows; the registration was never refused.
    EXPECT_TRUE(wait_for([&] { return display().rfind("QelWren SIP Phon", 0) == 0; }, 60)) << display();
    EXPECT_EQ(drawn().find("Rejected"), std::string::npos);
}

}  // namespace
