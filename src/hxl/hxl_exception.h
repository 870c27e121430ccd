// The exception of the whole system, carrying a formatted text, and the out-of-memory exception.
#pragma once

#include <exception>

#include "hxl/hxl_string.h"

// Base of every exception the system throws; thrown by value, caught by const reference.
class HXL_Exception : public std::exception {
public:
    HXL_Exception() = default;
    HXL_Exception(const HXL_String& message)
        : message_(message)
    {
    }
    HXL_Exception(const HXL_Exception& other) = default;
    // printf-style text (see hxl_format.h).
    HXL_Exception(const char* format, ...);
    ~HXL_Exception() override = default;

    HXL_Exception& operator=(const HXL_Exception& other) = default;

    const char* what() const noexcept override { return message_.c_str(); }

protected:
    HXL_String message_;
};

// Thrown when the heap is exhausted; its message is empty.
class HXL_Out_Of_Memory : public HXL_Exception {
public:
    HXL_Out_Of_Memory() = default;
};
