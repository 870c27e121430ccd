// Kernel random bytes through getrandom(2) and secret wiping.
#include "rtp/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace KX {

bool secure_random_bytes(uint8_t* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::getrandom(buffer + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(got);
    }
    return true;
}

void secure_wipe(void* data, size_t n)
{
    if (n != 0)
        ::explicit_bzero(data, n);
}

}  // namespace KX
