// A small INI file kept as its text lines, so single keys change while every other line stays.
#pragma once

#include <vector>

#include "hxl/kx_string.h"

namespace KX {

// Lines of an INI text (trimmed, without line ends); written back with CR LF.
class IniText {
public:
    explicit IniText(const char* text = nullptr);

    // Replaces the lines by those of the file (an unreadable file reads as empty text).
    void load(const char* file_name);
    // Writes the text; 0, or -1 when the file cannot be opened for writing.
    int save(const char* file_name) const;
    void parse(const char* text);
    String to_text() const;

    // The value of key in section (both ignoring case); empty when absent.
    String get(const char* section, const char* key) const;
    // Replaces the key's line in place, or adds the key (and the section when missing).
    void set(const char* section, const char* key, const char* value);

private:
    // Index of the first header line of section, or -1.
    int find_section(const char* section) const;

    std::vector<String> lines_;
};

}  // namespace KX
