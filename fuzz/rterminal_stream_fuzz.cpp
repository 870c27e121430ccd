// Fuzz target: a remote terminal client's bytes through the password line, in reads of varying
// size, and the same bytes as standard-error text through the history.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "ui/rterminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    if (size == 0 || size > 1 << 16)
        return 0;
    // The first byte sets the read size.
    const size_t chunk = data[0] % 16 + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    KX::LoginLine line;
    while (left > 0) {
        size_t piece = left < chunk ? left : chunk;
        const size_t skip = line.SkipLineFeed(bytes, piece);
        bytes += skip;
        left -= skip;
        piece -= skip;
        while (piece > 0) {
            bool ended = false;
            const size_t used = line.Feed(bytes, piece, ended);
            if (used == 0 || used > piece)
                abort();
            bytes += used;
            left -= used;
            piece -= used;
            if (ended)
                (void)line.Check("s3cret!");
        }
    }
    static const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static KX::RTerminal* terminal = new KX::RTerminal;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (terminal->write_terminal(devnull, text.c_str()) != 0)
        abort();
    // The history holds at most its bound of entries, whatever came before.
    const KX::String kept = terminal->tail(KX::RTerminal::kHistoryLines + 1);
    size_t lines = 0;
    for (const char* p = kept.c_str(); *p; ++p)
        lines += *p == '\n';
    if (lines > KX::RTerminal::kHistoryLines)
        abort();
    return 0;
}
