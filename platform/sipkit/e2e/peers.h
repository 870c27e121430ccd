// Real peer processes for the end-to-end tests (kamailio, SIPp, tshark) and a bare UDP socket,
// each started on loopback by the test that uses it and stopped with it.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// A free UDP port on 127.0.0.1 (bound once and released), none of the phone's default media ports.
unsigned short freeUdpPort();
// A UDP socket bound to the address (host order) and port; with port 0 the system's choice, never one
// of the phone's default media ports. The port bound is written to *bound; -1 when the bind fails.
int boundUdpSocket(uint32_t address, unsigned short port, unsigned short* bound);
// A free TCP port on 127.0.0.1: none of its sockets, connections or closed ones waiting out their
// time holds it (a free UDP port may be one of those).
unsigned short freeTcpPort();
// Waits up to ms until some process has bound the UDP port; false on time-out.
bool waitUdpBound(unsigned short port, int ms);
// Waits up to ms until a SIP server on 127.0.0.1:port answers a request (an OPTIONS, sent again every
// 200 ms); false on time-out. A server bound to its port may still be starting the workers that read it.
bool waitSipAnswers(unsigned short port, int ms);
// Whether a datagram to the address and port is refused by the kernel (no socket bound there)
// within ms: the refusal comes back as ECONNREFUSED on a connected socket.
bool udpRefused(const std::string& address, unsigned short port, int ms);

// A child process in a process group of its own; the whole group is stopped (SIGTERM, then SIGKILL)
// and reaped when it is destroyed.
class Peer {
public:
    Peer(const std::vector<std::string>& argv, const std::string& logFile);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }  // the process exec'd, for measures read from /proc
    // Waits up to ms for the process to end; its exit code, or -1 on time-out.
    int wait(int ms);
    void stop();

private:
    pid_t pid_ = -1;
    pid_t group_ = -1;
};

bool programExists(const std::string& name);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// A fresh folder under /tmp, removed at exit unless a test failed (a program without tests removes its
// folders with removeTempDirs()).
std::string tempDir();
// Removes every folder tempDir() made so far, with what it holds.
void removeTempDirs();
// Runs a command to the end and returns its standard output.
std::string runCapture(const std::vector<std::string>& argv);
// A file of the source tree (KX_SOURCE_DIR).
std::string source(const std::string& relative);

// kamailio as registrar and proxy for one user (kamailio-test.cfg: requests go to their
// Request-URI), or, with kLocation, for the users matching the regular expression `user`, calls
// going to the callee's registered contact (kamailio-location.cfg).
struct Kamailio {
    static constexpr const char* kLocation = "kamailio-location.cfg";
    unsigned short port = freeUdpPort();
    std::string dir = tempDir();
    std::unique_ptr<Peer> peer;
    Kamailio(const std::string& user, const std::string& password, const char* config = "kamailio-test.cfg");
    // Starts it (again, after peer->stop()) and waits until it answers; false when it does not.
    bool Start();
    std::string Log() const { return readFile(dir + "/kamailio.log"); }
    // A configuration template of the source tree, read once: a test that mounts a private /tmp
    // reads it first, since the tree may lie under /tmp.
    static const std::string& Template(const char* config = "kamailio-test.cfg");
};

// SIPp for one call: a scenario file of this folder ("sipp-uac-cancel") or a built-in scenario
// ("uas"); args go before the common options (the remote address of a caller scenario).
struct Sipp {
    unsigned short port = freeUdpPort();
    std::string dir = tempDir();
    std::unique_ptr<Peer> peer;
    explicit Sipp(const std::string& scenario, const std::vector<std::string>& args = {});
    int Wait(int ms) { return peer->wait(ms); }
    // Its output and the messages it sent and received.
    std::string Log() const { return readFile(dir + "/sipp.log") + readFile(dir + "/messages.log"); }
};

// baresip as a second phone on 127.0.0.1, calls answered at once, sending a tone of `tone` Hz in G.711
// (ausine), driven over its TCP control socket (JSON in netstrings). User 200
// without registration, or `user` registered (Digest with `password`) at the registrar's port,
// its numbers dialled through it. With `record`, what it decodes of each call goes to a WAV file
// "*-dec.wav" in its folder (sndfile). With `wav` (a 16-bit WAV file at 8 kHz, mono: G.711's own
// format), it sends that file in place of the sine, and nothing it sends or plays is resampled.
struct Baresip {
    unsigned short port = 0;  // SIP on UDP and TCP; TLS takes port+1 and the control socket port+2
    std::string dir = tempDir();
    std::unique_ptr<Peer> peer;
    int ctrl = -1;
    std::string events;  // everything read from the control socket
    Baresip(const std::string& user = "200", unsigned short registrar = 0, const std::string& password = {},
        unsigned tone = 440, bool record = false, const std::string& wav = {});
    ~Baresip();
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;
    // Runs a command ("dial", "hold", "resume", "hangup") and waits for its answer; true when ok.
    bool Command(const std::string& command, const std::string& params = {});
    // Waits until `times` events of that type ("CALL_ESTABLISHED", "CALL_CLOSED", ...) came.
    bool WaitEvent(const std::string& type, int ms, size_t times = 1);
    std::string Log() const { return readFile(dir + "/baresip.log") + "\n" + events; }
    // The paths of the decoded-audio files a recording agent wrote so far, in name order.
    std::vector<std::string> Recordings() const;

private:
    bool ReadUntil(const std::function<bool()>& done, int ms);
    unsigned tokens_ = 0;
};

// A capture (dumpcap) on loopback for the phone's port (or every datagram the capture filter takes, e.g.
// "udp"). Check() stops it and, reading with tshark, expects at least minFrames SIP frames from the phone, none of them
// malformed or with an error-level finding.
struct Capture {
    std::string file;
    std::unique_ptr<Peer> peer;
    explicit Capture(unsigned short port, const std::string& filter = {});
    void Check(unsigned short phonePort, size_t minFrames);
};

// A bare UDP socket on loopback that sends datagrams to the phone and reads its answers.
struct RawPeer {
    unsigned short port = 0;  // set by the socket's bind, before fd
    int fd = -1;
    RawPeer();
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    void Send(const std::string& text, unsigned short to);
    // The next datagram, or "" after ms.
    std::string Receive(int ms);
};

}  // namespace e2e
