// Fixed-size double-ended ring of pointers.
#include "hxl/hxl_pointer_queue.h"

#include "hxl/hxl_assert.h"
#include "hxl/hxl_string.h"

// Stores pointers in a ring where head_ is the next slot to get and tail_ the last one put. The
// two indices stand in the same relation when the ring is empty and when it is full, so count_
// alone tells these apart. Starting tail_ at capacity - 1 makes the first put land in slot 0.
HXL_Pointer_Queue::HXL_Pointer_Queue(unsigned capacity)
    : capacity_(capacity)
    , buffer_(nullptr)
    , head_(0)
    , tail_(capacity - 1)
    , count_(0)
{
    HXL_ASSERT(capacity_);
    buffer_ = static_cast<void**>(HXL_Malloc_Allocator::allocate(sizeof(void*) * capacity_));
    HXL_ASSERT(buffer_);
}

HXL_Pointer_Queue::~HXL_Pointer_Queue() { HXL_Malloc_Allocator::deallocate(buffer_); }

bool HXL_Pointer_Queue::put(void* p)
{
    if (full())
        return false;
    tail_ = next(tail_);
    buffer_[tail_] = p;
    ++count_;
    return true;
}

bool HXL_Pointer_Queue::put_front(void* p)
{
    if (full())
        return false;
    // Steps back before writing: in a fresh ring of 3, head_ goes from 0 to 2.
    head_ = prev(head_);
    buffer_[head_] = p;
    ++count_;
    return true;
}

void* HXL_Pointer_Queue::get()
{
    HXL_ASSERT(!empty());
    void* p = buffer_[head_];
    head_ = next(head_);
    --count_;
    return p;
}

void* HXL_Pointer_Queue::get_back()
{
    HXL_ASSERT(!empty());
    void* p = buffer_[tail_];
    tail_ = prev(tail_);
    --count_;
    return p;
}

void HXL_Pointer_Queue::clear()
{
    head_ = 0;
    tail_ = capacity_ - 1;
    count_ = 0;
}
