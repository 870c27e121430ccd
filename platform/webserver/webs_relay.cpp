// A client's connection relayed to the HTTP library over a socket pair, its request heads read first.
#include "webserver/webs_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "webserver/webs.h"

namespace {

// One block in each direction; a pass moves at most a few of them, so that one busy connection does
// not hold the others back.
constexpr size_t kBlock = 16 * 1024;
constexpr int kBlocksPerPass = 8;

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Sends what is left of the text; false when the peer takes no more (an error other than a full
// buffer). sent moves on by what went.
bool sendRest(int fd, const std::string& text, size_t& sent)
{
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 && wouldBlock();
    }
    return true;
}

// Reads a block: its length, 0 at the end of the stream, -1 when nothing waits, -2 on an error.
ssize_t readBlock(int fd, std::string& into)
{
    into.resize(kBlock);
    ssize_t n;
    do
        n = recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    into.resize(n > 0 ? size_t(n) : 0);
    return n >= 0 ? n : wouldBlock() ? -1 : -2;
}

// The answer to a head the library never saw, and its trace.
std::string refusal(unsigned status)
{
    const bool large = status == 431;
    if (large)
        websTrace(2, "webs: request head refused: over %zu bytes or %u fields, cookies and query parts\n",
            HeadScan::kLargestHead, HeadScan::kMostParts);
    else
        websTrace(2,
            "webs: request head refused: white space before a colon, a folded line, a bare CR or a "
            "control byte\n");
    const std::string body =
        large ? "<html><body>Request head too large</body></html>\r\n" : "<html><body>Bad request</body></html>\r\n";
    return std::string(large ? "HTTP/1.1 431 Request Header Fields Too Large" : "HTTP/1.1 400 Bad Request") +
        "\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
}

}  // namespace

Relay::Relay(int client)
    : client_(client)
{
}

Relay::~Relay()
{
    if (own_ >= 0)
        ::close(own_);
    if (client_ >= 0)
        ::close(client_);
}

int Relay::open()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    own_ = pair[0];
    return pair[1];
}

void Relay::watch(std::vector<pollfd>& fds) const
{
    if (broken_ || own_ < 0)
        return;
    const bool down = downSent_ < down_.size();
    // Bytes of the block that wait for nothing go on at once: the library's end is ready to write.
    const bool up = upSent_ < up_.size() || (blockAt_ < block_.size() && !held());
    const bool read = !clientEnded_ && upSent_ == up_.size() && blockAt_ == block_.size();
    const short client = short((read ? POLLIN : 0) | (down ? POLLOUT : 0));
    const short own = short((!answered_ && !down ? POLLIN : 0) | (up ? POLLOUT : 0));
    // A socket is watched only for what is wanted of it: one that ended would be ready at every pass.
    if (client)
        fds.push_back({client_, client, 0});
    if (own)
        fds.push_back({own_, own, 0});
}

void Relay::move()
{
    if (own_ < 0)
        return;
    for (int pass = 0; pass < kBlocksPerPass && !broken_ && toLibrary(); ++pass) { }
    for (int pass = 0; pass < kBlocksPerPass && !broken_ && toClient(); ++pass) { }
}

// Moves one block from the client to the library; false when nothing more moves now.
bool Relay::toLibrary()
{
    if (upSent_ < up_.size()) {
        if (!sendRest(own_, up_, upSent_)) {
            // The library closed the connection: what the client sends from now on goes nowhere.
            libraryGone_ = true;
            up_.clear();
            upSent_ = 0;
            return true;
        }
        return upSent_ == up_.size();
    }
    // The scan takes the block up to the end of a head, and on once the library has taken it. What the
    // client sends after a refused head is read and dropped until the connection ends.
    if (blockAt_ < block_.size()) {
        if (held())
            return false;
        up_.clear();
        upSent_ = 0;
        blockAt_ += heads_.feedToHead(block_.data() + blockAt_, block_.size() - blockAt_, up_);
        if (libraryGone_)
            up_.clear();
        return true;
    }
    // Once all it is to have is out, the library sees the end of the request stream.
    if ((clientEnded_ || heads_.refusal()) && !libraryShut_) {
        shutdown(own_, SHUT_WR);
        libraryShut_ = true;
    }
    if (clientEnded_)
        return false;
    const ssize_t n = readBlock(client_, block_);
    blockAt_ = 0;
    if (n > 0)
        return true;
    clientEnded_ = n == 0;
    broken_ = n == -2;
    return clientEnded_;
}

// Moves one block from the library to the client; false when nothing more moves now.
bool Relay::toClient()
{
    if (downSent_ < down_.size()) {
        if (!sendRest(client_, down_, downSent_)) {
            broken_ = true;
            return false;
        }
        return downSent_ == down_.size();
    }
    if (answered_ && heads_.refusal() && !refused_) {
        // The answers to the requests before the refused head are out: its own comes last.
        refused_ = true;
        down_ = refusal(heads_.refusal());
        downSent_ = 0;
        return true;
    }
    if (answered_) {
        if (!clientShut_)
            shutdown(client_, SHUT_WR);
        clientShut_ = true;
        return false;
    }
    const ssize_t n = readBlock(own_, down_);
    downSent_ = 0;
    if (n > 0)
        return true;
    // The library closed its end (or it failed): once the answer is out, the client's side is closed.
    answered_ = n != -1;
    return answered_;
}

void Relay::cut() { shutdown(client_, SHUT_RDWR); }
