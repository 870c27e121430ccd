// A client's connection relayed to the HTTP library over a socket pair, its request heads read first.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "webserver/webs_head_scan.h"

// Owns the client's socket and its own end of a socket pair; the other end goes to the HTTP library.
// What the client sends reaches the library only as the head scan hands it on, so the library never
// parses a byte the scan has not seen, however the bytes arrive. Nothing after a head reaches the
// library before it has taken the head: the bytes it would read ahead with it would take the memory
// its fields need. What the library answers goes back as it comes. A refused head never reaches the
// library: once the library has answered what came before it, the relay answers it itself (400, or
// 431 when too large) and ends the connection. Each direction holds at most a block (and a head) in
// between: a side that does not take its bytes holds the other back.
class Relay {
public:
    explicit Relay(int client);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Makes the pair: the library's end (nonblocking), which the caller hands over; -1 when none.
    int open();
    int client() const { return client_; }
    // Appends the sockets to watch for what can move next.
    void watch(std::vector<pollfd>& fds) const;
    // Moves what can move now, without waiting.
    void move();
    // Ends the client's connection at once (its request came too slowly).
    void cut();
    // The library has taken the nth head of the connection (from 1): what follows it may go on.
    void taken(unsigned n) { taken_ = std::max(taken_, n); }
    // Nothing more can move: the client's connection is over and its sockets can be closed. After a
    // refusal the relay waits for the client to close first (lingering), reading what it still sends:
    // a socket closed with bytes unread would reset the connection and lose the refusal on its way.
    bool done() const { return broken_ || (answered_ && clientShut_ && (clientEnded_ || !refused_)); }
    bool lingering() const { return !done() && clientShut_; }
    const HeadScan& heads() const { return heads_; }

private:
    bool toLibrary();
    bool toClient();
    // Whether the bytes read from the client wait for the library to take a head. (A head is refused
    // only once those before it are taken; once the library closes its end, the relay is done.)
    bool held() const { return heads_.whole() > taken_; }

    int client_;
    int own_ = -1;
    HeadScan heads_;
    std::string block_;  // as read from the client
    size_t blockAt_ = 0;  // the first byte of it the scan has not taken yet
    unsigned taken_ = 0;  // the heads the library has taken
    std::string up_;  // handed on by the scan, not yet taken by the library
    size_t upSent_ = 0;
    std::string down_;  // answered by the library, not yet taken by the client
    size_t downSent_ = 0;
    bool clientEnded_ = false;  // the client sends no more
    bool libraryShut_ = false;  // the library was told so
    bool libraryGone_ = false;  // the library takes no more
    bool refused_ = false;  // the refusal of a head is on its way
    bool answered_ = false;  // the library answers no more
    bool clientShut_ = false;  // the client was told so
    bool broken_ = false;  // the client's connection failed
};
