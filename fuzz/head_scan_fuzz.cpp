// Fuzz target: the web server's request head reader over arbitrary connection streams, read at once,
// in pieces whose sizes the input chooses and a head at a time.
#include <cstdint>
#include <string>

#include "webserver/webs_head_scan.h"

namespace {

struct Reading {
    HeadScan scan;
    std::string handed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte tells the pieces' sizes: 1 to 16 bytes, cycling.
    const unsigned seed = data[0];
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    Reading whole, pieces, heads;
    whole.scan.feed(stream.data(), stream.size(), whole.handed);
    for (size_t at = 0, n = 0; at < stream.size(); ++n) {
        const size_t piece = std::min<size_t>(1 + (seed + n * 7) % 16, stream.size() - at);
        pieces.scan.feed(stream.data() + at, piece, pieces.handed);
        at += piece;
    }
    // A head at a time: each call takes at least a byte and ends no more than one head.
    for (size_t at = 0; at < stream.size();) {
        const unsigned before = heads.scan.whole();
        const size_t took = heads.scan.feedToHead(stream.data() + at, stream.size() - at, heads.handed);
        if (took == 0 || took > stream.size() - at || heads.scan.whole() > before + 1)
            __builtin_trap();
        at += took;
    }
    // The verdicts and what the library is handed do not depend on how the bytes came.
    for (const Reading* other : {&pieces, &heads}) {
        if (whole.handed != other->handed || whole.scan.refusal() != other->scan.refusal() ||
            whole.scan.whole() != other->scan.whole())
            __builtin_trap();
        for (unsigned n = 1; n <= 8; ++n)
            if (whole.scan.head(n) != other->scan.head(n) || whole.scan.endsAt(n) != other->scan.endsAt(n))
                __builtin_trap();
    }
    // Nothing is handed on that did not come; a refused head is never handed on.
    if (whole.handed.size() > stream.size())
        __builtin_trap();
    const unsigned refusal = whole.scan.refusal();
    if (refusal != 0 && refusal != 400 && refusal != 431)
        __builtin_trap();
    return 0;
}
