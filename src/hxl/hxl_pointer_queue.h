// Fixed-size double-ended ring of pointers.
#pragma once

// Ring of pointers with a capacity fixed at construction; puts fail when it is full, gets assert it is not empty.
class HXL_Pointer_Queue {
public:
    explicit HXL_Pointer_Queue(unsigned capacity);
    ~HXL_Pointer_Queue();
    HXL_Pointer_Queue(const HXL_Pointer_Queue&) = delete;
    HXL_Pointer_Queue& operator=(const HXL_Pointer_Queue&) = delete;

    bool put(void* p);
    bool put_front(void* p);
    void* get();
    void* get_back();
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == capacity_; }
    unsigned count() const { return count_; }
    unsigned capacity() const { return capacity_; }
    void clear();

private:
    unsigned next(unsigned i) const { return (i + 1) % capacity_; }
    unsigned prev(unsigned i) const { return i == 0 ? capacity_ - 1 : i - 1; }

    unsigned capacity_;
    void** buffer_;
    unsigned head_;
    unsigned tail_;
    unsigned count_;
};
