// Owning pointer to one object.
#pragma once

#include "hxl/hxl_assert.h"

// Holds one object and deletes it (through its virtual destructor) when replaced or destroyed.
template <class T> class HXL_Auto_Ptr {
public:
    explicit HXL_Auto_Ptr(T* p = nullptr)
        : p_(p)
    {
    }
    ~HXL_Auto_Ptr() { delete p_; }
    HXL_Auto_Ptr(const HXL_Auto_Ptr&) = delete;
    HXL_Auto_Ptr& operator=(const HXL_Auto_Ptr&) = delete;

    T* get() const { return p_; }
    T* operator->() const
    {
        HXL_ASSERT(get());
        return p_;
    }
    T& operator*() const
    {
        HXL_ASSERT(get());
        return *p_;
    }

    // Takes p, deleting the object held before (unless it is p itself).
    void reset(T* p = nullptr)
    {
        if (p != p_) {
            T* old = p_;
            p_ = p;
            delete old;
        }
    }

    // Gives up ownership without deleting.
    T* release()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_;
};
