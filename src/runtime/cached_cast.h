// A dynamic_cast that remembers, for each complete type it met, where the target lies in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>

namespace KX {

namespace cast_detail {

// What a cast from one base subobject of one complete type gave: the target's distance from that
// subobject, or none. The subobject's virtual table tells both the complete type and where the subobject
// lies in it; it also tells an object under construction or destruction from a complete one of the same
// type, whose virtual bases may lie elsewhere.
struct Entry {
    const void* vtable;
    std::ptrdiff_t delta;
    bool found;
};

// The remembered casts of one pair of types. Entries are written once, under the lock, before the count
// that publishes them; readers take no lock. A full table remembers no more (the cast is then made as it is).
struct Table {
    static constexpr int kEntries = 48;
    Entry entries[kEntries] {};
    std::atomic<int> count {0};
    std::mutex writer;
};

}  // namespace cast_detail

// The same result as dynamic_cast<To*>(p) for every object: the layout of a complete type is fixed, so the
// target of a cast from a given subobject of it always lies at the same distance. The first object of each
// complete type pays for a dynamic_cast; later ones cost a look-up in a short table instead of a walk of
// the type's bases (which compares type names as strings).
template <class To, class From> To* cached_cast(From* p)
{
    static_assert(std::is_polymorphic_v<From> && std::is_class_v<To>, "cached_cast needs polymorphic classes");
    if (p == nullptr)
        return nullptr;
    static cast_detail::Table table;
    const char* self = reinterpret_cast<const char*>(p);
    const void* vtable = *reinterpret_cast<const void* const*>(self);  // the first word of a polymorphic object
    const int count = table.count.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const cast_detail::Entry& e = table.entries[i];
        if (e.vtable == vtable)
            return e.found ? reinterpret_cast<To*>(const_cast<char*>(self) + e.delta) : nullptr;
    }
    To* result = dynamic_cast<To*>(p);
    std::lock_guard<std::mutex> lock(table.writer);
    const int n = table.count.load(std::memory_order_relaxed);
    if (n < cast_detail::Table::kEntries) {
        bool known = false;
        for (int i = 0; i < n && !known; ++i)
            known = table.entries[i].vtable == vtable;
        if (!known) {
            table.entries[n] = cast_detail::Entry {
                vtable, result != nullptr ? reinterpret_cast<const char*>(result) - self : 0, result != nullptr};
            table.count.store(n + 1, std::memory_order_release);
        }
    }
    return result;
}

}  // namespace KX
