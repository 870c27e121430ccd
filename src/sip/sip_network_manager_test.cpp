// The SIP socket's receive thread and its restart, on a real loopback socket.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/power_mgr.h"
#include "sip/sip_network_manager.h"
#include "sip/sip_test_env.h"

namespace {

// The session manager started on its configured port, and a peer that sends to it.
class NetworkManagerTest : public StartedSipTest {
protected:
    // An OPTIONS to the phone, the number making it a request of its own.
    std::string options(int n) const
    {
        const std::string peer = std::to_string(peer_.port), seq = std::to_string(n + 1);
        return "OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + peer + ";branch=z9hG4bKrestart" +
            seq + "\r\nFrom: <sip:peer@127.0.0.1>;tag=p1\r\nTo: <sip:phone@127.0.0.1>\r\nCall-ID: restart-" + peer +
            "-" + seq + "\r\nCSeq: " + seq + " OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }

    UdpPeer peer_;
};

// True once the process's thread of that name sits in poll (or ppoll), as /proc shows its system call.
bool thread_in_poll(const std::string& name)
{
    bool found = false;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            const std::string task = std::string("/proc/self/task/") + e->d_name;
            std::string comm, call;
            std::getline(std::ifstream(task + "/comm"), comm);
            if (comm != name)
                continue;
            std::ifstream(task + "/syscall") >> call;
            found = found || call == "7" || call == "271";
        }
        closedir(d);
    }
    return found;
}

// A restart while the receive thread waits in its poll: the socket is opened again on the same port (the
// old one was not kept alive under the poll), and requests are answered after each restart.
TEST_F(NetworkManagerTest, RestartWhileTheReceiveThreadWaitsKeepsThePortAndAnswers)
{
    KXSipNetworkManager* network = manager_->GetNetworkManager();
    for (int i = 0; i < 3; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!thread_in_poll("SIP_network") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(thread_in_poll("SIP_network"));
        network->Restart();
        ASSERT_GE(network->GetSocket(), 0) << i;
        EXPECT_EQ(KXSipNetworkManager::GetLocalPort(network->GetSocket()), port_);
        peer_.send(options(i), port_);
        const std::string answer = peer_.receive(5000);
        EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << i << ": " << answer;
    }
}

// Counts the datagrams it is told of, in and out.
class CountingPowerMgr : public KX::DefPowerMgr {
public:
    void OnNetworkActivity() override { ++reports; }
    std::atomic<int> reports {0};
};

// Every datagram the phone takes or refuses is reported to the power manager once, whichever way it
// goes, and a STUN datagram dropped while the STUN service runs is not; each answer the phone sends is
// reported too. The counts are final once the manager has stopped its threads.
TEST_F(NetworkManagerTest, EveryDatagramTakenOrRefusedIsReportedOnceToThePowerManager)
{
    StunSignalling signalling;
    KX::SetSignallingPort(&signalling);
    CountingPowerMgr power;
    KX::PowerMgr::install(&power);
    // A binding response header (type 0x0101, no attributes) with a transaction id.
    const std::string stun = std::string("\x01\x01\x00\x00", 4) + std::string(16, '\x42');
    const std::string large = options(100) + std::string(KXSipNetworkManager::kBufferSize, 'x');
    struct Row {
        const char* what;
        std::string datagram;  // sent before an OPTIONS whose answer shows it was read
        bool stun_active;
        int reports;  // its own, with its answer
    };
    const Row rows[] = {
        {"a request and its answer", options(1), false, 2},
        {"STUN while the service runs", stun, true, 0},
        {"STUN bytes while it does not", stun, false, 1},
        {"too large, answered 513", large, false, 2},
    };
    int expected = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        signalling.stun.active = row.stun_active;
        peer_.send(row.datagram, port_);
        if (row.reports == 2) {
            EXPECT_NE(peer_.receive(5000), "") << row.what;
        }
        peer_.send(options(static_cast<int>(10 + i)), port_);
        const std::string answer = peer_.receive(5000);
        EXPECT_EQ(answer.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << row.what << ": " << answer;
        expected += row.reports + 2;
    }
    delete manager_;
    manager_ = nullptr;
    KX::PowerMgr::install(nullptr);
    KX::SetSignallingPort(nullptr);
    EXPECT_EQ(power.reports.load(), expected);
}

}  // namespace
