// INI text lines: parse, look up and change keys in place, write back with CR LF.
#include "runtime/ini_text.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace KX {

namespace {

bool is_header(const String& line) { return line.length() > 0 && line.c_str()[0] == '['; }

// The trimmed key of a key line, or false when the line has no "=".
bool key_of(const String& line, String& key)
{
    const char* eq = std::strchr(line.c_str(), '=');
    if (eq == nullptr)
        return false;
    key = String::trim(HXL_String(line.c_str(), static_cast<unsigned>(eq - line.c_str()), 0));
    return true;
}

}  // namespace

IniText::IniText(const char* text)
{
    if (text != nullptr)
        parse(text);
}

void IniText::load(const char* file_name)
{
    HXL_String text;
    if (file_name == nullptr || !text.load_file(file_name))
        text = HXL_String();
    parse(text.c_str());
}

int IniText::save(const char* file_name) const
{
    if (file_name == nullptr)
        return -1;
    FILE* f = std::fopen(file_name, "we");
    if (f == nullptr)
        return -1;
    const String text = to_text();
    const size_t written = std::fwrite(text.c_str(), 1, text.length(), f);
    const bool ok = std::fclose(f) == 0 && written == text.length();
    return ok ? 0 : -1;
}

void IniText::parse(const char* text)
{
    std::vector<String> pieces;
    String::split(text, pieces, "\n");
    // The line end of the last line starts no line of its own, so a saved text reloads unchanged.
    if (pieces.size() > 1 && pieces.back().empty())
        pieces.pop_back();
    for (String& line : pieces)
        line = String::trim(line.c_str(), " \r\t");
    lines_.swap(pieces);
}

String IniText::to_text() const
{
    String text;
    for (const String& line : lines_) {
        text += line.c_str();
        text += "\r\n";
    }
    return text;
}

int IniText::find_section(const char* section) const
{
    const String header = String::format("[%s]", section ? section : "");
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (strcasecmp(lines_[i].c_str(), header.c_str()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

String IniText::get(const char* section, const char* key) const
{
    const int header = find_section(section);
    if (header < 0 || key == nullptr)
        return String();
    String line_key;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size(); ++i) {
        const String& line = lines_[i];
        if (is_header(line))
            break;
        if (key_of(line, line_key) && strcasecmp(line_key.c_str(), key) == 0) {
            return String::trim(std::strchr(line.c_str(), '=') + 1);
        }
    }
    return String();
}

void IniText::set(const char* section, const char* key, const char* value)
{
    if (section == nullptr || key == nullptr)
        return;
    if (value == nullptr)
        value = "";
    const String entry = String::format("%s = %s", key, value);
    const int header = find_section(section);
    if (header < 0) {
        lines_.push_back(String::format("[%s]", section));
        lines_.push_back(entry);
        return;
    }
    // Walk the section; remember its last non-empty line for an insertion.
    const size_t head = static_cast<size_t>(header);
    size_t last_non_empty = head;
    String line_key;
    for (size_t i = head + 1; i < lines_.size() && !is_header(lines_[i]); ++i) {
        if (lines_[i].empty())
            continue;
        if (key_of(lines_[i], line_key) && strcasecmp(line_key.c_str(), key) == 0) {
            lines_[i] = entry;
            return;
        }
        last_non_empty = i;
    }
    // Before the section's last non-empty line, or right after the header.
    const size_t at = last_non_empty == head ? head + 1 : last_non_empty;
    lines_.insert(lines_.begin() + static_cast<long>(at), entry);
}

}  // namespace KX
