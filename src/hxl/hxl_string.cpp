// Reference-counted copy-on-write string and the C-string helpers beside it.
#include "hxl/hxl_string.h"

#include <cstdio>
#include <cstring>

#include "hxl/hxl_format.h"
#include "hxl/hxl_string_blocks.h"
#include "hxl/hxl_sync_objects.h"

namespace {

// Four zero bytes that back every empty string, so c_str() on one gives a readable, terminated
// text without taking a block.
char null_text[4];

// Rounded up to a multiple of 4 because the free lists are indexed by size / 4. It has the same
// value as pair_descriptor, which lets give_pair and take_pair treat a string's blocks as a pair.
constexpr HXL_UINT32 descriptor_block = (sizeof(HXL_String_Descriptor) + 3) & ~3u;

// Output window of formatting into a string: the engine's window plus the descriptor it fills.
struct String_Output : HXL_Format_Output {
    // Points at the descriptor on vformat's stack; grow_format_buffer updates its buffer and
    // capacity through this.
    HXL_String_Descriptor* data;
};

// Copies n bytes into a new buffer: most texts are short (keys, names, numbers) and are moved without
// a library call.
inline void copy_text(char* to, const char* from, HXL_UINT32 n)
{
    // With n = 0 the short copy touches neither pointer, so a null source is fine for an empty
    // text.
    if (n <= 64)
        hxl_string_blocks::copy_short_text(to, from, n);
    else
        std::memcpy(to, from, n);
}

// A new descriptor of its own blocks holding the length bytes at buffer, of at least that capacity.
[[gnu::noinline]] HXL_String_Descriptor* build_descriptor(const char* buffer, HXL_UINT32 length, HXL_UINT32 capacity)
{
    if (capacity < length)
        capacity = length;
    // Past this limit the size handed on would wrap: 0xfffffffc | 3 is 0xffffffff, and adding the
    // terminator gives 0.
    HXL_ASSERT(capacity < 0xfffffffcu);
    // Keeps capacity_ of the form 4n - 1, so buffer plus terminator is a multiple of 4: a request
    // for 9 becomes 11 and takes a 12-byte block.
    capacity |= 3;
    const hxl_string_blocks::Block_Pair blocks = hxl_string_blocks::take_pair(descriptor_block, capacity + 1);
    auto* d = static_cast<HXL_String_Descriptor*>(blocks.descriptor);
    d->buffer_ = static_cast<char*>(blocks.buffer);
    d->ref_count_ = 1;
    d->length_ = length;
    d->capacity_ = capacity;
    copy_text(d->buffer_, buffer, length);
    d->buffer_[length] = 0;
    return d;
}

// The blocks of a descriptor and its buffer given back the general way.
[[gnu::noinline]] void give_blocks(HXL_String_Descriptor* desc)
{
    // The buffer's size is not stored as such but derived from capacity_. It must equal the size
    // the block was taken with, since check_guard compares it with the block's size word.
    hxl_string_blocks::give_pair(desc->buffer_, desc->capacity_ + 1, desc, descriptor_block);
}

}  // namespace

// The count of 2 is never changed, so each "is the count 1" test sees this descriptor as shared
// and detaches before writing. The capacity of 0 likewise keeps operator+= from writing in place.
// constinit sets it up before any dynamic initialisation, so strings built by other static
// constructors can already point here.
constinit HXL_String_Descriptor HXL_String::null_string_descriptor_ = {null_text, 2, 0, 1};

HXL_String::HXL_String(const char* buffer, HXL_UINT32 length, HXL_UINT32 capacity) { init(buffer, length, capacity); }

// Because of the | 3, even a capacity of 0 gets a private 4-byte buffer here, whereas init would
// share the null descriptor.
HXL_String::HXL_String(HXL_UINT32 capacity)
    : data_(new_descriptor(nullptr, 0, capacity | 3))
{
}

void HXL_String::init(const char* buffer, HXL_UINT32 length, HXL_UINT32 capacity)
{
    if (capacity < length)
        capacity = length;
    // Only an empty text with no capacity asked for shares the null descriptor; an empty text with
    // a capacity gets blocks of its own.
    if (length == 0 && capacity == 0) {
        data_ = &null_string_descriptor_;
        return;
    }
    data_ = new_descriptor(buffer, length, capacity);
}

// A short text takes a descriptor kept with a buffer of its size from the thread's own list;
// everything else goes the general way.
HXL_String_Descriptor* HXL_String::new_descriptor(const char* buffer, HXL_UINT32 length, HXL_UINT32 capacity)
{
    // A kept pair has exactly length | 3 capacity, so it serves only callers that want no spare
    // room. Length 63 still fits the 64-byte buffers; length 64 would need 68 bytes and is built
    // the general way.
    if (capacity <= length && length < hxl_string_blocks::pair_buffer_max) {
        if (HXL_String_Descriptor* d = hxl_string_blocks::take_short(buffer, length))
            return d;
    }
    return build_descriptor(buffer, length, capacity);
}

// A short buffer stays with its descriptor on the thread's own list while that has room.
void HXL_String::free_descriptor(HXL_String_Descriptor* desc)
{
    using namespace hxl_string_blocks;
    const HXL_UINT32 buffer_size = desc->capacity_ + 1;
    if (buffer_size <= pair_buffer_max) {
        if (Thread_Cache* cache = in_line_cache()) {
            // take_short looks in class length / 4 + 1, which is this same class: length 5 has
            // capacity 7 and an 8-byte buffer, class 2 both ways.
            Free_List& pairs = cache->pairs[buffer_size / 4];
            if (pairs.count < pair_limit) {
                check_guard(desc->buffer_, buffer_size);
                check_guard(desc, descriptor_block);
                // The free-list link lies in front of the user bytes, so buffer_ survives in the
                // descriptor and take_short finds the buffer there. No separate store of the
                // pointer is needed.
                push(pairs, reinterpret_cast<Free_Block*>(desc));
                return;
            }
        }
    }
    give_blocks(desc);
}

// Points this string at desc (already counted for it) and drops the old descriptor.
void HXL_String::replace(HXL_String_Descriptor* desc)
{
    // The release may free the old blocks, so callers must have finished reading the old text
    // before they call this.
    HXL_String_Descriptor* old = data_;
    data_ = desc;
    release(old);
}

void HXL_String::share_null()
{
    if (data_ == &null_string_descriptor_)
        return;
    replace(&null_string_descriptor_);
}

HXL_String& HXL_String::assign(const HXL_String& other)
{
    // Strings that already share a descriptor are left alone, which also spares the count a
    // pointless rise and fall.
    if (this != &other && data_ != other.data_) {
        retain(other.data_);
        replace(other.data_);
    }
    return *this;
}

HXL_String& HXL_String::assign(const char* buffer, HXL_UINT32 n)
{
    // An empty result gives up this string's buffer, unlike clear(), which keeps the room.
    if (n == 0) {
        share_null();
    } else if (hxl_atomic_load(&data_->ref_count_) == 1 && data_->capacity_ >= n) {
        // The source may be part of this very text, for example its own tail, so the move must
        // allow overlap.
        std::memmove(data_->buffer_, buffer, n);
        data_->buffer_[n] = 0;
        data_->length_ = n;
    } else {
        // new_descriptor copies the bytes before replace drops the old text, so a source inside
        // that text is still readable.
        replace(new_descriptor(buffer, n, n));
    }
    return *this;
}

HXL_String& HXL_String::assign(const char* s) { return assign(s, s ? static_cast<HXL_UINT32>(std::strlen(s)) : 0); }

// A private text moves to a new buffer of the given capacity (of the form 4n - 1) and keeps its
// descriptor; the old buffer is returned, for the caller to give back once it has read from it.
char* HXL_String::move_to_new_buffer(HXL_UINT32 capacity)
{
    HXL_String_Descriptor* d = data_;
    // Taken before the descriptor is touched: if this throws, the string is unchanged.
    auto* buffer = static_cast<char*>(hxl_string_blocks::take(capacity + 1));
    // Copies the terminator as well, so the text is valid at once in the new buffer.
    std::memcpy(buffer, d->buffer_, d->length_ + 1);
    char* old = d->buffer_;
    d->buffer_ = buffer;
    d->capacity_ = capacity;
    return old;
}

void HXL_String::reserve(HXL_UINT32 n)
{
    // Rounds to the 4n - 1 form: a request for 10 gives capacity 11.
    n |= 3;
    // Saved now because move_to_new_buffer overwrites capacity_, while the old buffer must go back
    // under its old size.
    const HXL_UINT32 capacity = data_->capacity_;
    // A shared text is detached even when it has room enough, and the copy never gets less
    // capacity than before. make_unique relies on this by asking for the present capacity. The
    // null descriptor counts as shared, so the result is always a private buffer.
    if (hxl_atomic_load(&data_->ref_count_) != 1)
        replace(new_descriptor(data_->buffer_, data_->length_, n > capacity ? n : capacity));
    else if (capacity < n)
        hxl_string_blocks::give(move_to_new_buffer(n), capacity + 1);
}

HXL_String& HXL_String::append(const char* buffer, HXL_UINT32 n)
{
    if (n == 0)
        return *this;
    const HXL_UINT32 length = data_->length_;
    // Keeps length + n, the rounding and the terminator below from wrapping round 32 bits.
    HXL_ASSERT(n <= 0xfffffff0u - length);
    const HXL_UINT32 capacity = data_->capacity_;
    // A new block is filled before the old one goes back, so bytes from the own text stay readable.
    if (hxl_atomic_load(&data_->ref_count_) != 1) {
        // The new descriptor still records the old length; the lines after the branches set the
        // new one through data_.
        HXL_String_Descriptor* d = new_descriptor(data_->buffer_, length, length + n);
        std::memcpy(d->buffer_ + length, buffer, n);
        replace(d);
    } else if (capacity < length + n) {
        // Growth is to the next 4n - 1 and not a doubling: a full text of 3 plus one character
        // moves to capacity 7. Code that appends many small pieces should reserve first.
        char* old = move_to_new_buffer((length + n) | 3);
        std::memcpy(data_->buffer_ + length, buffer, n);
        hxl_string_blocks::give(old, capacity + 1);
    } else {
        std::memmove(data_->buffer_ + length, buffer, n);
    }
    data_->length_ = length + n;
    data_->buffer_[length + n] = 0;
    return *this;
}

// One character behind a text that is shared, on the null descriptor or full.
HXL_String& HXL_String::append_character(char c)
{
    HXL_String_Descriptor* d = data_;
    // append handles the detaching and the in-place write; below this point the text is private
    // and exactly full.
    if (hxl_atomic_load(&d->ref_count_) != 1 || d->length_ < d->capacity_)
        return append(&c, 1);
    const HXL_UINT32 length = d->length_;
    HXL_ASSERT(length < 0xfffffff0u);
    const HXL_UINT32 capacity = d->capacity_;
    // The descriptor itself stays, so d remains valid after the move and already points to the new
    // buffer.
    hxl_string_blocks::give(move_to_new_buffer((length + 1) | 3), capacity + 1);
    d->buffer_[length] = c;
    d->buffer_[length + 1] = 0;
    d->length_ = length + 1;
    return *this;
}

HXL_String& HXL_String::append(const char* s)
{
    if (s && *s)
        append(s, static_cast<HXL_UINT32>(std::strlen(s)));
    return *this;
}

HXL_String& HXL_String::append(const HXL_String& other)
{
    // Appending a string to itself works: pointer and length are read before the call, and append
    // keeps the old bytes until they are copied.
    if (!other.empty())
        append(other.data_->buffer_, other.data_->length_);
    return *this;
}

void HXL_String::clear()
{
    if (data_ == &null_string_descriptor_)
        return;
    // Other holders keep their text; this string gets an empty buffer of the same capacity. The
    // null descriptor was dealt with above, so the two writes below never reach it.
    if (hxl_atomic_load(&data_->ref_count_) != 1)
        replace(new_descriptor(nullptr, 0, data_->capacity_ | 3));
    data_->length_ = 0;
    data_->buffer_[0] = 0;
}

void HXL_String::reset() { share_null(); }

int HXL_String::compare(const char* s) const { return std::strcmp(data_->buffer_, s ? s : ""); }

bool HXL_String::equals(const HXL_String& other) const
{
    // Comparing lengths first settles most unequal pairs without reading the text.
    return data_->length_ == other.data_->length_ && std::strcmp(data_->buffer_, other.data_->buffer_) == 0;
}

bool HXL_String::operator<(const HXL_String& other) const
{
    return std::strcmp(data_->buffer_, other.data_->buffer_) < 0;
}

void HXL_String::trim()
{
    if (empty())
        return;
    auto trimmed = [](char c) { return static_cast<signed char>(c) < 33; };
    const char* text = data_->buffer_;
    const char* start = text;
    // Stops at the terminator, so a text of nothing but blanks leaves start there.
    while (*start && trimmed(*start))
        ++start;
    const char* end = text + data_->length_ - 1;
    while (end >= start && trimmed(*end))
        --end;
    // For "  ab " start is 2 and end is 3, giving 2. For three blanks start is 3 and end falls
    // back to 2, giving 0.
    const HXL_UINT32 length = static_cast<HXL_UINT32>(end - start + 1);
    if (length == data_->length_)
        return;
    if (hxl_atomic_load(&data_->ref_count_) != 1) {
        // Copied out while this string still holds the shared text; when fresh is destroyed, this
        // string is left as the sole holder.
        HXL_String fresh(start, length, 0);
        assign(fresh);
        return;
    }
    if (start != text)
        std::memmove(data_->buffer_, start, length);
    data_->length_ = length;
    data_->buffer_[length] = 0;
}

void HXL_String::to_lower()
{
    // Detaches first so that strings sharing the text keep their case. Only ASCII letters change,
    // whatever the locale.
    make_unique();
    char* p = data_->buffer_;
    for (HXL_UINT32 i = 0; i < data_->length_; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

void HXL_String::to_upper()
{
    make_unique();
    char* p = data_->buffer_;
    for (HXL_UINT32 i = 0; i < data_->length_; ++i)
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = static_cast<char>(p[i] - 'a' + 'A');
}

int HXL_String::grow_format_buffer(HXL_Format_Output* out)
{
    auto* o = static_cast<String_Output*>(out);
    HXL_String_Descriptor* data = o->data;
    // A plain read is enough, as the descriptor lives on vformat's stack and no other string can
    // see it.
    HXL_ASSERT(data->ref_count_ == 1);
    const HXL_UINT32 old_capacity = data->capacity_;
    HXL_ASSERT(old_capacity < 0x40000000u);
    // Doubles while keeping the 4n - 1 form: 63 becomes 127, then 255. The limit above keeps the
    // doubling within 32 bits.
    const HXL_UINT32 capacity = (old_capacity * 2) | 3;
    // If this throws, data still owns the old buffer, and vformat's handler gives that one back.
    auto* buffer = static_cast<char*>(hxl_string_blocks::take(capacity + 1));
    // Copies the whole window, terminator slot excluded, and writing resumes at old_capacity. The
    // window must therefore be full when this is called.
    std::memcpy(buffer, data->buffer_, old_capacity);
    hxl_string_blocks::give(data->buffer_, old_capacity + 1);
    data->buffer_ = buffer;
    data->capacity_ = capacity;
    o->cur = buffer + old_capacity;
    o->end = buffer + capacity;
    return 0;
}

HXL_String& HXL_String::vformat(const char* format_string, va_list args)
{
    HXL_ASSERT(format_string);
    // The text is built in a new buffer and the old one given back afterwards, so that arguments
    // may point into this string's own text.
    const HXL_UINT32 capacity = data_ == &null_string_descriptor_ ? 63 : data_->capacity_ | 3;
    // A descriptor on the stack stands in during formatting; a real one is taken afterwards, and
    // only if this string has no private one to reuse.
    HXL_String_Descriptor built = {static_cast<char*>(hxl_string_blocks::take(capacity + 1)), 1, 0, capacity};
    String_Output out;
    out.cur = built.buffer_;
    // The end leaves out the buffer's last byte, which is kept for the terminator.
    out.end = built.buffer_ + built.capacity_;
    out.data = &built;
    int f_length;
    try {
        f_length = hxl_vformat(grow_format_buffer, &out, format_string, args);
    } catch (...) {
        hxl_string_blocks::give(built.buffer_, built.capacity_ + 1);
        throw;
    }
    HXL_ASSERT(f_length >= 0);
    HXL_ASSERT((size_t)f_length <= built.capacity_);
    built.length_ = static_cast<HXL_UINT32>(f_length);
    built.buffer_[f_length] = 0;
    // A private descriptor is kept and only its buffer is swapped. Nothing here can throw any
    // more, so the string is never left half changed.
    if (hxl_atomic_load(&data_->ref_count_) == 1) {
        hxl_string_blocks::give(data_->buffer_, data_->capacity_ + 1);
        data_->buffer_ = built.buffer_;
        data_->length_ = built.length_;
        data_->capacity_ = built.capacity_;
        return *this;
    }
    HXL_String_Descriptor* d;
    try {
        // Shared and null texts need a new descriptor. Until it exists the finished buffer belongs
        // to nobody else, hence the handler that gives it back.
        d = static_cast<HXL_String_Descriptor*>(hxl_string_blocks::take(descriptor_block));
    } catch (...) {
        hxl_string_blocks::give(built.buffer_, built.capacity_ + 1);
        throw;
    }
    *d = built;
    replace(d);
    return *this;
}

HXL_String& HXL_String::format(const char* format_string, ...)
{
    HXL_ASSERT(format_string);
    va_list args;
    va_start(args, format_string);
    // The handler makes sure va_end runs on the way out when formatting throws.
    try {
        vformat(format_string, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return *this;
}

bool HXL_String::load_file(const char* file_name)
{
    HXL_ASSERT(file_name);
    clear();
    // The e asks glibc to open the file close-on-exec, so child programs do not inherit it.
    FILE* file = std::fopen(file_name, "rbe");
    if (!file)
        return false;
    bool result = false;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    std::rewind(file);
    // A failed seek or tell leaves size at -1, which matches neither branch and ends in false.
    if (size > 0 && static_cast<unsigned long>(size) < 0xfffffff0ul) {
        const auto n = static_cast<HXL_UINT32>(size);
        reserve(n);
        if (std::fread(data_->buffer_, 1, n, file) == n) {
            data_->buffer_[n] = 0;
            // The length is cut at the first zero byte, but the capacity still covers the whole
            // file.
            data_->length_ = static_cast<HXL_UINT32>(std::strlen(data_->buffer_));
            result = true;
        } else {
            data_->buffer_[0] = 0;
        }
    } else if (size == 0) {
        char buffer[4096];
        const auto n = static_cast<HXL_UINT32>(std::fread(buffer, 1, sizeof buffer, file));
        // Even for n = 0 this detaches from the null descriptor, so the terminator below is
        // written to a private buffer.
        reserve(n);
        std::memcpy(data_->buffer_, buffer, n);
        data_->buffer_[n] = 0;
        data_->length_ = static_cast<HXL_UINT32>(std::strlen(data_->buffer_));
        result = true;
    }
    std::fclose(file);
    return result;
}

// A null b equals an empty text, because compare takes it as one.
bool operator==(const HXL_String& a, const char* b) { return a.compare(b) == 0; }

bool operator==(const char* a, const HXL_String& b) { return b.compare(a) == 0; }

bool operator!=(const HXL_String& a, const char* b) { return a.compare(b) != 0; }

bool operator!=(const char* a, const HXL_String& b) { return b.compare(a) != 0; }

// a followed by the n bytes at b: the text and capacity of a shared copy of a after append (an
// empty b leaves the copy sharing a's text), built without counting a's descriptor up and down.
HXL_String HXL_String::concatenated(const HXL_String& a, const char* b, HXL_UINT32 n)
{
    if (n == 0)
        return a;
    const HXL_UINT32 length = a.data_->length_;
    HXL_ASSERT(n <= 0xfffffff0u - length);
    const HXL_UINT32 capacity = (length + n) | 3;
    // The capacity exceeds the length here, so r always gets fresh blocks of its own and can be
    // written without a check for sharing. With "ab" of capacity 3 and "cde" it is 5 | 3 = 7.
    HXL_String r(a.data_->buffer_, length, capacity > a.data_->capacity_ ? capacity : a.data_->capacity_);
    std::memcpy(r.data_->buffer_ + length, b, n);
    r.data_->length_ = length + n;
    r.data_->buffer_[length + n] = 0;
    return r;
}

HXL_String operator+(const HXL_String& a, const char* b)
{
    return HXL_String::concatenated(a, b, b ? static_cast<HXL_UINT32>(std::strlen(b)) : 0);
}

HXL_String operator+(const HXL_String& a, const HXL_String& b)
{
    return HXL_String::concatenated(a, b.c_str(), b.length());
}

HXL_String operator+(const char* a, const HXL_String& b)
{
    // Sized for both parts at once, so the append fits without a second buffer.
    HXL_String r(a, static_cast<HXL_UINT32>((a ? std::strlen(a) : 0) + b.length()));
    r.append(b);
    return r;
}

char* hxl_strncpy(char* dst, const char* src, std::size_t n)
{
    // Zero-fills the rest of dst when src is shorter. With n = 4, "abcdef" ends as "abc".
    std::strncpy(dst, src, n);
    if (n > 0)
        dst[n - 1] = 0;
    return dst;
}

char* hxl_copy_bounded(char* dst, const char* src, std::size_t len, std::size_t max_size)
{
    HXL_ASSERT(max_size);
    // With len 10 and max_size 8, 7 bytes are copied and the eighth is the terminator. A max_size
    // of 0 would wrap to a huge limit.
    const std::size_t n = len < max_size - 1 ? len : max_size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return dst;
}

HXL_UINT32 hxl_string_hash(const char* s)
{
    HXL_UINT32 h = 0;
    // "ab" gives 97 * 5 + 98 = 583, and sums wrap modulo 2^32. The signed cast makes byte 0xFF
    // count as -1 on platforms with unsigned char too, so hashes agree everywhere.
    for (; *s; ++s)
        h = h * 5 + static_cast<HXL_UINT32>(static_cast<HXL_INT32>(static_cast<signed char>(*s)));
    return h;
}
