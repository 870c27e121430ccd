// Bounded writer of configuration text lines and the reader's state over a loaded text.
#pragma once

#include <cstdint>

#include "hxl/hxl_ini.h"
#include "hxl/hxl_string_list.h"
#include "hxl/kx_string.h"

// A value as it may appear in configuration text: line ends and NUL bytes become blanks, so a
// value can neither end its line nor start a key or a section of its own.
KX::String config_text_safe(const KX::String& value);

// Appends header and key lines to a fixed buffer, never past its capacity. A line that does not
// fit is dropped whole, and so is every later one; overflow() then reports the loss.
class cfg_writer {
public:
    cfg_writer(char* buffer, uint32_t capacity);
    cfg_writer(const cfg_writer&) = delete;
    cfg_writer& operator=(const cfg_writer&) = delete;

    void append(const KX::String& text);
    void section(const char* name);
    void put(const char* key, const KX::String& value);
    void put(const char* key, const char* value) { put(key, KX::String(value)); }
    void put(const char* key, int32_t value);
    void put(const char* key, uint16_t value);
    void put(const char* key, long value);
    void put(const char* key, bool value);

    uint32_t length() const { return used_; }
    bool overflow() const { return overflow_; }

private:
    char* buffer_;
    uint32_t used_;
    uint32_t capacity_;
    bool overflow_;
    HXL_String line_;
};

// State of one read of a store: the text, the lines of the section selected last and the
// section buffer. An invalidated reader finds no section, so every key takes its default.
class cfg_reader {
public:
    enum { SECTION_BUFFER_SIZE = 16384 };

    cfg_reader(const char* text, int32_t length);
    ~cfg_reader();
    cfg_reader(const cfg_reader&) = delete;
    cfg_reader& operator=(const cfg_reader&) = delete;

    void invalidate() { valid_ = false; }
    bool valid() const { return valid_; }

    // Reads section [name] into the section lines; returns its body length, 0 when absent.
    int32_t select_section(const char* name);
    const HXL_String_List& lines() const { return lines_; }
    int32_t section_length() const { return section_length_; }

private:
    bool valid_;
    HXL_String_List lines_;
    ini_buffer cursor_;
    char* section_buffer_;
    int32_t section_length_;
    const char* text_;
    int32_t text_length_;
};
