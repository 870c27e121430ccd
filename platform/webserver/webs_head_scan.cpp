// The request heads on a connection read as RFC 9112 frames them, before the HTTP library takes them.
#include "webserver/webs_head_scan.h"

#include <algorithm>
#include <cctype>

namespace {

// Longer names are none of those looked for; a longer length (blanks after it counted) is refused.
constexpr size_t kNameKept = 20;
constexpr size_t kValueKept = 24;

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void HeadScan::feed(const char* data, size_t length, std::string& pass)
{
    while (length > 0) {
        const size_t n = feedToHead(data, length, pass);
        data += n;
        length -= n;
    }
}

size_t HeadScan::feedToHead(const char* data, size_t length, std::string& pass)
{
    const size_t given = length;
    const unsigned heads = heads_;
    while (length > 0 && state_ != State::Stopped && heads_ == heads) {
        if (state_ == State::Passing) {
            pass.append(data, length);
            return given;
        }
        if (body_ > 0) {
            const size_t n = size_t(std::min<uint64_t>(body_, length));
            pass.append(data, n);
            body_ -= n;
            data += n;
            length -= n;
            continue;
        }
        take(*data++, pass);
        --length;
    }
    // Nothing after a refused head is read on: the rest is taken and dropped.
    return state_ == State::Stopped ? given : given - length;
}

HeadScan::Head HeadScan::head(unsigned n) const
{
    if (refused_ == n)
        return tooLarge_ ? Head::TooLarge : Head::Faulty;
    return n <= heads_ ? Head::Sound : Head::Unread;
}

void HeadScan::fault()
{
    refused_ = stoppedAt_ = heads_ + 1;
    held_.clear();
    blanks_.clear();
    state_ = State::Stopped;
}

void HeadScan::tooLarge()
{
    tooLarge_ = true;
    fault();
}

bool HeadScan::part()
{
    if (++parts_ <= kMostParts)
        return true;
    tooLarge();
    return false;
}

// A byte of the first Cookie field's value: a cookie ends at a ';' or a ',' unless the value it has
// after its '=' holds an odd number of quotes so far.
bool HeadScan::cookieByte(char c)
{
    const bool separator = c == ';' || c == ',';
    switch (cookie_) {
    case Cookie::Name:
        if (c == '=')
            cookie_ = Cookie::Value;
        return !separator || part();
    case Cookie::Value:
        if (c == '"')
            cookie_ = Cookie::Quoted;
        if (!separator)
            return true;
        cookie_ = Cookie::Name;
        return part();
    case Cookie::Quoted:
        if (c == '"')
            cookie_ = Cookie::Value;
        return true;
    case Cookie::Unseen:
    case Cookie::Seen:
        return true;
    }
    return true;
}

void HeadScan::take(char c, std::string& pass)
{
    // The head counts from its request line: empty lines before it do not.
    if ((state_ != State::RequestLine || !lineEmpty_ || (c != '\r' && c != '\n')) && ++size_ > kLargestHead)
        return tooLarge();
    if (cr_) {
        // A CR belongs to a line end only right before its LF (RFC 9112 §2.2).
        cr_ = false;
        if (c != '\n')
            return fault();
    } else if (c == '\r') {
        cr_ = true;
        // Blanks that end a value are no part of it (§5.1).
        blanks_.clear();
        if (state_ != State::RequestLine || !lineEmpty_)
            held_ += c;
        return;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    switch (state_) {
    case State::RequestLine:
        // Empty lines before the request line are skipped (§2.2).
        if (c == '\n') {
            if (lineEmpty_)
                return;
            state_ = State::LineStart;
        }
        lineEmpty_ = false;
        // The query begins at the first '?'; each '&' after it begins another part.
        if ((c == '?' && !query_) || (c == '&' && query_)) {
            query_ = true;
            if (!part())
                return;
        }
        held_ += c;
        return;
    case State::LineStart:
        held_ += c;
        if (c == '\n')
            return headEnded(pass);
        // A line that begins with white space continues the one before: obs-fold (§5.2).
        if (blank(c) || c == ':' || control(u))
            return fault();
        if (!part())
            return;
        name_.assign(1, static_cast<char>(std::tolower(u)));
        state_ = State::Name;
        return;
    case State::Name:
        held_ += c;
        if (c == ':') {
            value_.clear();
            state_ = State::Value;
            // The first Cookie field holds one cookie at least, an empty one when its value is.
            if (name_ == "cookie" && cookie_ == Cookie::Unseen) {
                cookie_ = Cookie::Name;
                part();
            }
            return;
        }
        // No white space between the name and its colon (§5.1); a line without a colon is no field.
        if (blank(c) || control(u))
            return fault();
        if (name_.size() < kNameKept)
            name_ += static_cast<char>(std::tolower(u));
        return;
    case State::Value:
        if (c == '\n') {
            blanks_.clear();
            held_ += c;
            return lineEnded();
        }
        // A value is visible characters, blanks and tabs (RFC 9110 §5.5): never NUL or DEL.
        if (c != '\t' && control(u))
            return fault();
        if (!cookieByte(c))
            return;
        // Blanks before a length are passed over; one character past the kept ones marks it too long.
        if (name_ == "content-length" && value_.size() <= kValueKept && !(value_.empty() && blank(c)))
            value_ += c;
        if (blank(c)) {
            blanks_ += c;
            return;
        }
        held_ += blanks_;
        blanks_.clear();
        held_ += c;
        return;
    case State::Passing:
    case State::Stopped:
        return;
    }
}

void HeadScan::lineEnded()
{
    if (cookie_ != Cookie::Unseen)
        cookie_ = Cookie::Seen;
    if (name_ == "transfer-encoding")
        coded_ = true;
    if (name_ == "content-length") {
        const size_t last = value_.find_last_not_of(" \t");
        const std::string length = last == std::string::npos ? std::string() : value_.substr(0, last + 1);
        bool digits = !length.empty() && length.size() <= 18 && value_.size() <= kValueKept;
        for (const char d : length)
            digits = digits && d >= '0' && d <= '9';
        // Two lengths that differ are refused as well when the head is framed.
        if (!digits || (!length_.empty() && length != length_))
            return fault();
        length_ = length;
    }
    state_ = State::LineStart;
}

void HeadScan::headEnded(std::string& pass)
{
    ++heads_;
    pass += held_;
    held_.clear();
    size_ = 0;
    parts_ = 0;
    query_ = false;
    cookie_ = Cookie::Unseen;
    if (coded_) {
        stoppedAt_ = heads_;
        state_ = State::Passing;
        return;
    }
    if (!length_.empty())
        body_ = std::stoull(length_);
    length_.clear();
    lineEmpty_ = true;
    state_ = State::RequestLine;
}
