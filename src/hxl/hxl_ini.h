// Reader of ini text: section names and key lines into a buffer, and whole files into named sections.
#pragma once

#include <cstddef>
#include <cstdio>

#include "hxl/hxl_pointer_vector.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_string_list.h"

// Character input of the reader: the next character, or -1 at the end.
class ini_parser_stream {
public:
    virtual int get() = 0;
    virtual void unget(int ch) = 0;

protected:
    ~ini_parser_stream() = default;
};

// Reads an open FILE from its current position.
class FILE_stream final : public ini_parser_stream {
public:
    explicit FILE_stream(FILE* f)
        : f_(f)
    {
    }
    int get() override;
    void unget(int ch) override;

private:
    FILE* f_;
};

// Text in memory, owned by the caller; reading advances cur_.
struct ini_buffer {
    const char* cur_;
    const char* end_;
};

// Reads an ini_buffer; the byte 0xFF reads as the end of the text.
class buffer_stream final : public ini_parser_stream {
public:
    explicit buffer_stream(ini_buffer* buf);
    int get() override;
    void unget(int ch) override;

private:
    ini_buffer* buf_;
};

// Each function stores NUL-terminated entries followed by one more NUL and returns the count of bytes before
// that final NUL. None of them rewinds its input.
size_t ini_get_section_names(ini_parser_stream& in, char* out, size_t size);
size_t ini_read_section(ini_parser_stream& in, const char* name, char* out, size_t size);
size_t ini_read_unnamed_section(ini_parser_stream& in, char* out, size_t size);

size_t ini_get_section_names(FILE* f, char* out, size_t size);
size_t ini_read_section(FILE* f, const char* name, char* out, size_t size);
size_t ini_read_unnamed_section(FILE* f, char* out, size_t size);
size_t ini_get_section_names(ini_buffer* buf, char* out, size_t size);
size_t ini_read_section(ini_buffer* buf, const char* name, char* out, size_t size);
size_t ini_read_unnamed_section(ini_buffer* buf, char* out, size_t size);

// One named section: its key lines stored as key=value.
struct HXL_Ini_Section {
    HXL_String name;
    HXL_String_List values;
};

// A whole ini file or text read into sections in file order; a repeated section keeps its first body.
class HXL_Ini {
public:
    explicit HXL_Ini(const char* file_name);
    HXL_Ini(const char* text, size_t length);
    HXL_Ini(const HXL_Ini&) = delete;
    HXL_Ini& operator=(const HXL_Ini&) = delete;

    HXL_Ini_Section* find_section(const char* name) const;
    unsigned section_count() const { return sections_.size(); }
    HXL_Ini_Section* section_at(unsigned index) const { return sections_[index]; }
    void get_section_names(HXL_String_List& names) const;

private:
    void add_section(const HXL_String& name, const char* lines, size_t length);
    template <class Source> void read(Source& source, size_t buffer_size, bool unnamed);

    HXL_Typed_Pointer_Vector<HXL_Ini_Section> sections_;
};
