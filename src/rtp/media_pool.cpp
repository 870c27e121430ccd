// Media handle pool: allocation with a random check value and validation of handles.
#include "rtp/media_pool.h"

#include <cstdint>
#include <cstdlib>

#include "hxl/hxl_exception.h"

namespace {
// Hands out numbered entries, each with a port pair, and checks a handle before its record is
// read. Free indices wait in free_ while records_ holds the state by index; Alloc moves an index
// from the queue to the caller and stamps its record with a new hash. GetRecord and GetRtpPort
// rely on Validate to compare that hash, all under mutex_.
constexpr uint16_t kDefaultBasePort = 20000;

// Index 0 becomes a null pointer, so an empty queue must be detected with empty(), not by a null
// item.
void* as_item(int32_t index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index)); }
}  // namespace

// With zero or fewer entries the queue still gets capacity 1, but the loop adds nothing and the
// first Alloc throws.
Media_Pool::Media_Pool(int32_t entries)
    : free_(entries > 0 ? static_cast<unsigned>(entries) : 1u)
{
    for (int32_t i = 0; i < entries; ++i) {
        const uint16_t port = static_cast<uint16_t>(kDefaultBasePort + 2 * i);
        records_.push_back(Media_Record {port, static_cast<uint16_t>(port + 1), 0, 0});
        free_.put(as_item(i));
    }
}

void Media_Pool::SetBasePort(uint16_t base)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    for (unsigned i = 0; i < records_.size(); ++i) {
        records_[i].rtp_port = static_cast<uint16_t>(base + 2 * i);
        records_[i].rtcp_port = static_cast<uint16_t>(base + 2 * i + 1);
    }
}

Media_Handle Media_Pool::Alloc()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (free_.empty())
        throw HXL_Exception("not enough media");
    const auto index = static_cast<int32_t>(reinterpret_cast<uintptr_t>(free_.get()));
    Media_Record& record = records_[static_cast<unsigned>(index)];
    record.hash = static_cast<uint32_t>(std::rand());
    record.used = 1;
    return Media_Handle {index, record.hash};
}

void Media_Pool::Validate(const Media_Handle& handle)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    const auto total = static_cast<int32_t>(records_.size());
    // Tested as a signed number before any indexing, so -1 is refused instead of turning into a
    // huge subscript.
    if (handle.index < 0 || handle.index >= total)
        throw HXL_Exception("out of bound media %d (total %d)", handle.index, total);
    const Media_Record& record = records_[static_cast<unsigned>(handle.index)];
    if (!record.used)
        throw HXL_Exception("media %d does not allocated", handle.index);
    if (record.hash != handle.hash)
        throw HXL_Exception("media %d not valid [hash 0x%x, expected 0x%x]", handle.index, handle.hash, record.hash);
}

Media_Record Media_Pool::GetRecord(const Media_Handle& handle)
{
    // Validate locks mutex_ again while this guard holds it, so HXL_Mutex must allow the same
    // thread to lock twice.
    HXL_Guard<HXL_Mutex> guard(mutex_);
    Validate(handle);
    return records_[static_cast<unsigned>(handle.index)];
}

uint16_t Media_Pool::GetRtpPort(const Media_Handle& handle) { return GetRecord(handle).rtp_port; }
