// The request heads read ahead of the HTTP library: each verdict the same whether the bytes come at
// once or one at a time, bodies passed over by their length.
#include "webserver/webs_head_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Head = HeadScan::Head;

std::vector<Head> verdicts(const std::string& stream, size_t step, unsigned heads)
{
    HeadScan scan;
    std::string passed;
    for (size_t at = 0; at < stream.size(); at += step)
        scan.feed(stream.data() + at, std::min(step, stream.size() - at), passed);
    std::vector<Head> v;
    for (unsigned n = 1; n <= heads; ++n)
        v.push_back(scan.head(n));
    return v;
}

// A GET with one more field line.
std::string getWith(const std::string& line) { return "GET / HTTP/1.1\r\nHost: p\r\n" + line + "\r\n\r\n"; }

std::string times(const std::string& unit, int count)
{
    std::string s;
    for (int n = 0; n < count; ++n)
        s += unit;
    return s;
}

// The most parts a head is taken with: fields, cookies of the first Cookie field, parts of the query.
constexpr int kMost = 2000;

// A head of no field but a Cookie field of the value: its own part and those of its cookies.
std::string cookieHead(const std::string& value, const char* name = "Cookie")
{
    return std::string("GET / HTTP/1.1\r\n") + name + ": " + value + "\r\n\r\n";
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
        // Blanks and tabs around a length (RFC 9110 5.5), 18 digits, blanks after it up to 24 characters.
        {"POST / HTTP/1.1\r\nContent-Length:\t5\t\r\n\r\nabcde" + get, {Head::Sound, Head::Sound}},
        {"POST / HTTP/1.1\r\nContent-Length: 000000000000000003\r\n\r\nabc" + get, {Head::Sound, Head::Sound}},
        {"POST / HTTP/1.1\r\nContent-Length: 3" + std::string(23, ' ') + "\r\n\r\nabc" + get,
            {Head::Sound, Head::Sound}},
        {"POST / HTTP/1.1\r\nContent-Length: 3" + std::string(24, ' ') + "\r\n\r\nabc" + get, {Head::Faulty}},
        {"POST / HTTP/1.1\r\nContent-Length: 0000000000000000003\r\n\r\nabc", {Head::Faulty}},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", {Head::Faulty}},
        {"POST / HTTP/1.1\r\nContent-Length: \t \r\n\r\n", {Head::Faulty}},
        {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", {Head::Faulty}},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nHost : p\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nHost\t: p\r\n\r\n", {Head::Faulty}},
        // Folded lines (RFC 9112 5.2), whatever follows the blank or tab.
        {get + "GET / HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n" + get, {Head::Sound, Head::Faulty, Head::Unread}},
        {"GET / HTTP/1.1\r\nX: 1\r\n\t2\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nX: 1\r\n\tY: 2\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nX: 1\r\n Y: 2\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\n Host: p\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nX: 1\r2\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\rHost: p\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", {Head::Faulty}},
        {"GET / HTTP/1.1\r\n: p\r\n\r\n", {Head::Faulty}},
        {std::string("GET / HTTP/1.1\r\nHo\x01st: p\r\n\r\n"), {Head::Faulty}},
        {std::string("GET / HTTP/1.1\r\nHo\x7fst: p\r\n\r\n"), {Head::Faulty}},
        // A value holds visible characters, blanks, tabs and bytes past ASCII; no other control byte.
        {getWith("X: a\tb ~") + get, {Head::Sound, Head::Sound}},
        {getWith("X: \x80\xff") + get, {Head::Sound, Head::Sound}},
        {getWith(std::string("X: a\0b", 6)), {Head::Faulty}},
        {getWith("X: a\x7f"), {Head::Faulty}},
        {getWith("X: a\x01"), {Head::Faulty}},
        {getWith("X: a\x1f"), {Head::Faulty}},
        {getWith("Content-Length: 0\x7f"), {Head::Faulty}},
        // The largest head (empty lines before it not counted), one byte more.
        {"\r\n" + getWith("X: " + std::string(HeadScan::kLargestHead - getWith("X: ").size(), 'x')) + get,
            {Head::Sound, Head::Sound}},
        {getWith("X: " + std::string(HeadScan::kLargestHead + 1 - getWith("X: ").size(), 'x')) + get,
            {Head::TooLarge, Head::Unread}},
        {get + getWith("X: " + std::string(HeadScan::kLargestHead, 'x')), {Head::Sound, Head::TooLarge}},
        // The most parts, one more: as many fields, parts of the query (Host among them) or cookies.
        {"GET / HTTP/1.1\r\n" + times("a:\r\n", kMost) + "\r\n" + get, {Head::Sound, Head::Sound}},
        {"GET / HTTP/1.1\r\n" + times("a:\r\n", kMost + 1) + "\r\n" + get, {Head::TooLarge, Head::Unread}},
        {"GET /?q" + times("&q", kMost - 2) + " HTTP/1.1\r\nHost: p\r\n\r\n", {Head::Sound}},
        {"GET /?q" + times("&q", kMost - 1) + " HTTP/1.1\r\nHost: p\r\n\r\n", {Head::TooLarge}},
        {"GET /?" + times("&", kMost - 1) + " HTTP/1.1\r\nHost: p\r\n\r\n", {Head::TooLarge}},
        // Before the first '?' there is no query; after it another '?' is no part of its own.
        {"GET /" + times("&", kMost) + "?" + times("?", kMost) + " HTTP/1.1\r\nHost: p\r\n\r\n", {Head::Sound}},
        // Each ';' and ',' of the first Cookie field begins a cookie, an empty one as well.
        {cookieHead(times(";", kMost - 2)) + get, {Head::Sound, Head::Sound}},
        {cookieHead(times(";", kMost - 1)) + get, {Head::TooLarge, Head::Unread}},
        {cookieHead(times(",", kMost - 2)), {Head::Sound}},
        {cookieHead(times(",", kMost - 1)), {Head::TooLarge}},
        {cookieHead(times("; c=v", kMost - 2)), {Head::Sound}},
        {cookieHead(times("; c=v", kMost - 1)), {Head::TooLarge}},
        {cookieHead(times(";", kMost - 1), "cOOKIE"), {Head::TooLarge}},
        {"GET / HTTP/1.1\r\nCookie:\r\n" + times("a:\r\n", kMost - 2) + "\r\n", {Head::Sound}},
        {"GET / HTTP/1.1\r\nCookie: \t\r\n" + times("a:\r\n", kMost - 1) + "\r\n", {Head::TooLarge}},
        // Separators within quotes after a cookie's '=' begin none; a quote before it is none.
        {cookieHead("q=\"a;b,c\";d=\"\"\";e\"" + times(";", kMost - 3)), {Head::Sound}},
        {cookieHead("q=\"a;b,c\";d=\"\"\";e\"" + times(";", kMost - 2)), {Head::TooLarge}},
        {cookieHead("a\"=b,c\"d" + times(";", kMost - 3)), {Head::Sound}},
        {cookieHead("a\"=b,c\"d" + times(";", kMost - 2)), {Head::TooLarge}},
        {cookieHead("a=b=c" + times(";", kMost - 2)), {Head::Sound}},
        {cookieHead("a=b=c" + times(";", kMost - 1)), {Head::TooLarge}},
        {cookieHead("q=\"" + times(";", 3 * kMost)), {Head::Sound}},
        // Only the first Cookie field is split, whatever the case of its name; other names are not.
        {"GET / HTTP/1.1\r\nCookie: a\r\n" + cookieHead(times(";", 3 * kMost)).substr(16), {Head::Sound}},
        {cookieHead(times(";", 3 * kMost), "Cookies"), {Head::Sound}},
        {cookieHead(times(";", 3 * kMost), "X-Cookie"), {Head::Sound}},
        // Each head has its own count.
        {cookieHead(times(";", kMost - 2)) + cookieHead(times(";", kMost - 2)), {Head::Sound, Head::Sound}},
        {cookieHead(times(";", kMost - 2)) + cookieHead(times(";", kMost - 1)), {Head::Sound, Head::TooLarge}},
        {"GET /?q HTTP/1.1\r\n\r\nGET /?q" + times("&q", kMost - 1) + " HTTP/1.1\r\nHost: p\r\n\r\n",
            {Head::Sound, Head::TooLarge}},
        // After a chunked head nothing more is read.
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + get, {Head::Sound, Head::Unread}},
        // A head not ended yet.
        {"GET / HTTP/1.1\r\nHost: p\r\n", {Head::Unread}},
    };
    for (const auto& row : rows)
        for (size_t step : {row.stream.size(), size_t(1), size_t(2), size_t(5)})
            EXPECT_EQ(verdicts(row.stream, step, unsigned(row.heads.size())), row.heads) << step << ": " << row.stream;
}

// What the library is handed: sound heads whole, without the blanks that end a field value, bodies as
// they come, nothing of a refused head or after it, everything after a chunked head.
TEST(HeadScan, WhatTheLibraryIsHanded)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: p\r\n\r\n";
    const struct {
        std::string stream;
        std::string handed;
    } rows[] = {
        {"\r\n" + get + get, get + get},
        {"GET / HTTP/1.1\r\nHost: p \t\r\nX: a b\t \nY:  \r\n\r\n", "GET / HTTP/1.1\r\nHost: p\r\nX: a b\nY:\r\n\r\n"},
        {"POST / HTTP/1.1\r\nContent-Length:\t4\t\r\n\r\na b " + get,
            "POST / HTTP/1.1\r\nContent-Length:\t4\r\n\r\na b " + get},
        {get + "GET / HTTP/1.1\r\nX : 1\r\n\r\n" + get, get},
        {get + "GET / HTTP/1.1\r\nHost: p\r\n", get},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET / HTTP/1.1\r\nX : 1 \r\n\r\n",
            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET / HTTP/1.1\r\nX : 1 \r\n\r\n"},
    };
    for (const auto& row : rows)
        for (size_t step : {row.stream.size(), size_t(1), size_t(3)}) {
            HeadScan scan;
            std::string handed;
            for (size_t at = 0; at < row.stream.size(); at += step)
                scan.feed(row.stream.data() + at, std::min(step, row.stream.size() - at), handed);
            EXPECT_EQ(handed, row.handed) << step << ": " << row.stream;
        }
}

// After a refused or a chunked head nothing more is read: the connection ends with that head's answer.
TEST(HeadScan, WhereTheConnectionEnds)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: p\r\n\r\n";
    const struct {
        std::string stream;
        unsigned endsAt;  // 0: not at all
    } rows[] = {
        {get + get, 0},
        {get + "GET / HTTP/1.1\r\nX : 1\r\n\r\n" + get, 2},
        {getWith("X: " + std::string(HeadScan::kLargestHead, 'x')), 1},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 1},
        {get + "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" + get, 2},
    };
    for (const auto& row : rows) {
        HeadScan scan;
        std::string passed;
        scan.feed(row.stream.data(), row.stream.size(), passed);
        for (unsigned n = 1; n <= 3; ++n)
            EXPECT_EQ(scan.endsAt(n), row.endsAt != 0 && n >= row.endsAt) << n << ": " << row.stream.substr(0, 100);
    }
}

// Taken a head at a time: each call stops right after the end of a head, a body going with the head
// after it; after a refused head the rest is taken at once and nothing of it handed on, after a
// chunked one everything is handed on.
TEST(HeadScan, FedAHeadAtATime)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: p\r\n\r\n";
    const std::string post = "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
    const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string bad = "GET / HTTP/1.1\r\nX : 1\r\n\r\n";
    const struct {
        std::string stream;
        std::vector<std::string> calls;  // what each call takes, which it hands on but after a refusal
        size_t handedOf;  // the calls whose bytes are handed on
    } rows[] = {
        {get + post + "a\r\nb" + get, {get, post, "a\r\nb" + get}, 3},
        {"\r\n" + get + "GET / HTTP/1.1\r\nHost: p\r\n", {"\r\n" + get, "GET / HTTP/1.1\r\nHost: p\r\n"}, 1},
        {get + bad + get, {get, bad + get}, 1},
        {chunked + "4\r\nabcd\r\n0\r\n\r\n" + bad, {chunked, "4\r\nabcd\r\n0\r\n\r\n" + bad}, 2},
    };
    for (const auto& row : rows) {
        HeadScan scan;
        std::string handed, expected;
        size_t at = 0;
        for (size_t n = 0; n < row.calls.size(); ++n) {
            const size_t took = scan.feedToHead(row.stream.data() + at, row.stream.size() - at, handed);
            EXPECT_EQ(row.stream.substr(at, took), row.calls[n]) << n << ": " << row.stream;
            at += took;
            if (n < row.handedOf)
                expected += row.calls[n];
        }
        EXPECT_EQ(at, row.stream.size()) << row.stream;
        // The blank lines before a request line are never handed on.
        EXPECT_EQ(handed, expected.starts_with("\r\n") ? expected.substr(2) : expected) << row.stream;
    }
}

}  // namespace
