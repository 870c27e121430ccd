// Tests of TFTPClient against a scripted UDP peer on loopback: block sizes, loss, duplicates, ERROR packets,
// restarted downloads, transfer ids, foreign senders and uploads.
#include "net/tftp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_exception.h"
#include "net/net_test_support.h"

namespace {

// Checks the client's packets, results and log lines by letting a small scripted server misbehave
// in controlled ways. A test hands a script to a peer, which runs it on a second thread while the
// test thread makes the blocking client call. The script answers the first request from a newly
// opened socket, whose port becomes the server's transfer id. Received datagrams are recorded
// without a lock, so a test joins the peer before it inspects them. Short client timeouts keep the
// retry cases quick, and the scripts' own waits are chosen to outlast them.
const std::uint32_t loopback = 0x7F000001;

struct Datagram {
    std::vector<unsigned char> bytes;
    sockaddr_in from {};
    // The first two bytes in network order; a datagram too short to hold them gives 0, which
    // matches none of the opcodes 1 to 5 used here.
    unsigned opcode() const { return bytes.size() >= 2 ? unsigned(bytes[0]) << 8 | bytes[1] : 0; }
    // Bytes 2 and 3 are the block number of a DATA or ACK packet and the error code of an ERROR
    // packet. In a request they are already part of the file name.
    unsigned number() const { return bytes.size() >= 4 ? unsigned(bytes[2]) << 8 | bytes[3] : 0; }
    // Reads from byte 2 to the first zero byte, which in a request is the file name. The datagram
    // must contain that zero byte, since the vector adds none.
    std::string text() const { return bytes.size() > 2 ? std::string(reinterpret_cast<const char*>(&bytes[2])) : ""; }
};

// A UDP peer that plays a server by a script run on its own thread.
class Peer {
public:
    Peer() { listen_ = open_socket(loopback); }
    ~Peer()
    {
        // The script may still be using the sockets, so the thread has to end before they are
        // closed.
        join();
        for (int fd : sockets_)
            close(fd);
    }
    std::uint16_t port() const { return port_of(listen_); }
    int listen_socket() const { return listen_; }

    // A new socket (a new transfer id) on the address.
    int open_socket(std::uint32_t address)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sin {};
        sin.sin_family = AF_INET;
        // Addresses are passed in host order, such as 0x7F000001 for 127.0.0.1. The port stays 0,
        // so the kernel gives every socket a port of its own.
        sin.sin_addr.s_addr = htonl(address);
        bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        sockets_.push_back(fd);
        return fd;
    }
    static std::uint16_t port_of(int fd)
    {
        sockaddr_in sin {};
        socklen_t len = sizeof(sin);
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
        return ntohs(sin.sin_port);
    }
    // The next datagram on fd within the time; false when none came.
    bool recv(int fd, Datagram& d, int timeout_ms = 2000)
    {
        pollfd p {fd, POLLIN, 0};
        // The bounded wait lets a script end when the client falls silent; a plain recvfrom would
        // block and join() would never return.
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        unsigned char buffer[1024];
        socklen_t len = sizeof(d.from);
        const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&d.from), &len);
        if (n < 0)
            return false;
        d.bytes.assign(buffer, buffer + n);
        // Datagrams from all sockets land in one list in order of arrival, so seen[0] is the first
        // request. Only the script's thread appends, and reading is for after join().
        seen.push_back(d);
        return true;
    }
    static void send(int fd, const sockaddr_in& to, const std::vector<unsigned char>& bytes)
    {
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    // Counts the datagrams seen with the opcode (and number, when given).
    int count(unsigned opcode, int number = -1) const
    {
        int n = 0;
        // For example, count(4, 3) gives the ACKs of block 3 and count(5, 0) the ERROR packets
        // with code 0. A negative number matches any.
        for (const Datagram& d : seen)
            n += d.opcode() == opcode && (number < 0 || int(d.number()) == number);
        return n;
    }

    void run(std::function<void(Peer&)> script)
    {
        // The script is copied into the thread's lambda, so a temporary may be passed to run().
        // Variables that it captures by reference must live until join().
        thread_ = std::thread([this, script] { script(*this); });
    }
    void join()
    {
        // Tests join explicitly and the destructor joins again; the check makes the second call do
        // nothing.
        if (thread_.joinable())
            thread_.join();
    }

    std::vector<Datagram> seen;

private:
    int listen_;
    std::vector<int> sockets_;
    std::thread thread_;
};

// Packets are made at their full size and filled in: growing a vector of the four header bytes trips
// a false -Warray-bounds of g++ 12 at -O3.
std::vector<unsigned char> data_packet(unsigned block, unsigned size, unsigned char fill)
{
    // The payload follows four header bytes, so a full block of 512 makes a datagram of 516.
    std::vector<unsigned char> p(4 + size, fill);
    p[0] = 0;
    p[1] = 3;
    p[2] = std::uint8_t(block >> 8);
    p[3] = std::uint8_t(block);
    return p;
}

std::vector<unsigned char> ack_packet(unsigned block) { return {0, 4, std::uint8_t(block >> 8), std::uint8_t(block)}; }

std::vector<unsigned char> error_packet(unsigned code, const std::string& text)
{
    // The zero fill supplies the high opcode byte and the terminator after the text. An empty text
    // gives five bytes.
    std::vector<unsigned char> p(4 + text.size() + 1, 0);
    p[1] = 5;
    p[2] = std::uint8_t(code >> 8);
    p[3] = std::uint8_t(code);
    std::copy(text.begin(), text.end(), p.begin() + 4);
    return p;
}

// Serves a download of the given block sizes from a fresh transfer id, one block per ACK.
void serve(Peer& peer, const std::vector<unsigned>& sizes)
{
    Datagram request;
    if (!peer.recv(peer.listen_socket(), request))
        return;
    const int tid = peer.open_socket(loopback);
    for (unsigned i = 0; i < sizes.size(); ++i) {
        // Block numbers start at 1 while i starts at 0. Each block gets its own letter, 'a' for
        // block 1 and 'b' for block 2, so a misplaced block shows in the buffer.
        Peer::send(tid, request.from, data_packet(i + 1, sizes[i], std::uint8_t('a' + i)));
        Datagram ack;
        // Whatever arrives on the transfer socket counts as the ACK, its number unchecked. With no
        // datagram for 2 s the script stops.
        if (!peer.recv(tid, ack))
            return;
    }
}

class TFTP_Test : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        trace_all("tftp");
    }
    std::unique_ptr<TFTPClient> client(Peer& peer)
    {
        auto c = std::make_unique<TFTPClient>("127.0.0.1", nullptr, nullptr, 0, peer.port());
        c->set_receive_timeout(100);
        return c;
    }
    char* buffer_ = nullptr;
    void TearDown() override
    {
        // The client never frees the buffer, not even after a failed download, so the fixture does
        // it for all tests.
        std::free(buffer_);
        Net_Test::TearDown();
    }
};

// A block shorter than 512 bytes marks the end of a file. A file of exactly 1024 bytes therefore
// needs a third, empty block, which gets an ACK but adds nothing to the result.
TEST_F(TFTP_Test, FullBlocksEndWithAnEmptyOne)
{
    Peer peer;
    peer.run([](Peer& p) { serve(p, {512, 512, 0}); });
    auto c = client(peer);
    EXPECT_EQ(c->get("file.cfg", &buffer_, false), 1024);
    peer.join();
    EXPECT_EQ(std::string(buffer_, 512), std::string(512, 'a'));
    EXPECT_EQ(std::string(buffer_ + 512, 512), std::string(512, 'b'));
    EXPECT_EQ(peer.count(4, 3), 1);  // the last ACK went out once, without a wait for more
    EXPECT_EQ(peer.seen[0].opcode(), 1u);
    EXPECT_EQ(peer.seen[0].text(), "file.cfg");
    // The mode starts at byte 11: two opcode bytes, eight for "file.cfg" and its terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&peer.seen[0].bytes[11])), "octet");
    EXPECT_TRUE(traced("received 1024 bytes"));
    EXPECT_EQ(c->error_code(), 0);
}

TEST_F(TFTP_Test, EmptyFile)
{
    Peer peer;
    peer.run([](Peer& p) { serve(p, {0}); });
    auto c = client(peer);
    EXPECT_EQ(c->get("empty", &buffer_, true), 0);
    EXPECT_FALSE(traced("received"));
    EXPECT_TRUE(traced("done: 0"));
}

TEST_F(TFTP_Test, SilentServer)
{
    struct Case {
        bool fast;
        int requests;
        int errors;
    } cases[] = {{true, 2, 1}, {false, 15, 3}};
    for (const Case& c : cases) {
        Peer peer;
        peer.run([](Peer& p) {
            Datagram d;
            // Reads until 200 ms pass without a request, ten times the client's wait of 20 ms, so
            // that retries are not cut off from the count.
            while (p.recv(p.listen_socket(), d, 200)) { }
        });
        auto client = this->client(peer);
        client->set_receive_timeout(20);
        EXPECT_EQ(client->get("none", &buffer_, c.fast), -1);
        peer.join();
        EXPECT_EQ(peer.count(1), c.requests) << c.fast;
        EXPECT_EQ(peer.count(5, 0), c.errors);
        // Four header bytes, the 19 characters of "Communication error" and a terminating zero
        // make 24.
        EXPECT_EQ(peer.seen.back().bytes.size(), 24u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&peer.seen.back().bytes[4])), "Communication error");
        // Code 8 is set by the client itself, as the peer sent nothing. The ERROR packets on the
        // wire carry code 0.
        EXPECT_EQ(client->error_code(), 8);
        EXPECT_STREQ(client->error_text(), "Server not found");
    }
    EXPECT_TRUE(traced("last retry"));
    EXPECT_TRUE(traced("Absolutely nothing was received from TFTP server"));
}

TEST_F(TFTP_Test, ServerErrorIsNotRetried)
{
    struct Case {
        std::string text;
        const char* logged;
    } cases[] = {{"", "server error: File not found"}, {"no such file here", "server error: no such file here"}};
    for (const Case& c : cases) {
        Peer peer;
        peer.run([&c](Peer& p) {
            Datagram d;
            if (p.recv(p.listen_socket(), d))
                Peer::send(p.open_socket(loopback), d.from, error_packet(1, c.text));
            // Listens on the request port for 300 ms, longer than the client's wait of 100 ms, so
            // a wrongly repeated request would be counted. The download is not fast, so the mode
            // itself would allow retries.
            while (p.recv(p.listen_socket(), d, 300)) { }
        });
        auto client = this->client(peer);
        EXPECT_EQ(client->get("missing", &buffer_, false), -1);
        peer.join();
        EXPECT_EQ(peer.count(1), 1);
        EXPECT_EQ(client->error_code(), 1);
        EXPECT_TRUE(traced(c.logged)) << trace();
    }
}

// The server's error text is the peer's: control characters in it cannot start a log line.
TEST_F(TFTP_Test, ServerErrorTextIsLoggedEscaped)
{
    Peer peer;
    peer.run([](Peer& p) {
        Datagram d;
        if (p.recv(p.listen_socket(), d))
            Peer::send(p.open_socket(loopback), d.from, error_packet(2, "no\n[ERR] forged\\"));
    });
    auto client = this->client(peer);
    EXPECT_EQ(client->get("x", &buffer_, true), -1);
    peer.join();
    // The newline becomes \x0a and the backslash \x5c. Escaping the backslash too keeps a literal
    // "\x0a" sent by a server distinguishable from an escaped newline.
    EXPECT_TRUE(traced("server error: no\\x0a[ERR] forged\\x5c")) << trace();
    EXPECT_FALSE(traced("\n[ERR] forged"));
}

// A peer that keeps answering with stray datagrams (each would reset the tries) cannot hold a
// transfer past its time bound.
TEST_F(TFTP_Test, StrayDatagramsCannotKeepATransferAlive)
{
    Peer peer;
    peer.run([](Peer& p) {
        Datagram d;
        if (!p.recv(p.listen_socket(), d))
            return;
        const int tid = p.open_socket(loopback);
        // Copied because every later recv() overwrites d, including its sender.
        const sockaddr_in client = d.from;
        Peer::send(tid, client, data_packet(1, 512, 'a'));
        // Stray blocks again and again, until the client gives up with an ERROR (or 30 s pass).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // The 20 ms wait also paces the stray blocks. They come far more often than the
            // client's 1000 ms receive timeout, so only the 300 ms transfer limit can end the
            // download.
            if (p.recv(tid, d, 20) && d.opcode() == 5)
                return;
            Peer::send(tid, client, data_packet(7, 10, 'x'));
        }
    });
    auto c = client(peer);
    c->set_receive_timeout(1000);
    c->set_transfer_time_limit(300);
    EXPECT_EQ(c->get("stray", &buffer_, false), -1);
    peer.join();
    EXPECT_EQ(peer.count(5), 1);  // the client's ERROR ended it
    EXPECT_EQ(peer.count(1), 1);  // and no second attempt followed
    EXPECT_TRUE(traced("transfer not done within 300 ms, given up")) << trace();
}

// Downloads are bounded: one byte over the limit ends the transfer with an ERROR.
TEST_F(TFTP_Test, DownloadSizeLimit)
{
    struct Case {
        unsigned limit;
        int result;
    } cases[] = {{1034, 1034}, {1033, -1}};
    for (const Case& k : cases) {
        Peer peer;
        peer.run([](Peer& p) { serve(p, {512, 512, 10}); });
        auto c = client(peer);
        c->set_size_limit(k.limit);
        std::free(buffer_);
        // The second case starts without a buffer, and the freed pointer can be neither reused by
        // the client nor freed again in TearDown.
        buffer_ = nullptr;
        EXPECT_EQ(c->get("big", &buffer_, true), k.result) << k.limit;
        peer.join();
        if (k.result < 0) {
            EXPECT_EQ(c->error_code(), 3);
            EXPECT_EQ(peer.count(5), 1);
            EXPECT_TRUE(traced("file larger than 1033 bytes refused"));
        }
    }
}

TEST_F(TFTP_Test, DuplicateBlockIsAcknowledgedAgainAndStoredOnce)
{
    Peer peer;
    peer.run([](Peer& p) {
        Datagram d;
        p.recv(p.listen_socket(), d);
        const int tid = p.open_socket(loopback);
        Peer::send(tid, d.from, data_packet(1, 512, 'a'));
        p.recv(tid, d);
        Peer::send(tid, d.from, data_packet(1, 512, 'a'));  // as if ACK 1 was lost
        p.recv(tid, d);
        Peer::send(tid, d.from, data_packet(2, 10, 'b'));
        // Waits for the final ACK so that it is recorded and the socket stays open until the
        // client has finished.
        p.recv(tid, d);
    });
    auto c = client(peer);
    // Block 1 arrives twice but counts once: 512 + 10 = 522. Storing it again would give 1034.
    EXPECT_EQ(c->get("dup", &buffer_, false), 522);
    peer.join();
    EXPECT_EQ(peer.count(4, 1), 2);
    EXPECT_TRUE(traced("ACK missing"));
    EXPECT_EQ(std::string(buffer_ + 512, 10), std::string(10, 'b'));
}

TEST_F(TFTP_Test, RestartedDownloadContinuesAfterTheStoredBlocks)
{
    Peer peer;
    peer.run([](Peer& p) {
        Datagram d;
        p.recv(p.listen_socket(), d);
        int tid = p.open_socket(loopback);
        // Ten full blocks are acknowledged, 5120 bytes in all, before the peer goes silent in the
        // middle of the file.
        for (unsigned b = 1; b <= 10; ++b) {
            Peer::send(tid, d.from, data_packet(b, 512, 'x'));
            p.recv(tid, d);
        }
        // Silence until the client gives up and asks again.
        while (p.recv(tid, d, 300) && d.opcode() != 5) { }
        // The new attempt sends a request to the listening port. Reading it also refreshes d.from,
        // to which the second transfer is then sent from another transfer id.
        p.recv(p.listen_socket(), d);
        tid = p.open_socket(loopback);
        for (unsigned b = 1; b <= 10; ++b) {
            Peer::send(tid, d.from, data_packet(b, 512, 'y'));  // not stored again
            p.recv(tid, d);
        }
        Peer::send(tid, d.from, data_packet(11, 100, 'z'));
        p.recv(tid, d);
    });
    auto c = client(peer);
    c->set_receive_timeout(250);
    EXPECT_EQ(c->get("restart", &buffer_, false), 5120 + 100);
    peer.join();
    EXPECT_TRUE(traced("retrying remote file: 'restart'"));
    // These are the last ten bytes of block 10. A 'y' here would mean that the second attempt had
    // overwritten stored data.
    EXPECT_EQ(std::string(buffer_ + 5110, 10), std::string(10, 'x'));
    EXPECT_EQ(std::string(buffer_ + 5120, 100), std::string(100, 'z'));
    EXPECT_EQ(peer.count(1), 2);
}

TEST_F(TFTP_Test, TransferIdsAndForeignSenders)
{
    Peer peer;
    peer.run([](Peer& p) {
        Datagram d;
        p.recv(p.listen_socket(), d);
        const int tid = p.open_socket(loopback);
        Peer::send(tid, d.from, data_packet(1, 512, 'a'));
        p.recv(tid, d);
        const sockaddr_in client = d.from;
        // Block 2 from another host address: dropped, no answer.
        Peer::send(p.open_socket(0x7F000002), client, data_packet(2, 3, 'X'));
        // Block 2 from another port of the server: taken as a lost packet, so ACK 1 comes again.
        Peer::send(p.open_socket(loopback), client, data_packet(2, 3, 'Y'));
        // Receives the repeated ACK 1 caused by the datagram from the wrong port. The real block 2
        // follows only after it, so both strays were sent while block 2 was still awaited.
        p.recv(tid, d);
        Peer::send(tid, client, data_packet(2, 3, 'b'));
        p.recv(tid, d);
    });
    auto c = client(peer);
    // The three senders use different letters, so 512 + 3 bytes ending in "bbb" prove that only
    // the block from the right transfer id was stored.
    EXPECT_EQ(c->get("tid", &buffer_, false), 515);
    peer.join();
    EXPECT_EQ(std::string(buffer_ + 512, 3), "bbb");
    EXPECT_EQ(peer.count(4, 1), 2);
    EXPECT_TRUE(traced("datagram from 127.0.0.2:"));
}

TEST_F(TFTP_Test, RemoteNameLength)
{
    Peer peer;
    peer.run([](Peer& p) {
        serve(p, {1});
        Datagram d;
        while (p.recv(p.listen_socket(), d, 300)) { }
    });
    auto c = client(peer);
    c->set_receive_timeout(250);
    // The longest accepted name gives a request of 2 + 506 + 1 + 5 + 1 = 515 bytes: opcode, name,
    // zero, "octet", zero.
    EXPECT_EQ(c->get(std::string(506, 'n').c_str(), &buffer_, true), 1);
    EXPECT_EQ(c->get(std::string(507, 'n').c_str(), &buffer_, true), -1);
    peer.join();
    EXPECT_TRUE(traced("remote-filename too long"));
    // The single request belongs to the first call; the name of 507 characters is refused before
    // anything is sent.
    EXPECT_EQ(peer.count(1), 1);
}

TEST_F(TFTP_Test, UploadIsCompleteOnlyAfterTheLastAck)
{
    const std::string text(1000, 'u');
    struct Case {
        bool last_ack;
        int result;
    } cases[] = {{true, 1000}, {false, -1}};
    for (const Case& c : cases) {
        Peer peer;
        std::string received;
        peer.run([&](Peer& p) {
            Datagram d;
            p.recv(p.listen_socket(), d);
            const int tid = p.open_socket(loopback);
            // ACK 0 accepts the write request, and its source port tells the client where to send
            // block 1.
            Peer::send(tid, d.from, ack_packet(0));
            for (unsigned b = 1; p.recv(tid, d, 300) && d.opcode() == 3; ++b) {
                if (d.number() != b) {
                    // The loop's ++b still runs after continue, so this keeps the expected number
                    // unchanged. While 3 is expected, a resent block 2 is skipped and not appended
                    // twice.
                    --b;
                    continue;
                }
                received.append(d.bytes.begin() + 4, d.bytes.end());
                // The 1000 bytes travel as 512 + 488, so the second datagram has 492 bytes and is
                // the last. Without its ACK the upload must fail although all the data has
                // arrived.
                if (d.bytes.size() < 516 && !c.last_ack)
                    continue;
                Peer::send(tid, d.from, ack_packet(b));
            }
        });
        auto client = this->client(peer);
        client->set_receive_timeout(20);
        EXPECT_EQ(client->put("up.cfg", text.data(), unsigned(text.size())), c.result) << c.last_ack;
        peer.join();
        EXPECT_EQ(received, text);
        EXPECT_EQ(peer.seen[0].opcode(), 2u);
    }
}

TEST_F(TFTP_Test, UnresolvableServerThrows)
{
    try {
        // Names under .invalid are reserved never to resolve, so the constructor has to throw;
        // FAIL() is reached only if it does not.
        TFTPClient c("no-such-host.invalid", nullptr, nullptr, 0);
        FAIL();
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "Can not construct tftp client. Wrong remote ip address.");
    }
    EXPECT_STREQ(TFTPClient::error_text(3), "Disk full or allocation error");
    // Codes from 9 up have no text and give an empty string, not a null pointer.
    EXPECT_STREQ(TFTPClient::error_text(9), "");
}

}  // namespace
