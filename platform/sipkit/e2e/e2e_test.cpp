// End-to-end tests of the SIP kit on loopback: Digest registration with kamailio, calls both ways
// with SIPp, time-outs, malformed requests, and tshark's verdict on everything the kit sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "peers.h"
#include "test_phone.h"

namespace {

using namespace e2e;

std::string source(const std::string& rel) {
  const char* root = std::getenv("KX_SOURCE_DIR");
  return std::string(root ? root : ".") + "/" + rel;
}

size_t count(const std::vector<std::string>& v, const std::string& s) { return (size_t)std::count(v.begin(), v.end(), s); }

struct Kamailio {
  unsigned short port = freeUdpPort();
  std::string dir = tempDir();
  std::unique_ptr<Peer> peer;
  explicit Kamailio(const std::string& user, const std::string& password) {
    std::string cfg = readFile(source("platform/sipkit/e2e/kamailio-test.cfg"));
    for (auto [k, v] : {std::pair<std::string, std::string>{"@PORT@", std::to_string(port)}, {"@USER@", user}, {"@PASSWORD@", password}})
      for (size_t p; (p = cfg.find(k)) != std::string::npos;) cfg.replace(p, k.size(), v);
    writeFile(dir + "/kamailio.cfg", cfg);
    peer = std::make_unique<Peer>(std::vector<std::string>{"kamailio", "-f", dir + "/kamailio.cfg", "-DD", "-E", "-Y", dir, "-m", "16", "-M", "4"},
                                  dir + "/kamailio.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }
};

// tshark on loopback for the phone's port; Check() stops it and returns the SIP frames it saw
// and how many of the phone's frames were malformed.
struct Capture {
  std::string file;
  std::unique_ptr<Peer> peer;
  explicit Capture(unsigned short port) {
    file = tempDir() + "/sip.pcap";
    peer = std::make_unique<Peer>(std::vector<std::string>{"tshark", "-i", "lo", "-F", "pcap", "-f", "udp port " + std::to_string(port), "-w", file},
                                  file + ".log");
    // Ready once a probe datagram to the port shows up in the file (a bare pcap header is 24 bytes).
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 100 && readFile(file).size() <= 24; ++i) {
      ::sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    EXPECT_GT(readFile(file).size(), 24u) << "tshark did not start capturing";
  }
  void Check(unsigned short phonePort, size_t minFrames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer->stop();
    std::string port = std::to_string(phonePort);
    std::string all = runCapture({"tshark", "-r", file, "-Y", "sip && udp.srcport == " + port, "-T", "fields", "-e", "frame.number"});
    size_t frames = (size_t)std::count(all.begin(), all.end(), '\n');
    EXPECT_GE(frames, minFrames) << "tshark saw too few SIP frames from the phone";
    std::string bad = runCapture({"tshark", "-r", file, "-Y", "(_ws.malformed || _ws.expert.severity >= \"error\") && udp.srcport == " + port, "-T", "fields",
                                  "-e", "frame.number"});
    EXPECT_TRUE(bad.empty()) << "malformed frames: " << bad;
  }
};

class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"kamailio", "sipp", "tshark"}) ASSERT_TRUE(programExists(p)) << p << " is not installed";
  }
};

TEST_F(E2E, DigestRegisterRefreshUnregisterAndMinExpires) {
  Kamailio k("100", "s3cret");
  TestPhone phone(freeUdpPort(), "100", "s3cret");
  Capture cap(phone.port());
  ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 3600));
  ASSERT_TRUE(phone.WaitFor("REGISTER 200", 3000)) << readFile(k.dir + "/kamailio.log");
  auto ok = [&](size_t n) {
    for (int i = 0; i < 150 && count(phone.Events(), "REGISTER 200") < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return count(phone.Events(), "REGISTER 200");
  };
  ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 3600));  // refresh on the same Call-ID
  EXPECT_EQ(ok(2), 2u);
  ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 30));  // below the registrar's minimum
  EXPECT_TRUE(phone.WaitFor("REGISTER 423", 3000));
  ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 0));  // unregister
  EXPECT_EQ(ok(3), 3u);
  cap.Check(phone.port(), 6);
}

// A wrong password gets exactly one authenticated retry.
TEST_F(E2E, WrongPasswordIsAnsweredOnce) {
  Kamailio k("100", "right");
  TestPhone phone(freeUdpPort(), "100", "wrong");
  ASSERT_TRUE(phone.Register("127.0.0.1", k.port, 3600));
  ASSERT_TRUE(phone.WaitFor("auth refused", 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(count(phone.Events(), "REGISTER 401"), 2u);
}

TEST_F(E2E, SippCallsThePhone) {
  TestPhone phone(freeUdpPort(), "100", "x");
  Capture cap(phone.port());
  std::string dir = tempDir();
  Peer sipp({"sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(phone.port()), "-i", "127.0.0.1", "-p", std::to_string(freeUdpPort()), "-m", "1", "-timeout",
             "10", "-timeout_error", "-nostdin", "-d", "200"},
            dir + "/sipp.log");
  EXPECT_EQ(sipp.wait(12000), 0) << readFile(dir + "/sipp.log");
  EXPECT_TRUE(phone.WaitFor("bye", 2000));
  auto ev = phone.Events();
  EXPECT_EQ(count(ev, "new call"), 1u);
  EXPECT_EQ(count(ev, "ack"), 1u);
  cap.Check(phone.port(), 3);
}

TEST_F(E2E, PhoneCallsSipp) {
  TestPhone phone(freeUdpPort(), "100", "x");
  Capture cap(phone.port());
  unsigned short sippPort = freeUdpPort();
  std::string dir = tempDir();
  Peer sipp({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-timeout", "10", "-timeout_error", "-nostdin"},
            dir + "/sipp.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Sdf_st_callObject* call = phone.Call("service@127.0.0.1", sippPort);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(phone.WaitFor("accepted", 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(phone.Bye(call));
  EXPECT_TRUE(phone.WaitFor("bye done", 3000));
  EXPECT_EQ(sipp.wait(5000), 0) << readFile(dir + "/sipp.log");
  cap.Check(phone.port(), 3);
}

// Nobody answers: after the configured retransmissions the time-out reaches the application.
TEST_F(E2E, UnansweredInviteTimesOut) {
  TestPhone phone(freeUdpPort(), "100", "x");
  Sdf_st_error e;
  sdf_ivk_uaSetRetransCount(1, 1, &e);
  ASSERT_NE(phone.Call("nobody@127.0.0.1", freeUdpPort()), nullptr);
  EXPECT_TRUE(phone.WaitFor("timeout", 4000));
  sdf_ivk_uaSetRetransCount(5, 9, &e);
}

// A bare UDP socket on loopback that sends one datagram to the phone and reads the answer.
struct RawPeer {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  unsigned short port = 0;
  RawPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RawPeer() { ::close(fd); }
  void Send(const std::string& text, unsigned short to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next datagram, or "" after ms.
  std::string Receive(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return {};
    char buf[4000];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string{};
  }
};

// A request with a broken header line is answered 400 at the address it came from.
TEST_F(E2E, MalformedRequestIsAnswered400) {
  TestPhone phone(freeUdpPort(), "100", "x");
  RawPeer peer;
  peer.Send("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                ";branch=z9hG4bKbad1\r\nFrom: <sip:x@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: bad1\r\nCSeq: 1 OPTIONS\r\n"
                "This line has no colon\r\nContent-Length: 0\r\n\r\n",
            phone.port());
  std::string answer = peer.Receive(3000);
  EXPECT_EQ(answer.rfind("SIP/2.0 400", 0), 0u) << answer;
}

// A sender behind a NAT names a port it does not listen on and asks for rport: the answer goes
// to the port the request came from and tells the sender its address (RFC 3581).
TEST_F(E2E, ResponseFollowsRport) {
  TestPhone phone(freeUdpPort(), "100", "x");
  RawPeer peer;
  peer.Send("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:9;rport;branch=z9hG4bKnat1\r\nFrom: <sip:x@127.0.0.1>;tag=1\r\n"
            "To: <sip:100@127.0.0.1>\r\nCall-ID: nat1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
            phone.port());
  std::string answer = peer.Receive(3000);
  ASSERT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("rport=" + std::to_string(peer.port)), std::string::npos) << answer;
  EXPECT_NE(answer.find("received=127.0.0.1"), std::string::npos) << answer;
}

}  // namespace

namespace {

// The caller cancels while the phone rings: 200 to the CANCEL, 487 to the INVITE, ACK.
TEST_F(E2E, SippCancelsWhileRinging) {
  TestPhone phone(freeUdpPort(), "100", "x");
  phone.autoAnswer = false;
  Capture cap(phone.port());
  std::string dir = tempDir();
  Peer sipp({"sipp", "-sf", source("platform/sipkit/e2e/sipp-uac-cancel.xml"), "127.0.0.1:" + std::to_string(phone.port()), "-i", "127.0.0.1", "-p",
             std::to_string(freeUdpPort()), "-m", "1", "-timeout", "10", "-timeout_error", "-nostdin"},
            dir + "/sipp.log");
  EXPECT_EQ(sipp.wait(12000), 0) << readFile(dir + "/sipp.log");
  EXPECT_TRUE(phone.WaitFor("failed ack", 2000));
  EXPECT_EQ(count(phone.Events(), "cancel"), 1u);
  cap.Check(phone.port(), 3);
}

// The called party challenges with 401: the INVITE is sent again with Digest credentials, the
// call is answered, held with a re-INVITE and ended.
TEST_F(E2E, DigestChallengeThenHoldThenBye) {
  TestPhone phone(freeUdpPort(), "100", "secret");
  Capture cap(phone.port());
  unsigned short sippPort = freeUdpPort();
  std::string dir = tempDir();
  Peer sipp({"sipp", "-sf", source("platform/sipkit/e2e/sipp-uas-auth-hold.xml"), "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-timeout",
             "10", "-timeout_error", "-nostdin"},
            dir + "/sipp.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Sdf_st_callObject* call = phone.Call("service@127.0.0.1", sippPort);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(phone.WaitFor("accepted", 4000)) << readFile(dir + "/sipp.log");
  EXPECT_EQ(count(phone.Events(), "failed 401"), 1u);
  ASSERT_TRUE(phone.Hold(call));
  for (int i = 0; i < 100 && count(phone.Events(), "accepted") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(count(phone.Events(), "accepted"), 2u);
  ASSERT_TRUE(phone.Bye(call));
  EXPECT_TRUE(phone.WaitFor("bye done", 3000));
  EXPECT_EQ(sipp.wait(5000), 0) << readFile(dir + "/sipp.log");
  cap.Check(phone.port(), 6);
}

}  // namespace
