// Reader of ini text: section names, one section's key lines, and whole files read into sections.
#include "hxl/hxl_ini.h"

#include <cstring>
#include <strings.h>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_pointers.h"

int FILE_stream::get() { return std::fgetc(f_); }

void FILE_stream::unget(int ch) { std::ungetc(ch, f_); }

buffer_stream::buffer_stream(ini_buffer* buf)
    : buf_(buf)
{
    HXL_ASSERT(buf_);
    HXL_ASSERT(buf_->cur_ <= buf_->end_);
}

int buffer_stream::get()
{
    // A byte 0xFF reads as -1 and stays unread, so the text ends there for every later read too.
    if (buf_->cur_ >= buf_->end_ || static_cast<signed char>(*buf_->cur_) == -1)
        return -1;
    return static_cast<signed char>(*buf_->cur_++);
}

void buffer_stream::unget(int ch)
{
    --buf_->cur_;
    HXL_ASSERT(*buf_->cur_ == (char)ch);
}

namespace {

bool is_line_end(int c) { return c == '\r' || c == '\n'; }

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Output of the reader: entries that fit whole, each NUL-terminated; the last byte stays for the final NUL.
class Entry_Writer {
public:
    Entry_Writer(char* out, size_t size)
        : out_(out)
        , size_(size)
        , limit_(size ? size - 1 : 0)
        , pos_(0)
        , entry_start_(0)
    {
    }

    void begin() { entry_start_ = pos_; }
    void put(int c)
    {
        if (pos_ < limit_)
            out_[pos_] = char(c);
        ++pos_;
    }
    size_t mark() const { return pos_; }
    void rewind_to(size_t mark) { pos_ = mark; }
    // Ends the entry with its NUL; an entry that did not fit whole is dropped.
    void end()
    {
        put('\0');
        if (pos_ > limit_)
            pos_ = entry_start_;
    }
    void drop() { pos_ = entry_start_; }
    size_t length() const { return pos_ - entry_start_; }
    // Writes the final NUL and returns the count of bytes before it.
    size_t finish()
    {
        if (size_)
            out_[pos_] = '\0';
        return pos_;
    }

private:
    char* out_;
    size_t size_;
    size_t limit_;
    size_t pos_;
    size_t entry_start_;
};

// Skips a run of line ends; returns the first character of the next line (consumed), or -1.
int next_line_start(ini_parser_stream& in)
{
    int c;
    do {
        c = in.get();
    } while (is_line_end(c));
    return c;
}

// Consumes the rest of the current line, leaving its line end in the stream.
void skip_rest_of_line(ini_parser_stream& in)
{
    int c;
    while ((c = in.get()) != -1) {
        if (is_line_end(c)) {
            in.unget(c);
            return;
        }
    }
}

// Reads the rest of a key line whose first character is c and stores key=value when it is one.
void read_key_line(ini_parser_stream& in, int c, Entry_Writer& w)
{
    while (is_blank(c))
        c = in.get();
    w.begin();
    size_t key_start = w.mark();
    size_t key_end = key_start;
    while (c != '=') {
        if (c == -1 || is_line_end(c)) {
            w.drop();
            if (c != -1)
                in.unget(c);
            return;
        }
        w.put(c);
        if (!is_blank(c))
            key_end = w.mark();
        c = in.get();
    }
    if (key_end == key_start) {
        w.drop();
        skip_rest_of_line(in);
        return;
    }
    w.rewind_to(key_end);
    w.put('=');
    do {
        c = in.get();
    } while (is_blank(c));
    while (c != -1 && !is_line_end(c)) {
        w.put(c);
        c = in.get();
    }
    if (c != -1)
        in.unget(c);
    w.end();
}

// Stores the key lines from the current position up to the next line that starts with '['.
void read_body(ini_parser_stream& in, Entry_Writer& w)
{
    for (;;) {
        int c = next_line_start(in);
        if (c == -1)
            return;
        if (c == '[') {
            in.unget(c);
            return;
        }
        read_key_line(in, c, w);
    }
}

// Two header characters match when equal or exactly 0x20 apart (ASCII letters of either case).
bool chars_match(int a, int b) { return a == b || a - b == 0x20 || b - a == 0x20; }

// After the '[' of a header: true when the header's name is the sought name followed by ']'.
bool header_matches(ini_parser_stream& in, const char* name)
{
    for (const char* p = name; *p; ++p) {
        int c = in.get();
        if (c == -1 || is_line_end(c)) {
            if (c != -1)
                in.unget(c);
            return false;
        }
        if (!chars_match(c, static_cast<unsigned char>(*p)))
            return false;
    }
    int c = in.get();
    if (c == ']')
        return true;
    if (c != -1)
        in.unget(c);
    return false;
}

}  // namespace

size_t ini_get_section_names(ini_parser_stream& in, char* out, size_t size)
{
    Entry_Writer w(out, size);
    for (;;) {
        int c = next_line_start(in);
        if (c == -1)
            break;
        if (c == '[') {
            w.begin();
            while ((c = in.get()) != -1 && !is_line_end(c) && c != ']')
                w.put(c);
            if (c == ']' && w.length() > 0)
                w.end();
            else
                w.drop();
            if (c != ']') {
                if (c != -1)
                    in.unget(c);
                continue;
            }
        }
        skip_rest_of_line(in);
    }
    return w.finish();
}

size_t ini_read_section(ini_parser_stream& in, const char* name, char* out, size_t size)
{
    Entry_Writer w(out, size);
    for (;;) {
        int c = next_line_start(in);
        if (c == -1)
            return w.finish();
        if (c == '[' && header_matches(in, name))
            break;
        skip_rest_of_line(in);
    }
    skip_rest_of_line(in);
    read_body(in, w);
    return w.finish();
}

size_t ini_read_unnamed_section(ini_parser_stream& in, char* out, size_t size)
{
    Entry_Writer w(out, size);
    read_body(in, w);
    return w.finish();
}

size_t ini_get_section_names(FILE* f, char* out, size_t size)
{
    FILE_stream in(f);
    return ini_get_section_names(in, out, size);
}

size_t ini_read_section(FILE* f, const char* name, char* out, size_t size)
{
    FILE_stream in(f);
    return ini_read_section(in, name, out, size);
}

size_t ini_read_unnamed_section(FILE* f, char* out, size_t size)
{
    FILE_stream in(f);
    return ini_read_unnamed_section(in, out, size);
}

size_t ini_get_section_names(ini_buffer* buf, char* out, size_t size)
{
    buffer_stream in(buf);
    return ini_get_section_names(in, out, size);
}

size_t ini_read_section(ini_buffer* buf, const char* name, char* out, size_t size)
{
    buffer_stream in(buf);
    return ini_read_section(in, name, out, size);
}

size_t ini_read_unnamed_section(ini_buffer* buf, char* out, size_t size)
{
    buffer_stream in(buf);
    return ini_read_unnamed_section(in, out, size);
}

namespace {

// Largest work buffer for one file; room for the last entry's NUL and the final NUL is added to it.
const size_t max_ini_buffer = 1048576;

// Work buffer from the library's allocator, freed when it goes out of scope.
class Work_Buffer {
public:
    explicit Work_Buffer(size_t size)
        : size_(size)
        , p_(static_cast<char*>(HXL_Malloc_Allocator::allocate(size)))
    {
    }
    ~Work_Buffer() { HXL_Malloc_Allocator::deallocate(p_); }
    Work_Buffer(const Work_Buffer&) = delete;
    Work_Buffer& operator=(const Work_Buffer&) = delete;
    char* get() const { return p_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    char* p_;
};

// A FILE that the reader may rewind.
struct File_Source {
    FILE* f;
    ini_parser_stream& stream() { return in; }
    void rewind() { std::rewind(f); }
    FILE_stream in {f};
};

// Text in memory that the reader may rewind.
struct Text_Source {
    const char* text;
    size_t length;
    ini_buffer buf {text, text + length};
    buffer_stream in {&buf};
    ini_parser_stream& stream() { return in; }
    void rewind() { buf.cur_ = text; }
};

}  // namespace

template <class Source> void HXL_Ini::read(Source& source, size_t buffer_size, bool unnamed)
{
    Work_Buffer work(buffer_size);
    size_t n = ini_get_section_names(source.stream(), work.get(), work.size());
    if (n == 0) {
        if (!unnamed)
            return;
        source.rewind();
        n = ini_read_unnamed_section(source.stream(), work.get(), work.size());
        if (n == 0)
            return;
        add_section(HXL_String(), work.get(), n);
        return;
    }
    HXL_String_List names;
    names.assign_multi_string(work.get(), n + 1);
    source.rewind();
    for (unsigned i = 0; i < names.size(); ++i) {
        n = ini_read_section(source.stream(), names[i].c_str(), work.get(), work.size());
        if (find_section(names[i].c_str()))
            continue;
        add_section(names[i], work.get(), n);
    }
}

void HXL_Ini::add_section(const HXL_String& name, const char* lines, size_t length)
{
    HXL_Auto_Ptr<HXL_Ini_Section> section(new HXL_Ini_Section);
    section->name = name;
    section->values.assign_multi_string(lines, length + 1);
    sections_.push_back(section.get());
    section.release();
}

HXL_Ini::HXL_Ini(const char* file_name)
    : sections_(16, true)
{
    FILE* f = std::fopen(file_name, "re");
    if (!f)
        return;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        length = std::ftell(f);
    std::rewind(f);
    size_t size = length > 0 ? size_t(length) : 4096;
    if (size > max_ini_buffer)
        size = max_ini_buffer;
    try {
        File_Source source {f};
        read(source, size + 2, true);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

HXL_Ini::HXL_Ini(const char* text, size_t length)
    : sections_(16, true)
{
    Text_Source source {text, length};
    read(source, length + 2, false);
}

HXL_Ini_Section* HXL_Ini::find_section(const char* name) const
{
    for (unsigned i = 0; i < sections_.size(); ++i) {
        if (strcasecmp(sections_[i]->name.c_str(), name) == 0)
            return sections_[i];
    }
    return nullptr;
}

void HXL_Ini::get_section_names(HXL_String_List& names) const
{
    names.clear();
    for (unsigned i = 0; i < sections_.size(); ++i)
        names.push_back(sections_[i]->name);
}
