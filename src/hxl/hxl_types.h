// Fixed-width integer names used throughout the support library.
#pragma once

#include <cstdint>

using HXL_INT8 = std::int8_t;
using HXL_UINT8 = std::uint8_t;
using HXL_INT16 = std::int16_t;
using HXL_UINT16 = std::uint16_t;
using HXL_INT32 = std::int32_t;
using HXL_UINT32 = std::uint32_t;
using HXL_INT64 = std::int64_t;
using HXL_UINT64 = std::uint64_t;
