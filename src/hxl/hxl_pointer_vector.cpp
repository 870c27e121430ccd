// Growable vector of pointers with holes and stable indices.
#include "hxl/hxl_pointer_vector.h"

#include <cstring>

#include "hxl/hxl_string.h"

// Keeps pointers in one array whose slots may be null after a removal, so size_ counts holes too.
// Nothing is allocated until the first push or reserve, and the pointed-to objects are never
// deleted here.
HXL_Pointer_Vector::HXL_Pointer_Vector(unsigned growth_step)
    : data_(nullptr)
    , capacity_(0)
    , size_(0)
    , growth_step_(growth_step)
{
    HXL_ASSERT(growth_step);
}

HXL_Pointer_Vector::~HXL_Pointer_Vector() { HXL_Malloc_Allocator::deallocate(data_); }

void HXL_Pointer_Vector::reallocate(unsigned new_capacity)
{
    void** fresh = static_cast<void**>(HXL_Malloc_Allocator::allocate(sizeof(void*) * new_capacity));
    // Before the first growth data_ is null and there is nothing to copy.
    if (size_)
        std::memcpy(fresh, data_, sizeof(void*) * size_);
    HXL_Malloc_Allocator::deallocate(data_);
    data_ = fresh;
    capacity_ = new_capacity;
}

void HXL_Pointer_Vector::reserve(unsigned n)
{
    if (capacity_ < n)
        reallocate(n);
}

unsigned HXL_Pointer_Vector::push_back(void* p)
{
    if (size_ == capacity_) {
        unsigned new_capacity = capacity_ + growth_step_;
        // Doubles for the next growth, after this one's capacity is computed: a step of 16 gives
        // capacities 16, 48, 112, 240.
        if (growth_step_ <= 0x3FFFF)
            growth_step_ *= 2;
        reallocate(new_capacity);
    }
    data_[size_] = p;
    return size_++;
}

unsigned HXL_Pointer_Vector::fill_hole(void* p)
{
    for (unsigned i = 0; i < size_; ++i) {
        if (!data_[i]) {
            data_[i] = p;
            return i;
        }
    }
    return push_back(p);
}

// Clears the first match only; a pointer pushed twice stays in its later slot.
void HXL_Pointer_Vector::remove(void* p)
{
    for (unsigned i = 0; i < size_; ++i) {
        if (data_[i] == p) {
            data_[i] = nullptr;
            return;
        }
    }
    HXL_ASSERT(0);  // the pointer is not held
}

// Keeps the order but shifts entries after a hole down, so indices held by callers become invalid.
void HXL_Pointer_Vector::compact()
{
    unsigned kept = 0;
    for (unsigned i = 0; i < size_; ++i) {
        if (data_[i])
            data_[kept++] = data_[i];
    }
    size_ = kept;
}
