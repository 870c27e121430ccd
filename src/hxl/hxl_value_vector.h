// Growable array of values constructed in place in raw storage.
#pragma once

#include "hxl/hxl_assert.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_uninitialized.h"

// Array of T that grows by a step which doubles at every growth (16 at first).
template <class T> class HXL_Value_Vector {
public:
    HXL_Value_Vector()
        : data_(nullptr)
        , capacity_(0)
        , size_(0)
        , growth_step_(16)
    {
    }
    HXL_Value_Vector(const HXL_Value_Vector& other)
        : HXL_Value_Vector()
    {
        reserve(other.size_);
        for (unsigned i = 0; i < other.size_; ++i)
            push_back(other.data_[i]);
    }
    HXL_Value_Vector(HXL_Value_Vector&& other) noexcept
        : data_(other.data_)
        , capacity_(other.capacity_)
        , size_(other.size_)
        , growth_step_(other.growth_step_)
    {
        other.data_ = nullptr;
        other.capacity_ = 0;
        other.size_ = 0;
        other.growth_step_ = 16;
    }
    HXL_Value_Vector& operator=(const HXL_Value_Vector& other)
    {
        if (this != &other) {
            HXL_Value_Vector copy(other);
            swap(copy);
        }
        return *this;
    }
    HXL_Value_Vector& operator=(HXL_Value_Vector&& other) noexcept
    {
        swap(other);
        return *this;
    }
    ~HXL_Value_Vector()
    {
        hxl_destroy_n(data_, size_);
        HXL_Malloc_Allocator::deallocate(data_);
    }

    unsigned size() const { return size_; }
    unsigned capacity() const { return capacity_; }

    T& operator[](unsigned idx)
    {
        HXL_ASSERT(idx < size_);
        return data_[idx];
    }
    const T& operator[](unsigned idx) const
    {
        HXL_ASSERT(idx < size_);
        return data_[idx];
    }

    void push_back(const T& value)
    {
        if (size_ == capacity_) {
            // The value may live in this vector: build it in the new storage before the old one goes.
            T* fresh = allocate(capacity_ + growth_step_);
            try {
                hxl_construct(fresh + size_, value);
            } catch (...) {
                HXL_Malloc_Allocator::deallocate(fresh);
                throw;
            }
            adopt(fresh, capacity_ + growth_step_);
            growth_step_ *= 2;
        } else {
            hxl_construct(data_ + size_, value);
        }
        ++size_;
    }

    void reserve(unsigned n)
    {
        if (capacity_ < n)
            adopt(allocate(n), n);
    }

    void resize(unsigned n, const T& value)
    {
        if (n > size_) {
            if (capacity_ < n) {
                T* fresh = allocate(n);
                try {
                    hxl_uninitialized_fill_n(fresh + size_, n - size_, value);
                } catch (...) {
                    HXL_Malloc_Allocator::deallocate(fresh);
                    throw;
                }
                adopt(fresh, n);
            } else {
                hxl_uninitialized_fill_n(data_ + size_, n - size_, value);
            }
        } else {
            hxl_destroy_n(data_ + n, size_ - n);
        }
        size_ = n;
    }

    void swap(HXL_Value_Vector& other) noexcept
    {
        T* d = data_;
        data_ = other.data_;
        other.data_ = d;
        unsigned c = capacity_;
        capacity_ = other.capacity_;
        other.capacity_ = c;
        unsigned s = size_;
        size_ = other.size_;
        other.size_ = s;
        unsigned g = growth_step_;
        growth_step_ = other.growth_step_;
        other.growth_step_ = g;
    }

private:
    static T* allocate(unsigned n) { return static_cast<T*>(HXL_Malloc_Allocator::allocate(sizeof(T) * n)); }

    // Moves the current elements into fresh storage of the given capacity and frees the old storage.
    void adopt(T* fresh, unsigned new_capacity)
    {
        hxl_uninitialized_move(fresh, data_, size_);
        HXL_Malloc_Allocator::deallocate(data_);
        data_ = fresh;
        capacity_ = new_capacity;
    }

    T* data_;
    unsigned capacity_;
    unsigned size_;
    unsigned growth_step_;
};
