// Counted record of a pointer and its shared null instance; records come from the library's heap allocator.
#include "hxl/hxl_counted_record.h"

#include <atomic>
#include <new>

#include "hxl/hxl_string.h"

namespace {

HXL_Counted_Record null_record_ = {nullptr, 0};

}  // namespace

HXL_Counted_Record* HXL_Counted_Record::make(void* pointer)
{
    if (pointer == nullptr) {
        std::atomic_ref<HXL_UINT32>(null_record_.count_).fetch_add(1);
        return &null_record_;
    }
    return new (HXL_Malloc_Allocator::allocate(sizeof(HXL_Counted_Record))) HXL_Counted_Record {pointer, 1};
}

void HXL_Counted_Record::free(HXL_Counted_Record* record)
{
    if (record != &null_record_)
        HXL_Malloc_Allocator::deallocate(record);
}

HXL_Counted_Record* HXL_Counted_Record::null_record() { return &null_record_; }
