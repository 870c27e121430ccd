// What a failed accept on a listening socket means for the loop that serves it.
#pragma once

#include <cerrno>

enum class AcceptFailure {
    kQueueEmpty,  // no connection waits
    kConnectionLost,  // that connection failed before it was taken; the next one may be taken now
    kExhausted,  // out of descriptors or memory (or the socket is unusable): wait before the next try
};

inline AcceptFailure classify_accept_failure(int err)
{
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return AcceptFailure::kQueueEmpty;
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return AcceptFailure::kConnectionLost;
    default:
        return AcceptFailure::kExhausted;
    }
}
