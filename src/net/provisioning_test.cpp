// Tests of one provisioning file's fetch and check against a one-block TFTP server on loopback: a file
// every line of which a setting's rule takes is merged; one bad line refuses the whole file, with the
// line and the rule in the log.
#include "net/provisioning.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "config/section_guards.h"
#include "net/net_test_support.h"
#include "net/tftp_client.h"

namespace {

// Serves one read request with the text in one DATA block, from a transfer socket of its own, and
// waits for its ACK.
class OneBlockServer {
public:
    // The socket is bound in the initialiser list and the thread starts in the body, so a request
    // sent right after construction waits in the socket's queue even when serve() is not running
    // yet.
    explicit OneBlockServer(std::string text)
        : text_(std::move(text))
        , listen_(bound())
    {
        thread_ = std::thread([this] { serve(); });
    }
    // The join comes before the close because serve() still uses listen_. With no request the join
    // lasts until the 5 s poll in receive() gives up; with a request but no ACK, until the second
    // such poll does.
    ~OneBlockServer()
    {
        thread_.join();
        close(listen_);
    }
    // bound() leaves the port at 0, so the kernel picks a free one, and getsockname is the way to
    // learn which.
    std::uint16_t port() const
    {
        sockaddr_in sin {};
        socklen_t len = sizeof sin;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&sin), &len);
        return ntohs(sin.sin_port);
    }

private:
    static int bound()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        return fd;
    }
    // True for a datagram of at least 4 bytes, the size of a TFTP ACK (opcode and block number).
    // The content is dropped; only the sender's address is kept, in `from`.
    static bool receive(int fd, sockaddr_in* from)
    {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        unsigned char buffer[600];
        socklen_t len = sizeof *from;
        return recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &len) >= 4;
    }
    void serve()
    {
        sockaddr_in client {};
        if (!receive(listen_, &client))
            return;
        // A TFTP server answers from a new port, which the client must take over from the first
        // DATA packet for its ACK.
        const int transfer = bound();
        // Opcode 3 (DATA) and block 1, both big-endian. The explicit length 4 is needed: the first
        // byte is zero, so without it the string would be empty.
        std::string data("\0\3\0\1", 4);
        data += text_;
        // A block of fewer than 512 data bytes ends a TFTP transfer, so each row's text must stay
        // below that size to be complete in one block.
        sendto(transfer, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
        // Keeps the transfer socket open until the ACK has arrived; whether it came makes no
        // difference to the test.
        receive(transfer, &client);
        close(transfer);
    }

    std::string text_;
    int listen_;
    std::thread thread_;
};

class ProvisioningFile : public Net_Test { };

TEST_F(ProvisioningFile, MergedOnlyWhenEveryLineIsOneTheRulesTake)
{
    const struct {
        const char* text;
        int result;
        const char* logged;  // for a refused file
    } rows[] = {
        {"[SIP_CONFIG]\nPHONE_SIP_PORT=5062\nPROXY_ADDR=_sip._udp.example.com\n[LOCATIONS]\nL1=Home\n",
            PROVISION_MERGED, nullptr},
        {"[SIP_CONFIG]\nPHONE_SIP_PORT=12abc\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 2: PHONE_SIP_PORT is not a number from 1 to 65535; the settings are kept"},
        {"[SIP_CONFIG]\nDEVICE_ID=2001\nRTP_START_PORT=65535\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 3: RTP_START_PORT is not a number from 1 to 64528; the settings are kept"},
        {"[SIP_CONFIG]\nREGISTRATION_EXPIRES=1\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 2: REGISTRATION_EXPIRES is not a number from 60 to 65535; the settings are "
            "kept"},
        {"[GENERAL_INFO]\nTIME_FMT=24\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 2: TIME_FMT is not one of %H:%M, %l:%M%f; the settings are kept"},
        // A VLAN id is 1 to 4095 or -1, and no two slots in use share one, the stored slots included.
        {"[VLAN_CONFIG]\nVLAN_ID_A=0\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 2: VLAN_ID_A is neither -1 nor a number from 1 to 4095; the settings are kept"},
        {"[VLAN_CONFIG]\nVLAN_ID_D=30\nVLAN_ID_E=30\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 3: VLAN_ID_E repeats the id of VLAN_ID_D; the settings are kept"},
        {"[VLAN_CONFIG]\nVLAN_ID_C=20\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 2: VLAN_ID_C repeats the id of VLAN_ID_B; the settings are kept"},
        {"[VLAN_CONFIG]\nVLAN_ID_C=20\nVLAN_ID_B=-1\n", PROVISION_MERGED, nullptr},
        // A value's bytes from 0x80 to 0xFF end neither the file nor its check.
        {"[SIP_CONFIG]\nDEVICE_ID=2001\x80\nPROXY_PORT=0\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 3: PROXY_PORT is not a number from 1 to 65535; the settings are kept"},
        {"[SIP_CONFIG]\nDEVICE_ID=2001\xFE\nREGISTRATION_EXPIRES=59\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 3: REGISTRATION_EXPIRES is not a number from 60 to 65535; the settings are "
            "kept"},
        {"[SIP_CONFIG]\nDEVICE_ID=2001\xFF\nPROXY_ADDR=pbx..example.com\n", PROVISION_FAILED,
            "TFTP: f.cfg refused, line 3: PROXY_ADDR is neither a host name nor an IPv4 address; the settings are "
            "kept"},
        {"[SIP_CONFIG]\nDEVICE_ID=\xFF\nDISPLAY_NAME="
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\n",
            PROVISION_FAILED,
            "TFTP: f.cfg refused, line 3: DISPLAY_NAME is longer than 64 characters; the settings are kept"},
        {"[SIP_CONFIG]\nDEVICE_ID=2001\x80\xFE\xFF\nPROXY_PORT=5062\n", PROVISION_MERGED, nullptr},
    };
    {
        // The inner braces end the guard's scope before the first fetch. Index 1 is slot B: the
        // row with VLAN_ID_C=20 alone must clash with it, while the row that also sets
        // VLAN_ID_B=-1 must pass, although B is freed only after C takes the id.
        vlan_config_WA guard;
        KXConfigManager::instance()->vlan_config().vlan_id[1] = 20;
    }
    for (const auto& r : rows) {
        // A server answers one request and then its thread ends, so each row needs a new one.
        OneBlockServer server(r.text);
        TFTPClient client("127.0.0.1", nullptr, nullptr, 0, server.port());
        std::string merged;
        Provisioning_Hooks hooks;
        // Only records the text, so no row changes the settings that later rows are checked
        // against. When the hook is not called, `merged` stays empty.
        hooks.merge = [&](const char* text, unsigned length, int) { merged.assign(text, length); };
        // The trace grows from row to row; searching only from this point keeps an earlier row's
        // message from satisfying this one.
        const size_t from = trace().size();
        EXPECT_EQ(read_tftp_config(client, "f.cfg", 2, hooks), r.result) << r.text;
        // A merged file must reach the hook byte for byte, values from 0x80 up included; a refused
        // one must deliver nothing, not even the good lines before the bad one.
        EXPECT_EQ(merged, r.logged ? "" : r.text);
        if (r.logged) {
            const std::string log = trace().substr(from);
            EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        }
    }
}

}  // namespace
