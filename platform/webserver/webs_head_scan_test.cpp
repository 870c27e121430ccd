// The request heads read ahead of the HTTP library: each verdict the same whether the bytes come at
// once or one at a time, bodies passed over by their length, bytes read unseen.
#include "webserver/webs_head_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Head = HeadScan::Head;

std::vector<Head> verdicts(const std::string& stream, size_t step, unsigned heads)
{
    HeadScan scan;
    for (size_t at = 0; at < stream.size(); at += step)
        scan.feed(at, stream.data() + at, std::min(step, stream.size() - at));
    std::vector<Head> v;
    for (unsigned n = 1; n <= heads; ++n)
        v.push_back(scan.head(n));
    return v;
}

TEST(HeadScan, VerdictsWhateverTheReads)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: p\r\n\r\n";
    const struct {
        std::string stream;
        std::vector<Head> heads;
    } rows[] = {
        {get + get, {Head::Sound, Head::Sound}},
        {"\r\n\n" + get, {Head::Sound, Head::Unread}},
        {"GET / HTTP/1.1\nHost: p\n\n" + get, {Head::Sound, Head::Sound}},
        // A body of the told length is passed over, whatever it holds.
        {"POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\nA :\r\n b" + get, {Head::Sound, Head::Sound}},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length:  3 \r\n\r\nabc" + get, {Head::Sound, Head::Sound}},
        {"GET / HTTP/1.1\r\nHost : p\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nHost\t: p\r\n\r\n", {Head::Faulty}},
        {get + "GET / HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n" + get, {Head::Sound, Head::Faulty, Head::Unread}},
        {"GET / HTTP/1.1\r\nX: 1\r\n\t2\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\n Host: p\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nX: 1\r2\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\rHost: p\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\n: p\r\n\r\n", {Head::Faulty}},
        {std::string("GET / HTTP/1.1\r\nHo\x01st: p\r\n\r\n"), {Head::Faulty}},
        {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", {Head::Faulty}},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", {Head::Faulty}},
        // After a chunked head nothing more is read.
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + get, {Head::Sound, Head::Unread}},
        // A head not ended yet.
        {"GET / HTTP/1.1\r\nHost: p\r\n", {Head::Unread}},
    };
    for (const auto& row : rows)
        for (size_t step : {row.stream.size(), size_t(1), size_t(2), size_t(5)})
            EXPECT_EQ(verdicts(row.stream, step, unsigned(row.heads.size())), row.heads) << step << ": " << row.stream;
}

TEST(HeadScan, BytesReadUnseenStopIt)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: p\r\n\r\n";
    HeadScan scan;
    scan.feed(0, get.data(), get.size());
    EXPECT_FALSE(scan.endsAt(1));
    // The next head was read from the socket before it was seen: it and all after it are unread.
    scan.feed(get.size() + 3, get.data() + 3, get.size() - 3);
    EXPECT_EQ(scan.head(1), Head::Sound);
    EXPECT_EQ(scan.head(2), Head::Unread);
    EXPECT_TRUE(scan.endsAt(2));
    // A chunked head ends its connection with its own answer.
    HeadScan chunked;
    const std::string post = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    chunked.feed(0, post.data(), post.size());
    EXPECT_EQ(chunked.head(1), Head::Sound);
    EXPECT_TRUE(chunked.endsAt(1));
}

}  // namespace
