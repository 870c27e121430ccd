// Bounded writer of configuration text lines and the reader's state over a loaded text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxl/hxl_ini.h"
#include "hxl/hxl_string_list.h"
#include "hxl/kx_string.h"

class PartyRecord;
class config_section;

// A value as it may appear in configuration text: line ends and NUL bytes become blanks, so a
// value can neither end its line nor start a key or a section of its own.
KX::String config_text_safe(const KX::String& value);

// Key names with a numeric index ("NAME%02d" and its siblings); each call overwrites the last.
class indexed_key {
public:
    const char* operator()(const char* format, int index);

private:
    char key_[32];
};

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

// The settings text as every reader takes it (the stores' own load, the check and the reading of a
// restored backup and of a provisioning file): every byte is a character, 0x80 to 0xFF included (a
// value may hold 0xFF, a letter of ISO 8859-1), and the text ends at its length only. Reading advances
// the buffer.
class config_text_stream final : public ini_parser_stream {
public:
    explicit config_text_stream(ini_buffer& text)
        : text_(text)
    {
    }
    int get() override;
    void unget(int) override;
    // The next line: its bytes up to a line feed, a carriage return or the two together, which end
    // it and are passed over. False at the end of the text.
    bool next_line(const char*& begin, size_t& length);
    // Where reading stands: after the line end of the last line read.
    const char* position() const { return text_.cur_; }

private:
    ini_buffer& text_;
};

// One read of a store's text: selects a section and looks its keys up, each with a default or
// leaving the target unchanged, logging every lookup at DEBG through the manager (secrets are
// not shown). An invalidated (discarded) reader finds no section, so every key takes its default.
class cfg_reader {
public:
    // A section's lines, each ended by a NUL, and the final NUL: room for any section of a text
    // the store's buffer (64 KB) can hold, so no section the writer writes is read cut.
    enum { SECTION_BUFFER_SIZE = 0x10000 + 2 };

    cfg_reader(const char* text, int32_t length);
    ~cfg_reader();
    cfg_reader(const cfg_reader&) = delete;
    cfg_reader& operator=(const cfg_reader&) = delete;

    void invalidate() { valid_ = false; }
    void discard() { invalidate(); }
    bool valid() const { return valid_; }
    // The length of the whole text; 0 when nothing was stored.
    int32_t text_length() const { return text_length_; }

    // Reads section [name] into the section lines; returns its body length, 0 when absent.
    int32_t select_section(const char* name);
    const HXL_String_List& lines() const { return lines_; }
    int32_t section_length() const { return section_length_; }

    // Index of the key's first line in the selected section (any letter case), -1 when absent.
    int find_key(const char* key) const;
    // The value's decimal conversion (leading blanks, a sign, digits; 0 without digits).
    long get_long(const char* key, long def);
    // True when the value begins with "yes" in any letter case.
    bool get_bool(const char* key, bool def);
    // Without a default an absent key leaves the target unchanged.
    void get_string(KX::String& target, const char* key);
    void get_string(KX::String& target, const char* key, const char* def);
    // Record index of a call list (NUMBERnn, NAMEnn, CTYPEnn, CALL_TIMEnn); always true.
    bool get_call_entry(PartyRecord& entry, int index, int default_call_type);
    // Entry index of the address book (NAMEnn, NUMBERnn); entry 0 defaults to the voice mail.
    bool get_book_entry(PartyRecord& entry, int index);
    // Selects the section named like the free section and stores its lines in it; a value the
    // section's rule refuses is kept and logged as needing attention.
    void load_section(config_section& section);
    // The log line of a stored value the rules refuse that the reader keeps as it is (the complaint
    // names the key and the rule): it needs attention until it is set again.
    void log_kept(const KX::String& complaint) const;

private:
    bool valid_;
    const char* value_of(int line) const;
    // The line of a key whose value its setting's rule accepts; a refused value is logged and the
    // key read as missing, unless the reader keeps it (an earlier version stored it and it still
    // reads as it did, a stored password, a full VLAN membership: logged as needing attention).
    // -1 when absent or refused.
    int accepted_key(const char* key) const;

    HXL_String_List lines_;
    ini_buffer cursor_;
    char* section_buffer_;
    int32_t section_length_;
    KX::String section_;
    const char* text_;
    int32_t text_length_;
};

// The reader of one store's configuration text, under the name its users give it.
using config_reader = cfg_reader;
