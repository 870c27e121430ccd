// Construction and destruction of objects in raw storage, used by the library's containers and statics.
#pragma once

#include <cstddef>
#include <new>

#include "hxl/hxl_assert.h"

template <class T> inline void hxl_construct(T* p)
{
    HXL_ASSERT(p);
    ::new (static_cast<void*>(p)) T();
}

template <class T> inline void hxl_construct(T* p, const T& value)
{
    HXL_ASSERT(p);
    ::new (static_cast<void*>(p)) T(value);
}

template <class T> inline void hxl_destroy(T* p)
{
    HXL_ASSERT(p);
    p->~T();
}

template <class T> inline void hxl_destroy_n(T* first, size_t n)
{
    HXL_ASSERT(first || !n);
    for (size_t i = 0; i < n; ++i)
        first[i].~T();
}

template <class T> inline void hxl_destroy_range(T* first, T* last)
{
    HXL_ASSERT(first <= last);
    for (; first != last; ++first)
        first->~T();
}

template <class T> inline void hxl_uninitialized_fill_n(T* first, size_t n, const T& value)
{
    HXL_ASSERT(first || !n);
    for (size_t i = 0; i < n; ++i)
        ::new (static_cast<void*>(first + i)) T(value);
}

template <class T> inline void hxl_uninitialized_fill(T* first, T* last, const T& value)
{
    HXL_ASSERT(first <= last);
    for (; first != last; ++first)
        ::new (static_cast<void*>(first)) T(value);
}

// Copies n elements from first to dest, destroying each source after its copy is made.
template <class T> inline void hxl_uninitialized_move(T* dest, T* first, size_t n)
{
    HXL_ASSERT(dest + n <= first || first + n <= dest);
    for (size_t i = 0; i < n; ++i) {
        ::new (static_cast<void*>(dest + i)) T(first[i]);
        first[i].~T();
    }
}
