// A small set of the phone's lines (1 and 2), as the session controller remembers the active ones.
#pragma once

#include <cstdint>

// Lines 1 and 2, each present or absent, with their count. Other line numbers are never present.
class LineSet {
public:
    LineSet() = default;
    void Clear()
    {
        count_ = 0;
        present_[0] = present_[1] = 0;
    }
    void Add(int line)
    {
        if (valid(line) && present_[line - 1] == 0) {
            present_[line - 1] = 1;
            ++count_;
        }
    }
    void Remove(int line)
    {
        if (valid(line) && present_[line - 1] != 0) {
            present_[line - 1] = 0;
            --count_;
        }
    }
    bool Contains(int line) const { return valid(line) && present_[line - 1] != 0; }
    int32_t Count() const { return count_; }
    // The lowest present line, 0 when empty.
    int First() const { return present_[0] ? 1 : present_[1] ? 2 : 0; }

private:
    static bool valid(int line) { return line == 1 || line == 2; }

    int32_t count_ = 0;
    uint8_t present_[2] = {0, 0};
};
