// TFTPClient against tftpd-hpa on a free loopback port with a folder of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "net/net_test_support.h"
#include "net/tftp_client.h"

namespace {

// Runs whole downloads and uploads between the client and a real TFTP daemon, comparing contents
// byte for byte. Binding to port 0 lets the kernel pick a port, which is read back and closed
// again so that the daemon can bind it. The fixture then starts the daemon on that port with a new
// temporary folder as its root, so the test places and reads files there directly while the client
// reaches them by bare name.
std::uint16_t free_udp_port()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    close(fd);
    return ntohs(sin.sin_port);
}

class TFTP_E2E : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        // mkdtemp writes the generated name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/tftp_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        chmod(dir, 0777);
        port_ = free_udp_port();
        ASSERT_TRUE(tftpd_.start({"/usr/sbin/in.tftpd", "--foreground", "--listen", "--address",
            "127.0.0.1:" + std::to_string(port_), "--secure", "--create", "--user", "root", dir_}))
            << "tftpd-hpa is not installed";
        // A started process need not have bound its port yet, so the test body waits until it has.
        ASSERT_TRUE(wait_for_port("udp", port_));
    }
    void TearDown() override
    {
        tftpd_.stop();
        std::free(buffer_);
        run_command("rm -rf '" + dir_ + "'");
        Net_Test::TearDown();
    }
    std::string read_file(const std::string& name)
    {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    std::uint16_t port_ = 0;
    Child_Process tftpd_;
    char* buffer_ = nullptr;
};

TEST_F(TFTP_E2E, DownloadsAndUploads)
{
    std::string text;
    // The lines add up to 4090 bytes: 300 times 11 fixed characters plus 790 digits. That makes
    // seven full blocks and a last one of 506 bytes.
    for (int i = 0; i < 300; ++i)
        text += "KEY_" + std::to_string(i) + "=value\n";
    std::ofstream(dir_ + "/phone.cfg") << text;

    TFTPClient client("localhost", "127.0.0.1", nullptr, 0, port_);
    ASSERT_EQ(client.get("phone.cfg", &buffer_, true), int(text.size()));
    EXPECT_EQ(std::string(buffer_, text.size()), text);

    const std::string copy = dir_ + "/copy.out";
    const int fd = open(copy.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    EXPECT_EQ(client.get("phone.cfg", fd, false), int(text.size()));
    close(fd);
    EXPECT_EQ(read_file("copy.out"), text);

    EXPECT_EQ(client.put("upload.cfg", text.data(), unsigned(text.size())), int(text.size()));
    EXPECT_EQ(read_file("upload.cfg"), text);

    const int in = open(copy.c_str(), O_RDONLY);
    EXPECT_EQ(client.put("upload2.cfg", in), int(text.size()));
    close(in);
    EXPECT_EQ(read_file("upload2.cfg"), text);

    // buffer_ still holds the first download here; whatever the failed call leaves in it is freed
    // in TearDown.
    EXPECT_EQ(client.get("missing.cfg", &buffer_, true), -1);
    EXPECT_EQ(client.error_code(), 1);
    EXPECT_STREQ(client.error_text(), "File not found");
}

}  // namespace
