// The wait before something that failed is tried again: a floor that doubles with each failure up
// to a cap, a server's Retry-After taken within those bounds, and a reset by a success.
#pragma once

#include <algorithm>
#include <cstdint>

class RetryBackoff {
public:
    RetryBackoff(uint32_t floor_ms, uint32_t cap_ms)
        : floor_ms_(floor_ms)
        , cap_ms_(std::max(floor_ms, cap_ms))
    {
    }
    // One more failure; the wait before the next try (ms). retry_after_s is the server's
    // Retry-After in seconds, or negative when it gave none: it may lengthen the wait up to the
    // cap, never shorten it below the back-off.
    uint32_t Failed(int64_t retry_after_s)
    {
        if (failures_ < ~0u)
            ++failures_;
        uint64_t wait = static_cast<uint64_t>(floor_ms_) << std::min(failures_ - 1, 20u);
        if (retry_after_s >= 0)
            wait = std::max<uint64_t>(wait, static_cast<uint64_t>(std::min<int64_t>(retry_after_s, 1000000)) * 1000u);
        return static_cast<uint32_t>(std::min<uint64_t>(wait, cap_ms_));
    }
    void Succeeded() { failures_ = 0; }
    // Failures since the last success.
    unsigned failures() const { return failures_; }
    uint32_t cap_ms() const { return cap_ms_; }

private:
    uint32_t floor_ms_;
    uint32_t cap_ms_;
    unsigned failures_ = 0;
};
