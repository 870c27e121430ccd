// The request heads on a connection read as RFC 9112 frames them, before the HTTP library takes them.
#include "webserver/webs_head_scan.h"

#include <cctype>

namespace {

// Longer names are none of those looked for; a longer length is refused by the body limits anyway.
constexpr size_t kNameKept = 20;
constexpr size_t kValueKept = 24;

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void HeadScan::feed(uint64_t at, const char* data, size_t length)
{
    if (state_ == State::Stopped)
        return;
    if (at > offset_) {
        // Read by someone else before it was seen here.
        stop(heads_ + 1);
        return;
    }
    while (state_ != State::Stopped && offset_ - at < length) {
        const char c = data[offset_ - at];
        ++offset_;
        take(c);
    }
}

HeadScan::Head HeadScan::head(unsigned n) const
{
    if (faulty_ == n)
        return Head::Faulty;
    return n <= heads_ && (faulty_ == 0 || n < faulty_) ? Head::Sound : Head::Unread;
}

void HeadScan::stop(unsigned at)
{
    stoppedAt_ = at;
    state_ = State::Stopped;
}

void HeadScan::fault()
{
    faulty_ = heads_ + 1;
    stop(faulty_);
}

void HeadScan::take(char c)
{
    if (cr_) {
        // A CR belongs to a line end only right before its LF (RFC 9112 §2.2).
        cr_ = false;
        if (c != '\n')
            return fault();
    } else if (c == '\r') {
        cr_ = true;
        return;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    switch (state_) {
    case State::RequestLine:
        // Empty lines before the request line are skipped (§2.2).
        if (c == '\n') {
            if (!lineEmpty_)
                state_ = State::LineStart;
            return;
        }
        lineEmpty_ = false;
        return;
    case State::LineStart:
        if (c == '\n')
            return headEnded();
        // A line that begins with white space continues the one before: obs-fold (§5.2).
        if (c == ' ' || c == '\t' || c == ':' || control(u))
            return fault();
        name_.assign(1, static_cast<char>(std::tolower(u)));
        state_ = State::Name;
        return;
    case State::Name:
        if (c == ':') {
            value_.clear();
            state_ = State::Value;
            return;
        }
        // No white space between the name and its colon (§5.1); a line without a colon is no field.
        if (c == ' ' || c == '\t' || control(u))
            return fault();
        if (name_.size() < kNameKept)
            name_ += static_cast<char>(std::tolower(u));
        return;
    case State::Value:
        if (c == '\n')
            return lineEnded();
        if (name_ == "content-length" && value_.size() < kValueKept)
            value_ += c;
        return;
    case State::Stopped:
        return;
    }
}

void HeadScan::lineEnded()
{
    if (name_ == "transfer-encoding")
        coded_ = true;
    if (name_ == "content-length") {
        const size_t first = value_.find_first_not_of(" \t");
        const size_t last = value_.find_last_not_of(" \t");
        const std::string length = first == std::string::npos ? std::string() : value_.substr(first, last - first + 1);
        bool digits = !length.empty() && length.size() <= 18;
        for (const char d : length)
            digits = digits && d >= '0' && d <= '9';
        // Two lengths that differ are refused as well when the head is framed.
        if (!digits || (!length_.empty() && length != length_))
            return fault();
        length_ = length;
    }
    state_ = State::LineStart;
}

void HeadScan::headEnded()
{
    ++heads_;
    if (coded_) {
        // Where a chunked body ends is the library's to find: no later request is taken.
        stop(heads_);
        return;
    }
    if (!length_.empty())
        offset_ += std::stoull(length_);
    length_.clear();
    lineEmpty_ = true;
    state_ = State::RequestLine;
}
