// Ordered list of strings with case-insensitive name=value lookup and the NUL-separated multi-string form.
#pragma once

#include <cstddef>

#include "hxl/hxl_pointer_vector.h"
#include "hxl/hxl_string.h"

// List that owns its strings; each slot of the underlying pointer vector holds one string object.
class HXL_String_List : private HXL_Pointer_Vector {
public:
    HXL_String_List();
    HXL_String_List(const HXL_String_List& other);
    HXL_String_List& operator=(const HXL_String_List& other);
    ~HXL_String_List();

    unsigned size() const { return HXL_Pointer_Vector::size(); }
    // A reference is usable only until the list changes, as adding may move the slots and removing
    // shifts them.
    HXL_String& operator[](unsigned index);
    const HXL_String& operator[](unsigned index) const;

    void push_back(const char* s);
    void push_back(const HXL_String& s);
    void append_list(const HXL_String_List& other);
    void clear();
    void remove_at(unsigned index);
    // Compares whole entries, not names, and returns -1 when none matches.
    int index_of(const char* s) const;
    bool operator==(const HXL_String_List& other) const;
    bool operator!=(const HXL_String_List& other) const { return !(*this == other); }

    void add_pair(const char* name, const char* value);
    void set_value(const char* name, const char* value);
    HXL_String name_at(unsigned index) const;
    HXL_String value_at(unsigned index) const;
    // Gives an empty string alike for a missing name, an entry without '=' and an empty value.
    HXL_String value_of(const char* key) const;
    void sort();

    HXL_String to_text() const;
    bool load_file(const char* file_name);
    void assign_multi_string(const char* buffer, size_t size);
    size_t multi_string_size() const;
    // Returns the position of the closing NUL, so the result minus buffer is the number of bytes
    // before it.
    char* to_multi_string(char* buffer, size_t size) const;

    static int compare_names(const void* a, const void* b);

private:
    // Does no range check; callers keep the index below size().
    HXL_String* slot(unsigned index) const;
    int find_name(const char* name) const;
};
