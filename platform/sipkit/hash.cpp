// The kit's hash table with fetch counts and deferred removal, the ELF hash, and UDP sockets.
#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>

#include "sipkit/internal.h"

using namespace sipkit;

namespace {
struct Entry {
    void* elem;
    void* key;
    int fetches = 0;
    bool removed = false;
};
}  // namespace

struct Sdf_st_hashImpl {
    std::mutex m;
    std::vector<std::list<Entry>> buckets;
    Sdf_ty_hashFunc hash;
    Sdf_ty_hashKeyCompareFunc compare;
    Sdf_ty_hashElementFreeFunc elemFree;
    Sdf_ty_hashKeyFreeFunc keyFree;
};

namespace {
std::list<Entry>::iterator findEntry(Sdf_st_hashImpl* h, std::list<Entry>& b, void* key)
{
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!it->removed && h->compare(it->key, key) == 0)
            return it;
    return b.end();
}
void dispose(Sdf_st_hashImpl* h, Entry& e)
{
    if (h->elemFree)
        h->elemFree(e.elem);
    if (h->keyFree)
        h->keyFree(e.key);
}
}  // namespace

Sdf_ty_retVal sdf_ivk_uaHashInit(Sdf_st_hash* pHash, Sdf_ty_hashFunc fpHash, Sdf_ty_hashKeyCompareFunc fpCompare,
    Sdf_ty_hashElementFreeFunc fpElemFree, Sdf_ty_hashKeyFreeFunc fpKeyFree, Sdf_ty_u32bit dBuckets,
    Sdf_ty_u32bit dMaxElements, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pHash);
        need(reinterpret_cast<void*>(fpHash));
        need(reinterpret_cast<void*>(fpCompare));
        if (dBuckets == 0)
            fail(Sdf_en_invalidParamError, "no buckets");
        auto* i = new Sdf_st_hashImpl;
        i->buckets.resize(dBuckets);
        i->hash = fpHash;
        i->compare = fpCompare;
        i->elemFree = fpElemFree;
        i->keyFree = fpKeyFree;
        pHash->pImpl = i;
        pHash->dNumberOfBuckets = dBuckets;
        pHash->dMaxNumberOfElements = dMaxElements;
        pHash->dNumberOfElements = 0;
    });
}

void sdf_ivk_uaHashFree(Sdf_st_hash* pHash) noexcept
{
    if (pHash == nullptr || pHash->pImpl == nullptr)
        return;
    std::vector<Entry> all;
    {
        std::lock_guard<std::mutex> g(pHash->pImpl->m);
        for (auto& b : pHash->pImpl->buckets)
            for (auto& e : b)
                all.push_back(e);
    }
    for (auto& e : all)
        dispose(pHash->pImpl, e);
    delete pHash->pImpl;
    pHash->pImpl = nullptr;
    pHash->dNumberOfElements = 0;
}

Sdf_ty_retVal sdf_ivk_uaHashAdd(Sdf_st_hash* pHash, void* pElement, void* pKey) noexcept
{
    if (pHash == nullptr || pHash->pImpl == nullptr)
        return Sdf_co_fail;
    Sdf_st_hashImpl* h = pHash->pImpl;
    std::lock_guard<std::mutex> g(h->m);
    if (pHash->dMaxNumberOfElements && pHash->dNumberOfElements >= pHash->dMaxNumberOfElements)
        return Sdf_co_fail;
    auto& b = h->buckets[h->hash(pKey) % h->buckets.size()];
    if (findEntry(h, b, pKey) != b.end())
        return Sdf_co_fail;
    b.push_back(Entry {pElement, pKey});
    ++pHash->dNumberOfElements;
    return Sdf_co_success;
}

void* sdf_ivk_uaHashFetch(Sdf_st_hash* pHash, void* pKey) noexcept
{
    if (pHash == nullptr || pHash->pImpl == nullptr)
        return nullptr;
    Sdf_st_hashImpl* h = pHash->pImpl;
    std::lock_guard<std::mutex> g(h->m);
    auto& b = h->buckets[h->hash(pKey) % h->buckets.size()];
    auto it = findEntry(h, b, pKey);
    if (it == b.end())
        return nullptr;
    ++it->fetches;
    return it->elem;
}

Sdf_ty_retVal sdf_ivk_uaHashRelease(Sdf_st_hash* pHash, void* pKey) noexcept
{
    if (pHash == nullptr || pHash->pImpl == nullptr)
        return Sdf_co_fail;
    Sdf_st_hashImpl* h = pHash->pImpl;
    Entry gone {};
    bool dispose_ = false;
    {
        std::lock_guard<std::mutex> g(h->m);
        auto& b = h->buckets[h->hash(pKey) % h->buckets.size()];
        // A removed entry is matched too: its last release frees it.
        for (auto it = b.begin(); it != b.end(); ++it) {
            if (h->compare(it->key, pKey) != 0 || it->fetches == 0)
                continue;
            if (--it->fetches == 0 && it->removed) {
                gone = *it;
                b.erase(it);
                dispose_ = true;
            }
            break;
        }
    }
    if (dispose_)
        dispose(h, gone);
    return Sdf_co_success;
}

Sdf_ty_retVal sdf_ivk_uaHashRemove(Sdf_st_hash* pHash, void* pKey) noexcept
{
    if (pHash == nullptr || pHash->pImpl == nullptr)
        return Sdf_co_fail;
    Sdf_st_hashImpl* h = pHash->pImpl;
    Entry gone {};
    {
        std::lock_guard<std::mutex> g(h->m);
        auto& b = h->buckets[h->hash(pKey) % h->buckets.size()];
        auto it = findEntry(h, b, pKey);
        if (it == b.end())
            return Sdf_co_fail;
        --pHash->dNumberOfElements;
        if (it->fetches > 0) {
            it->removed = true;
            return Sdf_co_success;
        }
        gone = *it;
        b.erase(it);
    }
    dispose(h, gone);
    return Sdf_co_success;
}

Sdf_ty_u32bit sdf_ivk_uaElfHash(const Sdf_ty_s8bit* pText) noexcept
{
    Sdf_ty_u32bit h = 0;
    if (pText == nullptr)
        return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pText); *p; ++p) {
        h = (h << 4) + *p;
        Sdf_ty_u32bit g = h & 0xf0000000u;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

Sdf_ty_retVal sdf_ivk_uaInitSocket(Sdf_ty_socketId* pSocket, Sdf_st_socketInitData* pData, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSocket);
        need(pData);
        if (pData->pTransport && !iequals(pData->pTransport, "UDP"))
            fail(Sdf_en_invalidParamError, "only UDP");
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail(Sdf_en_networkError, "socket");
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(pData->dPort);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (pData->pIp && *pData->pIp && inet_pton(AF_INET, pData->pIp, &a.sin_addr) != 1) {
            ::close(fd);
            fail(Sdf_en_invalidParamError, "bad address");
        }
        // No SO_REUSEADDR: a UDP port keeps no state after its socket closes, and with the option a
        // second program could bind the same port and share the phone's datagrams.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            const int code = errno;
            ::close(fd);
            fail(Sdf_en_networkError, code == EADDRINUSE ? "port in use" : "bind");
        }
        *pSocket = fd;
    });
}

void sdf_fn_uaCloseSocket(Sdf_ty_socketId dSocket) noexcept
{
    if (dSocket >= 0)
        ::close(dSocket);
}
