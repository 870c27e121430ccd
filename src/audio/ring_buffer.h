// A fixed-size element ring guarded by a monitor, overwriting the oldest elements when full.
#pragma once

#include "hxl/hxl_assert.h"
#include "runtime/kx_monitor.h"

namespace KX {

// Ring of `size` elements; write never blocks (overwrites the oldest), Read takes what is there.
template <class T> class RingBuffer : public Monitor {
public:
    explicit RingBuffer(int size)
        : data_(new T[size > 0 ? size : 1])
        , size_(size > 0 ? size : 1)
    {
    }
    ~RingBuffer() override { delete[] data_; }
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    void write(const T* data, int n)
    {
        MonitorLock lock(*this);
        while (n > 0) {
            const int chunk = n < size_ - head_ ? n : size_ - head_;
            for (int i = 0; i < chunk; ++i)
                data_[head_ + i] = data[i];
            if (head_ < tail_) {
                head_ += chunk;
                if (tail_ < head_)
                    tail_ = head_;
            } else if (head_ == tail_ && content_ != 0) {
                head_ += chunk;
                tail_ = head_;
            } else {
                head_ += chunk;
            }
            content_ = content_ + chunk < size_ ? content_ + chunk : size_;
            if (head_ == size_)
                head_ = 0;
            if (tail_ == size_)
                tail_ = 0;
            data += chunk;
            n -= chunk;
        }
        check();
    }

    int Read(T* buf, int n)
    {
        HXL_ASSERT(buf);
        MonitorLock lock(*this);
        int total = 0;
        while (n > 0 && content_ > 0) {
            int chunk = tail_ < head_ ? head_ - tail_ : size_ - tail_;
            if (chunk > n)
                chunk = n;
            for (int i = 0; i < chunk; ++i)
                buf[i] = data_[tail_ + i];
            tail_ += chunk;
            content_ -= chunk;
            if (head_ == size_)
                head_ = 0;
            if (tail_ == size_)
                tail_ = 0;
            check();
            buf += chunk;
            n -= chunk;
            total += chunk;
        }
        return total;
    }

    void clear()
    {
        MonitorLock lock(*this);
        head_ = tail_ = content_ = 0;
    }
    int content()
    {
        MonitorLock lock(*this);
        return content_;
    }
    int free_space()
    {
        MonitorLock lock(*this);
        return size_ - content_;
    }
    int head()
    {
        MonitorLock lock(*this);
        return head_;
    }
    int tail()
    {
        MonitorLock lock(*this);
        return tail_;
    }

private:
    void check() const { HXL_ASSERT((tail_ + content_) % size_ == head_); }

    T* data_;
    int size_;
    int head_ = 0;
    int tail_ = 0;
    int content_ = 0;
};

}  // namespace KX
