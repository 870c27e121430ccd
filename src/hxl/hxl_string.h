// Reference-counted copy-on-write string, its block manager and the library's heap allocator.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_types.h"

struct HXL_Format_Output;

// Shared text of one or more HXL_String objects; a block of the string manager.
struct HXL_String_Descriptor {
    char* buffer_;  // capacity_ + 1 bytes; buffer_[length_] is always 0
    HXL_INT32 ref_count_;  // strings pointing here; changed only atomically
    HXL_UINT32 length_;
    HXL_UINT32 capacity_;  // always of the form 4n - 1
};

// The one path of the library to the C heap: flushes the string block cache and retries
// once when the heap refuses, then throws HXL_Out_Of_Memory. Never returns null.
class HXL_Malloc_Allocator {
public:
    static void* allocate(std::size_t size);
    static void deallocate(void* p);
};

// Reference-counted, copy-on-write text: copies share one buffer until one of them changes.
// Every string that is not empty needs the string manager to be running.
class HXL_String {
public:
    // The empty text: every such string shares one static descriptor, which is never counted
    // (it is never freed, and a shared count would make every thread's empty strings contend).
    HXL_String()
        : data_(&null_string_descriptor_)
    {
    }
    inline HXL_String(const char* s, HXL_UINT32 capacity = 0);
    HXL_String(const char* buffer, HXL_UINT32 length, HXL_UINT32 capacity);
    explicit HXL_String(HXL_UINT32 capacity);
    HXL_String(const HXL_String& other)
        : data_(other.data_)
    {
        retain(data_);
    }
    ~HXL_String() { release(data_); }

    HXL_String& operator=(const HXL_String& other) { return assign(other); }
    HXL_String& assign(const HXL_String& other);
    HXL_String& assign(const char* s);
    HXL_String& assign(const char* buffer, HXL_UINT32 n);

    // The bytes may lie in this string's own buffer.
    HXL_String& append(const char* buffer, HXL_UINT32 n);
    HXL_String& append(const char* s);
    HXL_String& append(const HXL_String& other);
    HXL_String& operator+=(const HXL_String& other) { return append(other); }
    HXL_String& operator+=(const char* s) { return append(s); }
    // One character, written in place when the buffer is private and has room.
    HXL_String& operator+=(char c)
    {
        HXL_String_Descriptor* d = data_;
        const HXL_UINT32 length = d->length_;
        if (length < d->capacity_ && hxl_atomic_load(&d->ref_count_) == 1) {
            d->buffer_[length] = c;
            d->buffer_[length + 1] = 0;
            d->length_ = length + 1;
            return *this;
        }
        return append_character(c);
    }

    // Makes room for n characters in a private buffer (detaches a shared one; a private text
    // that needs a larger buffer keeps its descriptor).
    void reserve(HXL_UINT32 n);
    void make_unique() { reserve(data_->capacity_); }
    // Empties the text, keeping a private buffer of the same capacity.
    void clear();
    // Empties the text and gives the storage back.
    void reset();

    HXL_UINT32 length() const { return data_->length_; }
    bool empty() const { return data_->length_ == 0; }
    const char* c_str() const { return data_->buffer_; }
    operator const char*() const { return data_->buffer_; }
    const char* c_str_or_null() const { return empty() ? nullptr : data_->buffer_; }
    HXL_UINT32 capacity() const { return data_->capacity_; }

    // Writable character; the string is made private first.
    char& operator[](HXL_UINT32 idx)
    {
        HXL_ASSERT(idx < data_->length_);
        make_unique();
        return data_->buffer_[idx];
    }

    // strcmp with s (a null s counts as an empty text).
    int compare(const char* s) const;
    bool equals(const HXL_String& other) const;
    bool operator==(const HXL_String& other) const { return equals(other); }
    bool operator!=(const HXL_String& other) const { return !equals(other); }
    bool operator<(const HXL_String& other) const;

    // Removes characters below 33 (signed), including bytes 0x80-0xFF, from both ends.
    void trim();
    void to_lower();
    void to_upper();

    // Replaces the text with formatted output (see hxl_format.h). Arguments may point into
    // this string's own text.
    HXL_String& format(const char* format_string, ...);
    HXL_String& vformat(const char* format_string, va_list args);

    // Reads a whole file (at most 4096 bytes of one that reports size 0, as /proc files do);
    // the text ends at the first zero byte. False, with an empty string, when it cannot be read.
    bool load_file(const char* file_name);

    // String manager: per-size caches of guarded blocks, started and stopped by the object manager.
    static void start_string_manager();
    static void stop_string_manager();
    static void* allocate_block(HXL_UINT32 size);
    static void release_block(void* block, HXL_UINT32 size);
    static void flush_block_cache();
    static bool string_manager_active();

    // Observer of block traffic: (event, block, size) with the events below. Must not throw.
    enum Block_Event { be_cache_take = 0, be_cache_put = 1, be_heap_take = 2, be_heap_free = 3 };
    using Block_Hook = void (*)(int event, void* block, HXL_UINT32 size);
    static Block_Hook set_block_hook(Block_Hook hook);

    // Counters of the string manager since it started.
    struct Statistics {
        HXL_UINT32 total_allocations;
        HXL_UINT32 big_allocations;
        HXL_UINT32 cache_hits;
    };
    static Statistics statistics();

    // The text of a followed by n bytes at b (operator+).
    static HXL_String concatenated(const HXL_String& a, const char* b, HXL_UINT32 n);

private:
    void init(const char* buffer, HXL_UINT32 length, HXL_UINT32 capacity);
    // A new descriptor, counted once, holding the length bytes at buffer, of at least that capacity.
    static HXL_String_Descriptor* new_descriptor(const char* buffer, HXL_UINT32 length, HXL_UINT32 capacity);
    // Counts one more string on desc (the null descriptor is not counted).
    static void retain(HXL_String_Descriptor* desc)
    {
        if (desc != &null_string_descriptor_)
            hxl_atomic_increment(&desc->ref_count_);
    }
    // Drops one string's hold on desc; the last holder gives the blocks back. A count of 1 is the
    // caller's alone (no other string can raise it meanwhile), so that holder skips the decrement.
    static void release(HXL_String_Descriptor* desc)
    {
        if (desc == &null_string_descriptor_)
            return;
        if (hxl_atomic_load(&desc->ref_count_) != 1 && hxl_atomic_decrement(&desc->ref_count_) != 0)
            return;
        free_descriptor(desc);
    }
    static void free_descriptor(HXL_String_Descriptor* desc);
    HXL_String& append_character(char c);
    void replace(HXL_String_Descriptor* desc);
    char* move_to_new_buffer(HXL_UINT32 capacity);
    void share_null();
    static int grow_format_buffer(HXL_Format_Output* out);

    HXL_String_Descriptor* data_;

    static HXL_String_Descriptor null_string_descriptor_;
};

bool operator==(const HXL_String& a, const char* b);
bool operator==(const char* a, const HXL_String& b);
bool operator!=(const HXL_String& a, const char* b);
bool operator!=(const char* a, const HXL_String& b);

HXL_String operator+(const HXL_String& a, const char* b);
HXL_String operator+(const HXL_String& a, const HXL_String& b);
HXL_String operator+(const char* a, const HXL_String& b);

// strncpy that always terminates (the last of the n bytes is 0 when n > 0).
char* hxl_strncpy(char* dst, const char* src, std::size_t n);
// Copies min(len, max_size - 1) bytes and terminates them; max_size must not be 0.
char* hxl_copy_bounded(char* dst, const char* src, std::size_t len, std::size_t max_size);
// h = h * 5 + c over the characters taken as signed bytes.
HXL_UINT32 hxl_string_hash(const char* s);

// The string manager's inner workings, which the inline paths above use.
#include "hxl/hxl_string_blocks.h"
