// The relay between a client's connection and the HTTP library: what it hands on, and when.
#include "webserver/webs_relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// What waits on the socket now, read without blocking.
std::string readNow(int fd)
{
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        got.append(buffer, size_t(n));
    return got;
}

// Whether one of the sockets the relay watches is ready now: the loop would wake for it at once.
bool wakesNow(const Relay& relay)
{
    std::vector<pollfd> fds;
    relay.watch(fds);
    return poll(fds.data(), nfds_t(fds.size()), 0) > 0;
}

// A body and a second request come in the same write as a head: the library is handed the head
// alone, and what follows it once the library has taken that head, at once, without waiting for the
// client or the library to stir.
TEST(WebsRelay, HandsOnWhatFollowsAHeadOnceTheLibraryTookIt)
{
    int client[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, client), 0);
    Relay relay(client[1]);
    const int library = relay.open();
    ASSERT_GE(library, 0);
    const std::string post = "POST /a HTTP/1.1\r\nHost: p\r\nContent-Length: 3\r\n\r\n";
    const std::string get = "GET /b HTTP/1.1\r\nHost: p\r\n\r\n";
    const std::string sent = post + "abc" + get;
    ASSERT_EQ(send(client[0], sent.data(), sent.size(), 0), ssize_t(sent.size()));
    relay.move();
    EXPECT_EQ(readNow(library), post);
    // Held for the library, which has not taken the head yet: nothing to wake for meanwhile.
    EXPECT_FALSE(wakesNow(relay));
    relay.move();
    EXPECT_EQ(readNow(library), "");
    relay.taken(1);
    EXPECT_TRUE(wakesNow(relay));
    relay.move();
    EXPECT_EQ(readNow(library), "abc" + get);
    EXPECT_FALSE(wakesNow(relay));
    close(library);
    close(client[0]);
}

}  // namespace
