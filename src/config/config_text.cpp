// Configuration text lines: the bounded writer, value neutralising and the reader's state.
#include "config/config_text.h"

#include <cstdio>
#include <cstring>

#include "config/kx_config_manager.h"

KX::String config_text_safe(const KX::String& value)
{
    const char* s = value.c_str();
    const unsigned n = value.length();
    unsigned i = 0;
    while (i < n && s[i] != '\r' && s[i] != '\n' && s[i] != '\0')
        ++i;
    if (i == n)
        return value;
    KX::String safe(value);
    for (; i < n; ++i) {
        if (s[i] == '\r' || s[i] == '\n' || s[i] == '\0')
            safe[i] = ' ';
    }
    return safe;
}

const char* indexed_key::operator()(const char* format, int index)
{
    snprintf(key_, sizeof key_, format, index);
    return key_;
}

cfg_writer::cfg_writer(char* buffer, uint32_t capacity)
    : buffer_(buffer)
    , used_(0)
    , capacity_(capacity)
    , overflow_(capacity == 0)
{
    if (capacity)
        memset(buffer_, 0, capacity);
}

void cfg_writer::append(const KX::String& text)
{
    if (overflow_)
        return;
    const uint32_t n = text.length();
    if (static_cast<uint64_t>(used_) + n >= capacity_) {
        overflow_ = true;
        return;
    }
    memcpy(buffer_ + used_, text.c_str(), n);
    // The text ends at its terminator only: a NUL inside a line would cut the stored store.
    for (uint32_t i = used_; i < used_ + n; ++i) {
        if (buffer_[i] == '\0')
            buffer_[i] = ' ';
    }
    used_ += n;
    buffer_[used_] = '\0';
}

void cfg_writer::section(const char* name)
{
    line_.format("\n[%s]\n", config_text_safe(KX::String(name)).c_str());
    append(line_);
}

void cfg_writer::put(const char* key, const KX::String& value)
{
    line_.format("%s=%s\n", key, config_text_safe(value).c_str());
    append(line_);
}

void cfg_writer::put(const char* key, int32_t value)
{
    line_.format("%s=%d\n", key, value);
    append(line_);
}

void cfg_writer::put(const char* key, uint16_t value)
{
    line_.format("%s=%hu\n", key, value);
    append(line_);
}

void cfg_writer::put(const char* key, long value)
{
    line_.format("%s=%ld\n", key, value);
    append(line_);
}

void cfg_writer::put(const char* key, bool value)
{
    line_.format("%s=%s\n", key, value ? "Yes" : "No");
    append(line_);
}

int config_text_stream::get() { return text_.cur_ < text_.end_ ? static_cast<unsigned char>(*text_.cur_++) : -1; }

void config_text_stream::unget(int) { --text_.cur_; }

bool config_text_stream::next_line(const char*& begin, size_t& length)
{
    begin = text_.cur_;
    int c = get();
    if (c == -1)
        return false;
    while (c != -1 && c != '\n' && c != '\r')
        c = get();
    length = static_cast<size_t>(text_.cur_ - begin) - (c == -1 ? 0 : 1);
    if (c == '\r' && text_.cur_ < text_.end_ && *text_.cur_ == '\n')
        ++text_.cur_;
    return true;
}

static_assert(cfg_reader::SECTION_BUFFER_SIZE >= KXConfigManager::TEXT_BUFFER_SIZE + 2,
    "a section of a full store text must fit the section buffer");

cfg_reader::cfg_reader(const char* text, int32_t length)
    : valid_(true)
    , section_buffer_(new char[SECTION_BUFFER_SIZE])
    , section_length_(0)
    , text_(text)
    , text_length_(length < 0 ? 0 : length)
{
    cursor_.cur_ = text_;
    cursor_.end_ = text_ + text_length_;
}

cfg_reader::~cfg_reader() { delete[] section_buffer_; }

int32_t cfg_reader::select_section(const char* name)
{
    if (!valid_ || !text_) {
        lines_.clear();
        section_length_ = 0;
        return 0;
    }
    section_ = name;
    cursor_.cur_ = text_;
    cursor_.end_ = text_ + text_length_;
    config_text_stream in(cursor_);
    section_length_ = static_cast<int32_t>(ini_read_section(in, name, section_buffer_, SECTION_BUFFER_SIZE));
    KXConfigManager::instance()->Debg(section_length_ > 0 ? "got [%s]" : "n/a [%s]", name);
    lines_.assign_multi_string(section_buffer_, static_cast<size_t>(section_length_) + 1);
    return section_length_;
}
