// The memory libosip2 takes for its messages: the encoder's kept buffer and a small-block cache on the
// thread that parses and answers.
#include "sipkit/osip_memory.h"

#include <malloc.h>
#include <osipparser2/osip_message.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace sipkit {

namespace {

// osip writes each message it encodes into a fresh buffer of SIP_MESSAGE_MAX_LENGTH bytes. A request
// that large makes glibc first merge every small chunk freed since (a parsed message frees hundreds), on
// each message sent. One such buffer is kept for good and lent to whichever encoding asks while it is
// free; any other request, and a second one at once, goes to malloc as before.
std::atomic<void*> lentBuffer {nullptr};
std::atomic<bool> lentBufferOut {false};

// Parsing a request makes a few hundred blocks of a few dozen bytes and freeing it lets them all go, more
// of one size at once than glibc's thread cache keeps; the rest take its slower paths both ways. On a thread
// that keeps blocks, released blocks wait here in lists by size. The sizes are those glibc hands
// out (16 n + 8 usable bytes), so a block goes to the list of the largest size it holds.
constexpr size_t kSizes = kLargestCachedBlock / 16;  // lists 1 .. kSizes; 0 stays empty

constexpr size_t sizeOfList(size_t i) { return 16 * i + 8; }

// The list whose blocks serve a request of n bytes (more than kSizes: none).
constexpr size_t listFor(size_t n) { return n <= 24 ? 1 : (n + 7) / 16; }

// The list a block of usable size u joins (0 or more than kSizes: none).
constexpr size_t listOf(size_t u) { return u < 24 ? 0 : (u - 8) / 16; }

static_assert(sizeOfList(kSizes) == kLargestCachedBlock);
static_assert(listFor(24) == 1 && listFor(25) == 2 && listFor(40) == 2 && listFor(41) == 3);
static_assert(listOf(23) == 0 && listOf(24) == 1 && listOf(39) == 1 && listOf(40) == 2);

struct BlockLists {
    void* head[kSizes + 1];
    size_t blocks;
    size_t bytes;  // the lists' sizes of the blocks held
    bool keeping;  // the thread keeps what it releases (off again once it is ending)
};

thread_local BlockLists lists {};

void emptyLists()
{
    for (size_t i = 1; i <= kSizes; ++i)
        while (void* p = lists.head[i]) {
            ASAN_UNPOISON_MEMORY_REGION(p, sizeof(void*));
            std::memcpy(&lists.head[i], p, sizeof(void*));
            std::free(p);
        }
    lists.blocks = 0;
    lists.bytes = 0;
}

// Gives the thread's blocks back to free() when the thread ends; what it releases after goes to free().
struct ListsCloser {
    ListsCloser() = default;
    ListsCloser(const ListsCloser&) = delete;
    ListsCloser& operator=(const ListsCloser&) = delete;
    ~ListsCloser()
    {
        lists.keeping = false;
        emptyLists();
    }
};

// A block for a request of up to kLargestCachedBlock bytes: one from the list that serves it, else a new
// one of that list's size, so that it goes back to that list.
void* smallBlock(size_t size, size_t i)
{
    void* p = lists.head[i];
    if (p == nullptr) {
        p = std::malloc(sizeOfList(i));
        if (p != nullptr)
            ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + size, sizeOfList(i) - size);
        return p;
    }
    ASAN_UNPOISON_MEMORY_REGION(p, std::max(size, sizeof(void*)));
    std::memcpy(&lists.head[i], p, sizeof(void*));
    --lists.blocks;
    lists.bytes -= sizeOfList(i);
    return p;
}

bool keep(void* p)
{
    if (!lists.keeping)
        return false;
    const size_t usable = malloc_usable_size(p);
    const size_t i = listOf(usable);
    if (i == 0 || i > kSizes || lists.bytes + sizeOfList(i) > kCachedBytes)
        return false;
    ASAN_UNPOISON_MEMORY_REGION(p, sizeof(void*));  // the tail of a block handed out is poisoned
    std::memcpy(p, &lists.head[i], sizeof(void*));
    ASAN_POISON_MEMORY_REGION(p, usable);
    lists.head[i] = p;
    ++lists.blocks;
    lists.bytes += sizeOfList(i);
    return true;
}

}  // namespace

void* osipAllocate(size_t size)
{
    if (size == SIP_MESSAGE_MAX_LENGTH && !lentBufferOut.exchange(true, std::memory_order_acquire)) {
        void* b = lentBuffer.load(std::memory_order_relaxed);
        if (b == nullptr) {
            b = std::malloc(SIP_MESSAGE_MAX_LENGTH);
            if (b == nullptr) {
                lentBufferOut.store(false, std::memory_order_release);
                return nullptr;
            }
            lentBuffer.store(b, std::memory_order_relaxed);
        }
        return b;
    }
    const size_t i = listFor(size);
    return i <= kSizes ? smallBlock(size, i) : std::malloc(size);
}

void osipRelease(void* p)
{
    if (p == nullptr)
        return;
    if (p == lentBuffer.load(std::memory_order_relaxed)) {
        lentBufferOut.store(false, std::memory_order_release);
        return;
    }
    if (!keep(p))
        std::free(p);
}

void* osipResize(void* p, size_t size)
{
    if (p == nullptr || p != lentBuffer.load(std::memory_order_relaxed))
        return std::realloc(p, size);
    // A message longer than the lent buffer moves to one of its own; the lent one is given back.
    void* q = std::malloc(size);
    if (q == nullptr)
        return nullptr;
    std::memcpy(q, p, std::min<size_t>(size, SIP_MESSAGE_MAX_LENGTH));
    lentBufferOut.store(false, std::memory_order_release);
    return q;
}

void keepOsipBlocksOnThisThread()
{
    thread_local ListsCloser closer;
    lists.keeping = true;
}

void releaseOsipBlocks() { emptyLists(); }

size_t cachedOsipBlocks() { return lists.blocks; }

}  // namespace sipkit
