// The request heads on a connection read as RFC 9112 frames them, before the HTTP library takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Follows the bytes of one connection from its start, in order, and says which of them the HTTP
// library is to be handed: each head once it is whole and sound (the blanks at the end of its field
// values left out, RFC 9112 §5.1), the body of a head that tells its length as it comes.
//
// A head is faulty when a field name is followed by white space before its colon, a line of it is
// folded (begins with a blank or a tab), it holds a bare CR, a control byte (a field value may hold
// tabs), or a line without a colon, or its Content-Length is not a number; it is too large past
// kLargestHead bytes (from its request line to its empty line) or past kMostParts parts. Nothing of
// a refused head and nothing after it is handed on. After a head with Transfer-Encoding everything is
// handed on as it comes (where its body ends is the library's to find). Either way the connection is
// to end with that request's answer.
class HeadScan {
public:
    enum class Head { Sound, Faulty, TooLarge, Unread };
    static constexpr size_t kLargestHead = 32 * 1024;
    // The HTTP library keeps a record of each part of a head: each field, each cookie of its first
    // Cookie field (split at every ';' and ',' outside a quoted value, an empty one as well) and each
    // part of its query (from the first '?', split at every '&'). A head holds at most this many.
    static constexpr unsigned kMostParts = 2000;

    // Takes the next bytes of the stream; what the library is to be handed of them (and of those
    // held before) is appended to pass.
    void feed(const char* data, size_t length, std::string& pass);
    // The same, but stops right after the end of a head: how many of the bytes it took.
    size_t feedToHead(const char* data, size_t length, std::string& pass);
    // The heads read whole and sound so far.
    unsigned whole() const { return heads_; }
    // Whether the nth head of the connection (from 1) was read whole, and sound.
    Head head(unsigned n) const;
    // The status a refused head is answered with (400 faulty, 431 too large), 0 while none is: nothing
    // after the heads before it is handed on.
    unsigned refusal() const { return refused_ == 0 ? 0 : tooLarge_ ? 431 : 400; }
    // Whether nothing is read after the nth head: the connection is to end with its answer.
    bool endsAt(unsigned n) const { return stoppedAt_ != 0 && stoppedAt_ <= n; }

private:
    enum class State { RequestLine, LineStart, Name, Value, Passing, Stopped };
    // Where the first Cookie field's value is, as the library splits it into cookies.
    enum class Cookie { Unseen, Name, Value, Quoted, Seen };
    void take(char c, std::string& pass);
    void lineEnded();
    void headEnded(std::string& pass);
    void fault();
    void tooLarge();
    // Counts a part of the head; false when it has too many (and is refused).
    bool part();
    bool cookieByte(char c);

    State state_ = State::RequestLine;
    uint64_t body_ = 0;  // bytes of a body still to hand on
    unsigned heads_ = 0;  // heads read whole
    unsigned refused_ = 0;  // the refused head, 0 for none
    bool tooLarge_ = false;  // it was refused for its size or its parts
    size_t size_ = 0;  // bytes of the head read so far
    unsigned parts_ = 0;  // its parts so far
    bool query_ = false;  // the request line's query has begun
    Cookie cookie_ = Cookie::Unseen;
    unsigned stoppedAt_ = 0;  // the head after which nothing is read, 0 for none yet
    bool cr_ = false;  // the last byte was a CR
    bool lineEmpty_ = true;  // of the request line: no byte before its end yet
    std::string held_;  // the head read so far, as it is to be handed on
    std::string blanks_;  // blanks of a field value not yet known to be followed by more of it
    std::string name_;  // the field's name in lower case, cut after a few characters
    std::string value_;  // the Content-Length value, cut likewise
    std::string length_;  // the head's Content-Length
    bool coded_ = false;  // the head has Transfer-Encoding
};
