// Growable vectors of pointers with stable indices: the untyped base and the typed, optionally owning form.
#pragma once

#include "hxl/hxl_assert.h"

// Array of pointers that grows by a doubling step; removal leaves a hole so indices stay stable.
class HXL_Pointer_Vector {
public:
    explicit HXL_Pointer_Vector(unsigned growth_step);
    ~HXL_Pointer_Vector();
    HXL_Pointer_Vector(const HXL_Pointer_Vector&) = delete;
    HXL_Pointer_Vector& operator=(const HXL_Pointer_Vector&) = delete;

    unsigned size() const { return size_; }
    unsigned capacity() const { return capacity_; }
    void clear() { size_ = 0; }

    void* operator[](unsigned index) const
    {
        HXL_ASSERT(index < size_);
        return data_[index];
    }
    void*& operator[](unsigned index)
    {
        HXL_ASSERT(index < size_);
        return data_[index];
    }
    void set_at(unsigned index, void* p)
    {
        HXL_ASSERT(index < size_);
        data_[index] = p;
    }

    void reserve(unsigned n);
    unsigned push_back(void* p);
    unsigned fill_hole(void* p);
    void remove(void* p);
    void compact();

protected:
    void** data() const { return data_; }
    void set_size(unsigned n) { size_ = n; }

private:
    void reallocate(unsigned new_capacity);

    void** data_;
    unsigned capacity_;
    unsigned size_;
    unsigned growth_step_;
};

// Vector of pointers to T; when it owns its elements it deletes them on remove, clear and destruction.
template <class T> class HXL_Typed_Pointer_Vector : public HXL_Pointer_Vector {
public:
    HXL_Typed_Pointer_Vector(unsigned growth_step, bool owns)
        : HXL_Pointer_Vector(growth_step)
        , owns_(owns)
    {
    }
    ~HXL_Typed_Pointer_Vector() { clear(); }

    bool owns() const { return owns_; }
    unsigned push_back(T* p) { return HXL_Pointer_Vector::push_back(p); }
    T* operator[](unsigned index) const { return static_cast<T*>(HXL_Pointer_Vector::operator[](index)); }

    void remove(T* p)
    {
        HXL_Pointer_Vector::remove(p);
        if (owns_)
            delete p;
    }

    void clear()
    {
        if (owns_) {
            for (unsigned i = 0; i < size(); ++i)
                delete (*this)[i];
        }
        HXL_Pointer_Vector::clear();
    }

private:
    bool owns_;
};
