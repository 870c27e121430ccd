// The request heads on a connection read as RFC 9112 frames them, before the HTTP library takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Follows the bytes of one connection from its start. A head is faulty when a field name is followed by
// white space before its colon, a line of it is folded (begins with a blank or a tab), it holds a bare
// CR, a control byte or a line without a colon, or its Content-Length is not a number. The body of a
// head that tells its length is skipped; after a head with Transfer-Encoding, or a faulty one, nothing
// more is read (such a request is answered and the connection closed).
class HeadScan {
public:
    enum class Head { Sound, Faulty, Unread };

    // Takes bytes of the stream; the first is at the stream offset at. Bytes before offset() were
    // taken already or belong to a body; at past offset() means bytes were read by someone else
    // unseen, and nothing more is taken.
    void feed(uint64_t at, const char* data, size_t length);
    // The offset of the next byte wanted.
    uint64_t offset() const { return offset_; }
    // Whether the nth head of the connection (from 1) was read whole, and sound.
    Head head(unsigned n) const;
    // Nothing more is read.
    bool stopped() const { return state_ == State::Stopped; }
    // Whether nothing is read after the nth head: the connection is to end with its answer.
    bool endsAt(unsigned n) const { return stopped() && stoppedAt_ <= n; }

private:
    enum class State { RequestLine, LineStart, Name, Value, Stopped };
    void take(char c);
    void lineEnded();
    void headEnded();
    void fault();
    void stop(unsigned at);

    State state_ = State::RequestLine;
    uint64_t offset_ = 0;
    unsigned heads_ = 0;  // heads read whole
    unsigned faulty_ = 0;  // the faulty one, 0 for none
    unsigned stoppedAt_ = 0;  // the head after which nothing was read
    bool cr_ = false;  // the last byte was a CR
    bool lineEmpty_ = true;  // of the request line: no byte before its end yet
    std::string name_;  // the field's name in lower case, cut after a few characters
    std::string value_;  // the Content-Length value, cut likewise
    std::string length_;  // the head's Content-Length
    bool coded_ = false;  // the head has Transfer-Encoding
};
