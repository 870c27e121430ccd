// Kit lists, mutexes, allocator, error records, random identifiers and trace output.
#include <osipparser2/osip_port.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <random>

#include "sipkit/internal.h"

namespace sipkit {

// Reports failure by throwing. Inside a guarded call the exception becomes Sdf_co_fail, with the
// code and text in the caller's error record, so nothing after a call to fail runs.
void fail(Sdf_ty_errorCode code, const std::string& text) { throw KitError(code, text); }

// A null record is accepted and nothing is written. Text longer than 127 bytes is cut to fit
// ErrMsg with its terminator, and a null text counts as empty.
void setError(Sdf_st_error* err, Sdf_ty_errorCode code, const char* text) noexcept
{
    if (err == nullptr)
        return;
    err->errCode = code;
    err->stkErrCode = code;
    // Every kit call ends here: a plain bounded copy, not a formatter.
    size_t n = text ? strnlen(text, sizeof err->ErrMsg - 1) : 0;
    if (n)
        std::memcpy(err->ErrMsg, text, n);
    // Written even when n is 0, which is how a success wipes the message of an earlier failure.
    err->ErrMsg[n] = 0;
}

// A null input stays null and is not an error; running out of memory throws instead, so a null
// result has one meaning. The caller releases the copy with free.
char* dupOrNull(const char* s)
{
    if (s == nullptr)
        return nullptr;
    char* p = strdup(s);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void replaceText(Sdf_ty_s8bit** slot, const char* s)
{
    // Copy before freeing: s may point into the old text, and if the copy throws, the slot still
    // holds its old value.
    char* copy = dupOrNull(s);
    std::free(*slot);
    *slot = copy;
}

namespace {
// SIP's tokens and names compare without regard to ASCII case (RFC 3261 7.3.1); the locale has no say.
inline char asciiFold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + ('a' - 'A')) : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b)
{
    // The size test must come first, because std::equal takes the length from a alone and would
    // read past a shorter b.
    return a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiFold(x) == asciiFold(y); });
}

std::string lower(std::string s)
{
    for (auto& c : s)
        c = asciiFold(c);
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    // Text of blanks only, or empty text, ends here; substr would throw for a start of npos.
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    // Both ends are inclusive, hence the + 1: for " a b\r\n" b is 1 and e is 3, which gives the
    // three characters "a b".
    return s.substr(b, e - b + 1);
}

// Returns a view into the caller's text, which must outlive it. Unlike trim, it drops CR at the
// end only and leaves LF alone.
std::string_view trimView(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.remove_suffix(1);
    return v;
}

namespace {
std::mt19937_64& generator()
{
    // One generator per thread, seeded at that thread's first use, so drawing numbers needs no
    // lock.
    static thread_local std::mt19937_64 gen {[] {
        std::random_device rd;
        std::seed_seq seq {rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    return gen;
}
}  // namespace

Sdf_ty_u32bit randomBetween(Sdf_ty_u32bit low, Sdf_ty_u32bit high)
{
    // Both bounds can be drawn: 5 and 7 give a modulus of 3 and results 5 to 7. The sum is done in
    // 64 bits because the full range 0 to 0xffffffff would wrap to a modulus of 0 in 32. high must
    // not be below low.
    return low + (Sdf_ty_u32bit)(generator()() % ((uint64_t)high - low + 1));
}

std::string hexText(const unsigned char* bytes, size_t length)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

// The argument counts random bytes, so the text is twice as long: 8 bytes give 16 digits.
std::string randomHex(size_t bytes)
{
    std::mt19937_64& gen = generator();
    std::string raw(bytes, '\0');
    for (char& c : raw)
        c = static_cast<char>(gen() & 0xff);
    return hexText(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

namespace {
// These three are atomic because setters may run while other threads trace. A null handler turns
// tracing off; a null filter lets through whatever the level allows.
std::atomic<Sdf_ty_traceHandler> g_trace {nullptr};
std::atomic<Sdf_ty_u32bit> g_traceLevel {0};
std::atomic<Sdf_ty_traceFilter> g_traceFilter {nullptr};

void osipTrace(const char* fi, int li, osip_trace_level_t level, const char* chfr, va_list ap)
{
    // Tested before formatting, so an unwanted line costs no vsnprintf. trace tests again, so a
    // filter can be asked twice about one line.
    if (!traceOn((Sdf_ty_u32bit)level))
        return;
    char line[512];
    std::vsnprintf(line, sizeof line, chfr, ap);
    (void)fi;
    (void)li;
    trace((Sdf_ty_u32bit)level, line);
}
}  // namespace

bool traceOn(Sdf_ty_u32bit level)
{
    if (g_trace.load() == nullptr || level > g_traceLevel.load())
        return false;
    // Loaded once into a local: a filter reset to null by another thread between the test and the
    // call does no harm.
    const Sdf_ty_traceFilter wanted = g_traceFilter.load();
    return wanted == nullptr || wanted(level);
}

namespace {
// The length of a credentials header's name, blanks and colon at text[at] ("Authorization:",
// "Proxy-Authorization :", any case), or 0 for any other line.
size_t credentialsPrefix(const std::string& text, size_t at)
{
    static const char proxy[] = "proxy-";
    static const char name[] = "authorization";
    // The length test keeps strncasecmp inside the text. It relies on from never exceeding the
    // size, which holds because p advances only over characters that were matched.
    auto matches = [&](size_t from, const char* word, size_t length) {
        return text.size() - from >= length && ::strncasecmp(text.data() + from, word, length) == 0;
    };
    size_t p = at;
    if (matches(p, proxy, sizeof proxy - 1))
        p += sizeof proxy - 1;
    if (!matches(p, name, sizeof name - 1))
        return 0;
    p += sizeof name - 1;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    // For "Proxy-Authorization :" p stops at 20 and the result is 21, colon included.
    // "Authorization-Info:" stops at the '-' and gives 0.
    return p < text.size() && text[p] == ':' ? p + 1 - at : 0;
}
}  // namespace

void trace(Sdf_ty_u32bit level, const std::string& line)
{
    Sdf_ty_traceHandler h = g_trace.load();
    // The redacted text is a temporary, so the handler's pointer is valid only during the call.
    if (h != nullptr && traceOn(level))
        h(level, redactCredentials(line).c_str());
}

// Each line (after CR or LF) that starts with a credentials header keeps its name and colon; the
// rest of the line becomes " <redacted>". One pass, no copy work beyond the result.
std::string redactCredentials(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const size_t prefix = credentialsPrefix(text, at);
        if (prefix > 0) {
            out.append(text, at, prefix);
            out += " <redacted>";
        } else {
            out.append(text, at, end - at);
        }
        // Copies one break character and steps over it, so the loop advances even on an empty
        // line. In CRLF the LF is then seen as an empty line of its own and copied unchanged.
        if (end < text.size())
            out += text[end++];
        at = end;
    }
    return out;
}

// osip's own lines go through the kit's trace handler, never to the console.
void installOsipTrace() { osip_trace_initialize_func(OSIP_INFO4, osipTrace); }

namespace {
// The comma expression runs installOsipTrace during static initialisation and then yields 0 as the
// constant's value.
const int kOsipTraceRouted = (installOsipTrace(), 0);
}

}  // namespace sipkit

using namespace sipkit;

void sdf_ivk_uaSetTraceHandler(Sdf_ty_traceHandler pHandler) noexcept { g_trace = pHandler; }

void sdf_ivk_uaSetTraceFilter(Sdf_ty_traceFilter pFilter) noexcept { g_traceFilter = pFilter; }

Sdf_ty_retVal sdf_ivk_uaSetTraceLevel(Sdf_ty_u32bit dLevel, Sdf_st_error* pErr) noexcept
{
    g_traceLevel = dLevel;
    clearError(pErr);
    return Sdf_co_success;
}
// The type is accepted and ignored; the call just reports success.
Sdf_ty_retVal sdf_ivk_uaSetTraceType(Sdf_ty_u32bit, Sdf_st_error* pErr) noexcept
{
    clearError(pErr);
    return Sdf_co_success;
}
Sdf_ty_retVal sdf_ivk_uaSetErrorLevel(Sdf_ty_u32bit, Sdf_st_error* pErr) noexcept
{
    clearError(pErr);
    return Sdf_co_success;
}

// ---- lists ----
Sdf_ty_retVal sdf_listInit(Sdf_ty_slist* pList, Sdf_ty_listFreeFn pFreeFn, Sdf_st_error* pErr) noexcept
{
    // Whatever the record held before is overwritten, not released, so a list in use has to be
    // emptied with sdf_listDeleteAll first.
    return guarded(pErr, [&] {
        need(pList);
        *pList = Sdf_ty_slist {};
        pList->pFreeFn = pFreeFn;
    });
}

// On failure the list is unchanged and does not take over pElem; the caller still has to release
// it.
Sdf_ty_retVal sdf_listInsertAt(Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, void* pElem, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pList);
        // An index equal to the size is allowed and means append.
        if (dIndex > pList->dSize)
            fail(Sdf_en_invalidParamError, "index out of range");
        if (pList->dSize == pList->dCapacity) {
            // Capacity runs 0, 4, 8, 16 and so on. The list's fields change only after realloc
            // succeeds, since a failed realloc leaves the old block valid.
            Sdf_ty_u32bit cap = pList->dCapacity ? pList->dCapacity * 2 : 4;
            void** p = static_cast<void**>(std::realloc(pList->ppElems, cap * sizeof(void*)));
            if (p == nullptr)
                throw std::bad_alloc();
            pList->ppElems = p;
            pList->dCapacity = cap;
        }
        // The ranges overlap, so memmove is required. With size 3 and index 1 two pointers move
        // up; an append moves none.
        std::memmove(pList->ppElems + dIndex + 1, pList->ppElems + dIndex, (pList->dSize - dIndex) * sizeof(void*));
        pList->ppElems[dIndex] = pElem;
        ++pList->dSize;
    });
}

Sdf_ty_retVal sdf_listAppend(Sdf_ty_slist* pList, void* pElem, Sdf_st_error* pErr) noexcept
{
    // Checked here because pList->dSize is read before sdf_listInsertAt can test the pointer.
    if (pList == nullptr) {
        setError(pErr, Sdf_en_invalidParamError);
        return Sdf_co_fail;
    }
    return sdf_listInsertAt(pList, pList->dSize, pElem, pErr);
}

Sdf_ty_retVal sdf_listSizeOf(const Sdf_ty_slist* pList, Sdf_ty_u32bit* pSize, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pList);
        need(pSize);
        *pSize = pList->dSize;
    });
}

Sdf_ty_retVal sdf_listGetAt(const Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, void** ppElem, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pList);
        need(ppElem);
        if (dIndex >= pList->dSize)
            fail(Sdf_en_noExist, "index out of range");
        *ppElem = pList->ppElems[dIndex];
    });
}

Sdf_ty_retVal sdf_listDeleteAt(Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pList);
        if (dIndex >= pList->dSize)
            fail(Sdf_en_noExist, "index out of range");
        void* e = pList->ppElems[dIndex];
        // With size 4 and index 1 two pointers move down. The range check above keeps the unsigned
        // count from wrapping.
        std::memmove(pList->ppElems + dIndex, pList->ppElems + dIndex + 1, (pList->dSize - dIndex - 1) * sizeof(void*));
        --pList->dSize;
        // Released last, when the list no longer contains the element, so the release routine sees
        // a consistent list.
        if (pList->pFreeFn != nullptr && e != nullptr)
            pList->pFreeFn(e);
    });
}

Sdf_ty_retVal sdf_listDeleteAll(Sdf_ty_slist* pList, Sdf_st_error* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pList);
        // Take the elements out first so that a release routine may touch the list.
        void** elems = pList->ppElems;
        Sdf_ty_u32bit n = pList->dSize;
        pList->ppElems = nullptr;
        // The capacity must drop to 0 along with the pointer, so that the next insert allocates a
        // new block. pFreeFn stays set for later elements.
        pList->dSize = pList->dCapacity = 0;
        for (Sdf_ty_u32bit i = 0; i < n; ++i)
            if (pList->pFreeFn != nullptr && elems[i] != nullptr)
                pList->pFreeFn(elems[i]);
        std::free(elems);
    });
}

Sdf_ty_retVal sip_listSizeOf(const Sdf_ty_slist* pList, Sdf_ty_u32bit* pSize, Sdf_st_error* pErr) noexcept
{
    return sdf_listSizeOf(pList, pSize, pErr);
}
Sdf_ty_retVal sip_listGetAt(const Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, void** ppElem, Sdf_st_error* pErr) noexcept
{
    return sdf_listGetAt(pList, dIndex, ppElem, pErr);
}

// ---- mutex ----
void Sdf_ty_mutex::lock() noexcept
{
    m_.lock();
    // Owner and depth are written only while m_ is held, so depth_ can be a plain int; owner_ is
    // atomic because unlock and heldByMe read it without the lock.
    owner_ = std::this_thread::get_id();
    ++depth_;
}

void Sdf_ty_mutex::unlock() noexcept
{
    if (owner_.load() != std::this_thread::get_id())
        return;  // not ours: ignored
    // After two locks the first unlock leaves depth 1 and the owner in place; the second clears
    // the owner. That must precede m_.unlock(), or it could erase the id of the next thread to
    // take the mutex.
    if (--depth_ == 0)
        owner_ = std::thread::id {};
    m_.unlock();
}

bool Sdf_ty_mutex::heldByMe() const noexcept { return owner_.load() == std::this_thread::get_id(); }

void sdf_fn_uaLockMutex(Sdf_ty_mutex* pMutex) noexcept
{
    if (pMutex)
        pMutex->lock();
}
void sdf_fn_uaUnlockMutex(Sdf_ty_mutex* pMutex) noexcept
{
    if (pMutex)
        pMutex->unlock();
}

// ---- allocator ----
void* sdf_memget(size_t size, Sdf_st_error* pErr) noexcept
{
    // The memory is zeroed. A size of 0 still asks for one byte, so null always means out of
    // memory.
    void* p = std::calloc(1, size ? size : 1);
    setError(pErr, p ? Sdf_en_noUaError : Sdf_en_noMemoryError);
    return p;
}
void sdf_memfree(void* p) noexcept { std::free(p); }
// Null comes back both for a null input and for lack of memory; unlike dupOrNull, nothing is
// thrown.
Sdf_ty_s8bit* sdf_strdup(const Sdf_ty_s8bit* s) noexcept { return s ? strdup(s) : nullptr; }

void sdf_fn_uaSleep(Sdf_ty_u32bit seconds, Sdf_ty_u32bit microseconds) noexcept
{
    // The two parts add up, so 1 and 500000 sleep for at least 1.5 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds));
}
