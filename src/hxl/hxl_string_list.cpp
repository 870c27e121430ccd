// Ordered list of strings with case-insensitive name=value lookup and the NUL-separated multi-string form.
#include "hxl/hxl_string_list.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

// Keeps each string directly in a pointer slot of the base vector, so a string starts with
// placement new in push_back and ends with an explicit destructor call in clear or remove_at. The
// name=value calls keep no index: name_length splits an entry at its first '=' each time,
// find_name scans for the first match, and value_of and set_value build on that scan. The text,
// file and multi-string conversions walk or refill the same slots in order.
static_assert(sizeof(HXL_String) == sizeof(void*), "a string must fit one pointer slot");
static_assert(alignof(HXL_String) <= alignof(void*), "a string must fit one pointer slot");

namespace {

// Length of the name part of an entry: up to its first '=', the whole entry without one.
size_t name_length(const HXL_String& s, const char** eq)
{
    const char* text = s.c_str();
    *eq = std::strchr(text, '=');
    // The pointer tells what the length cannot: "x" and "x=" both give 1, but only the first
    // leaves eq null.
    return *eq ? size_t(*eq - text) : s.length();
}

}  // namespace

HXL_String_List::HXL_String_List()
    : HXL_Pointer_Vector(16)
{
}

HXL_String_List::HXL_String_List(const HXL_String_List& other)
    : HXL_Pointer_Vector(16)
{
    append_list(other);
}

HXL_String_List& HXL_String_List::operator=(const HXL_String_List& other)
{
    // Self-assignment has to stop here, since clear() would destroy the very entries that
    // append_list reads next.
    if (this != &other) {
        clear();
        append_list(other);
    }
    return *this;
}

HXL_String_List::~HXL_String_List() { clear(); }

HXL_String* HXL_String_List::slot(unsigned index) const
{
    return std::launder(reinterpret_cast<HXL_String*>(&data()[index]));
}

HXL_String& HXL_String_List::operator[](unsigned index)
{
    HXL_Pointer_Vector::operator[](index);  // index check
    return *slot(index);
}

const HXL_String& HXL_String_List::operator[](unsigned index) const
{
    HXL_Pointer_Vector::operator[](index);  // index check
    return *slot(index);
}

void HXL_String_List::push_back(const HXL_String& s)
{
    // Copying a string cannot fail, so the slot is taken first and then filled.
    unsigned index = HXL_Pointer_Vector::push_back(nullptr);
    ::new (static_cast<void*>(&data()[index])) HXL_String(s);
}

void HXL_String_List::push_back(const char* s) { push_back(HXL_String(s)); }

void HXL_String_List::append_list(const HXL_String_List& other)
{
    reserve(other.size());
    for (unsigned i = 0; i < other.size(); ++i)
        push_back(*other.slot(i));
}

void HXL_String_List::clear()
{
    for (unsigned i = 0; i < size(); ++i)
        slot(i)->~HXL_String();
    HXL_Pointer_Vector::clear();
}

void HXL_String_List::remove_at(unsigned index)
{
    HXL_String taken((*this)[index]);
    slot(index)->~HXL_String();
    // Shifts the later slots down as raw bytes, without copying strings; the stale last slot then
    // drops out through set_size with no destructor call. Removing index 1 of three moves one
    // slot.
    std::memmove(&data()[index], &data()[index + 1], sizeof(void*) * (size() - index - 1));
    set_size(size() - 1);
}

int HXL_String_List::index_of(const char* s) const
{
    for (unsigned i = 0; i < size(); ++i) {
        if (*slot(i) == s)
            return int(i);
    }
    return -1;
}

bool HXL_String_List::operator==(const HXL_String_List& other) const
{
    if (size() != other.size())
        return false;
    for (unsigned i = 0; i < size(); ++i) {
        if (*slot(i) != *other.slot(i))
            return false;
    }
    return true;
}

// Adds without looking for the name first, so duplicates can arise; find_name then reports the
// earliest one.
void HXL_String_List::add_pair(const char* name, const char* value)
{
    size_t name_len = std::strlen(name);
    size_t value_len = std::strlen(value);
    HXL_String entry(static_cast<HXL_UINT32>(name_len + value_len + 1));
    entry.append(name, unsigned(name_len));
    entry += '=';
    entry.append(value, unsigned(value_len));
    push_back(entry);
}

int HXL_String_List::find_name(const char* name) const
{
    size_t key_len = std::strlen(name);
    for (unsigned i = 0; i < size(); ++i) {
        const char* eq;
        size_t len = name_length(*slot(i), &eq);
        // The length test keeps "iden" from matching "ident=7", and requiring eq skips entries
        // without '='. An empty name finds "=x", since zero characters compare equal.
        if (eq && len == key_len && strncasecmp(slot(i)->c_str(), name, len) == 0)
            return int(i);
    }
    return -1;
}

void HXL_String_List::set_value(const char* name, const char* value)
{
    int index = find_name(name);
    if (index < 0) {
        add_pair(name, value);
        return;
    }
    // The new entry is complete before the old one is replaced, so value may point into the text
    // being replaced.
    HXL_String entry(name);
    entry += '=';
    entry.append(value);
    *slot(unsigned(index)) = entry;
}

HXL_String HXL_String_List::name_at(unsigned index) const
{
    const char* eq;
    size_t len = name_length((*this)[index], &eq);
    return HXL_String(slot(index)->c_str(), unsigned(len), 0);
}

HXL_String HXL_String_List::value_at(unsigned index) const
{
    const char* eq;
    name_length((*this)[index], &eq);
    return HXL_String(eq ? eq + 1 : "");
}

HXL_String HXL_String_List::value_of(const char* key) const
{
    int index = find_name(key);
    return index < 0 ? HXL_String() : value_at(unsigned(index));
}

int HXL_String_List::compare_names(const void* a, const void* b)
{
    const HXL_String& sa = *std::launder(reinterpret_cast<const HXL_String*>(a));
    const HXL_String& sb = *std::launder(reinterpret_cast<const HXL_String*>(b));
    const char* eq;
    size_t la = name_length(sa, &eq);
    size_t lb = name_length(sb, &eq);
    // Compares bytes, so case matters here, unlike in find_name. When the shared part is equal the
    // shorter name goes first; values do not count.
    int c = std::memcmp(sa.c_str(), sb.c_str(), la < lb ? la : lb);
    if (c != 0)
        return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

void HXL_String_List::sort()
{
    if (size() < 2)
        return;
    std::qsort(data(), size(), sizeof(void*), compare_names);
}

HXL_String HXL_String_List::to_text() const
{
    size_t total = 0;
    for (unsigned i = 0; i < size(); ++i)
        total += slot(i)->length() + 2;
    HXL_String text(static_cast<HXL_UINT32>(total));
    for (unsigned i = 0; i < size(); ++i) {
        text += *slot(i);
        text.append("\r\n", 2);
    }
    return text;
}

bool HXL_String_List::load_file(const char* file_name)
{
    HXL_String text;
    if (!text.load_file(file_name))
        return false;
    // Emptied only after the file was read, so a failed load keeps the old entries.
    clear();
    const char* p = text.c_str();
    // Stops at the first NUL in the text. Each pass takes "\r\n" as one break but "\n\r" as two,
    // with an empty entry between; a final break adds no entry.
    while (*p) {
        size_t len = std::strcspn(p, "\r\n");
        push_back(HXL_String(p, unsigned(len), 0));
        p += len;
        if (*p == '\r')
            ++p;
        if (*p == '\n')
            ++p;
    }
    return true;
}

void HXL_String_List::assign_multi_string(const char* buffer, size_t size)
{
    clear();
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i] != '\0')
            continue;
        // Two NULs in a row, or one at the very start, end the list. Bytes after the last NUL are
        // not added.
        if (i == start)
            return;
        push_back(HXL_String(buffer + start, unsigned(i - start), 0));
        start = i + 1;
    }
}

size_t HXL_String_List::multi_string_size() const
{
    size_t total = 1;
    for (unsigned i = 0; i < size(); ++i) {
        if (!slot(i)->empty())
            total += slot(i)->length() + 1;
    }
    return total;
}

char* HXL_String_List::to_multi_string(char* buffer, size_t size) const
{
    HXL_ASSERT(size);
    // Holds back one byte for the closing NUL; a size of zero would wrap around here.
    size_t room = size - 1;
    char* p = buffer;
    for (unsigned i = 0; i < this->size() && room > 0; ++i) {
        size_t n = slot(i)->length() + 1;
        if (n > room)
            n = room;
        std::memcpy(p, slot(i)->c_str(), n);
        // Matters for a cut entry: size 4 leaves room for 3 bytes, so "abc" is stored as "ab" and
        // its NUL.
        p[n - 1] = '\0';
        p += n;
        room -= n;
    }
    *p = '\0';
    return p;
}
