// Basic types of the SIP kit: scalar names, the error record, kit lists, mutexes and the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

typedef char Sdf_ty_s8bit;
typedef uint8_t Sdf_ty_u8bit;
typedef uint16_t Sdf_ty_u16bit;
typedef uint32_t Sdf_ty_u32bit;
typedef int32_t Sdf_ty_s32bit;
typedef int Sdf_ty_bool;
typedef int Sdf_ty_retVal;
typedef int Sdf_ty_socketId;

enum : int { Sdf_co_fail = 0, Sdf_co_success = 1 };
enum : int { Sdf_co_false = 0, Sdf_co_true = 1 };

// Error codes written into Sdf_st_error::errCode. The numbered ones are relied on by callers.
enum Sdf_ty_errorCode : int {
    Sdf_en_noMemoryError = 2002,
    Sdf_en_parserError = 2003,
    Sdf_en_invalidStateError = 2004,
    Sdf_en_networkError = 2005,
    Sdf_en_authError = 2006,
    Sdf_en_hashFullError = 2007,
    Sdf_en_duplicateError = 2008,
    Sdf_en_transactionInProgress = 2009,
    Sdf_en_noExist = 2012,
    Sdf_en_invalidParamError = 2015,
    Sdf_en_noUaError = 2016,
    Sdf_en_nonSipUrlError = 2023,
    Sdf_en_mediaMismatch = 2039,
    Sdf_en_methodNotAllowed = 2044,
    Sdf_en_extensionNotSupported = 2045,
    Sdf_en_callBackError = 2056,
    Sdf_en_viaTransportMismatch = 2065,
    Sdf_en_invalidCSeq = 2066,
};

// Error record filled by every kit call; errCode is Sdf_en_noUaError after success.
struct Sdf_st_error {
    Sdf_ty_errorCode errCode = Sdf_en_noUaError;
    Sdf_ty_s32bit stkErrCode = 0;
    Sdf_ty_s8bit ErrMsg[128] = {};
};
typedef Sdf_st_error SipError;

// Kit list: an ordered array of element pointers that releases its elements with pFreeFn
// (no release when pFreeFn is null). A plain record: initialise with sdf_listInit, empty with
// sdf_listDeleteAll. Elements handed out by sdf_listGetAt are borrowed.
typedef void (*Sdf_ty_listFreeFn)(void*);
struct Sdf_ty_slist {
    void** ppElems = nullptr;
    Sdf_ty_u32bit dSize = 0;
    Sdf_ty_u32bit dCapacity = 0;
    Sdf_ty_listFreeFn pFreeFn = nullptr;
};

Sdf_ty_retVal sdf_listInit(Sdf_ty_slist* pList, Sdf_ty_listFreeFn pFreeFn, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_listAppend(Sdf_ty_slist* pList, void* pElem, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_listInsertAt(Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, void* pElem, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_listSizeOf(const Sdf_ty_slist* pList, Sdf_ty_u32bit* pSize, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sdf_listGetAt(
    const Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, void** ppElem, Sdf_st_error* pErr) noexcept;
// Removes the element at the index and releases it.
Sdf_ty_retVal sdf_listDeleteAt(Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, Sdf_st_error* pErr) noexcept;
// Releases every element and the list's storage; the list stays usable (empty).
Sdf_ty_retVal sdf_listDeleteAll(Sdf_ty_slist* pList, Sdf_st_error* pErr) noexcept;
// The same operations under the names of the message layer.
Sdf_ty_retVal sip_listSizeOf(const Sdf_ty_slist* pList, Sdf_ty_u32bit* pSize, Sdf_st_error* pErr) noexcept;
Sdf_ty_retVal sip_listGetAt(
    const Sdf_ty_slist* pList, Sdf_ty_u32bit dIndex, void** ppElem, Sdf_st_error* pErr) noexcept;

// Recursive mutex of kit objects. An unlock by a thread that does not hold it is ignored.
class Sdf_ty_mutex {
public:
    void lock() noexcept;
    void unlock() noexcept;
    bool heldByMe() const noexcept;

private:
    std::recursive_mutex m_;
    std::atomic<std::thread::id> owner_ {};
    int depth_ = 0;
};
void sdf_fn_uaLockMutex(Sdf_ty_mutex* pMutex) noexcept;
void sdf_fn_uaUnlockMutex(Sdf_ty_mutex* pMutex) noexcept;

// Allocator of the kit (plain malloc/free; texts the kit hands out with "caller frees" use it).
void* sdf_memget(size_t size, Sdf_st_error* pErr) noexcept;
void sdf_memfree(void* p) noexcept;
Sdf_ty_s8bit* sdf_strdup(const Sdf_ty_s8bit* s) noexcept;
// Sleeps the calling thread.
void sdf_fn_uaSleep(Sdf_ty_u32bit seconds, Sdf_ty_u32bit microseconds) noexcept;
