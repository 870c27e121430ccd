// Reader of GNU .mo message catalogue files with bounds-checked parsing, and the locale name fallbacks.
#include "runtime/message_catalog.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace KX {

namespace {

constexpr std::uint32_t kMagic = 0x950412DEu;
// 16 MiB; a file of exactly this size is still accepted.
constexpr std::size_t kMaxFile = 16u << 20;

// Holds only a reference to the file's bytes, so the string must outlive the reader. header() has
// to succeed before word() or string_at() is used, since it finds the byte order and proves that
// the first 28 bytes exist.
class Mo_Reader {
public:
    explicit Mo_Reader(const std::string& data)
        : data_(data)
    {
    }

    bool header()
    {
        if (data_.size() < 28)
            return false;
        const std::uint32_t magic = word_le(0);
        if (magic == kMagic)
            big_endian_ = false;
        else if (swap(magic) == kMagic)
            big_endian_ = true;
        else
            return false;
        return (word(4) >> 16) == 0;  // major revision 0 is the only one defined
    }

    // Does no bounds check: the caller must know that offset + 4 lies within the file.
    std::uint32_t word(std::size_t offset) const
    {
        const std::uint32_t v = word_le(offset);
        return big_endian_ ? swap(v) : v;
    }

    // The string of table entry index: length and offset words, checked against the file.
    bool string_at(std::uint32_t table, std::uint32_t index, std::string& out) const
    {
        // Computed in 64 bits, because a 32-bit sum could wrap: table 0xFFFFFFF8 with index 1
        // would become 0 and pass the check.
        const std::uint64_t entry = static_cast<std::uint64_t>(table) + 8ull * index;
        if (entry + 8 > data_.size())
            return false;
        const std::uint32_t length = word(static_cast<std::size_t>(entry));
        const std::uint32_t offset = word(static_cast<std::size_t>(entry) + 4);
        // Equality fails too, since the NUL that ends the string must also lie inside the file.
        if (static_cast<std::uint64_t>(offset) + length >= data_.size())
            return false;
        out.assign(data_, offset, length);
        return true;
    }

private:
    // Puts the value together byte by byte, so neither the host's byte order nor the alignment of
    // offset matters.
    std::uint32_t word_le(std::size_t offset) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data()) + offset;
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    static std::uint32_t swap(std::uint32_t v)
    {
        return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    }

    const std::string& data_;
    bool big_endian_ = false;
};

// The first of the NUL-separated forms (a plural entry holds several).
std::string first_form(const std::string& s) { return s.substr(0, s.find('\0')); }

// gettext's normalised character set name: letters in lower case and digits, "iso" before a name of
// digits only.
std::string normalise_codeset(const std::string& codeset)
{
    // "UTF-8" becomes "utf8", and "8859-1" becomes "iso88591".
    std::string out;
    bool digits_only = true;
    for (const char c : codeset) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += static_cast<char>(std::tolower(u));
            digits_only = false;
        } else if (std::isdigit(u)) {
            out += c;
        }
    }
    return digits_only ? "iso" + out : out;
}

// Both names become parts of a path. Refusing '/' and a leading '.' keeps each one a single
// component that can't be "..".
bool safe_name(const char* name)
{
    if (!name || !*name || name[0] == '.')
        return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}

}  // namespace

std::shared_ptr<const Message_Catalog> Message_Catalog::load(const char* file_name)
{
    std::ifstream file(file_name, std::ios::binary);
    if (!file)
        return nullptr;
    std::string data;
    char chunk[8192];
    // The last, short chunk makes read fail but still leaves a count, so gcount keeps its bytes;
    // the next round reads nothing and ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        data.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (data.size() > kMaxFile)
            return nullptr;
    }
    Mo_Reader reader(data);
    if (!reader.header())
        return nullptr;
    const std::uint32_t count = reader.word(8);
    const std::uint32_t originals = reader.word(12);
    const std::uint32_t translations = reader.word(16);
    // Each message needs 8 bytes in both tables, so a larger count can't be true; this also bounds
    // the loop before it starts.
    if (count > data.size() / 16)
        return nullptr;
    auto catalog = std::make_shared<Message_Catalog>();
    std::string original;
    std::string translation;
    for (std::uint32_t i = 0; i < count; ++i) {
        // One bad entry rejects the whole catalogue, so callers never get a partly filled one.
        if (!reader.string_at(originals, i, original) || !reader.string_at(translations, i, translation))
            return nullptr;
        if (original.empty() || translation.empty())
            continue;  // the catalogue's header entry, or a text without translation
        catalog->entries_.emplace(first_form(original), first_form(translation));
    }
    return catalog;
}

// Tries names from the most to the least specific. "de_DE.UTF-8@euro" gives itself,
// "de_DE.utf8@euro", "de_DE.UTF-8", "de_DE.utf8", "de_DE@euro", "de_DE" and "de".
std::shared_ptr<const Message_Catalog> Message_Catalog::find(
    const char* folder, const char* locale, const char* package)
{
    if (!folder || !safe_name(locale) || !safe_name(package))
        return nullptr;
    // language[_territory][.codeset][@modifier]
    std::string name(locale);
    std::string modifier;
    std::string codeset;
    // The modifier is cut off first, or it would end up in the codeset; it keeps its '@' so that
    // it can be appended as it is.
    if (const auto at = name.find('@'); at != std::string::npos) {
        modifier = name.substr(at);
        name.erase(at);
    }
    if (const auto dot = name.find('.'); dot != std::string::npos) {
        codeset = name.substr(dot + 1);
        name.erase(dot);
    }
    const std::string language = name.substr(0, name.find('_'));
    std::vector<std::string> candidates {locale};
    if (!codeset.empty()) {
        candidates.push_back(name + "." + normalise_codeset(codeset) + modifier);
        if (!modifier.empty()) {
            candidates.push_back(name + "." + codeset);
            candidates.push_back(name + "." + normalise_codeset(codeset));
        }
    }
    candidates.push_back(name + modifier);
    candidates.push_back(name);
    candidates.push_back(language);
    for (const std::string& candidate : candidates) {
        const std::string path = std::string(folder) + "/" + candidate + "/LC_MESSAGES/" + package + ".mo";
        // A file that is damaged counts like one that is absent, and the search moves on to the
        // next name.
        if (auto catalog = load(path.c_str()))
            return catalog;
    }
    return nullptr;
}

// The result points into the catalogue, so it is valid only while the caller keeps the catalogue
// alive. Null means no translation, which leaves the fallback to the caller.
const char* Message_Catalog::lookup(const char* text) const
{
    if (!text)
        return nullptr;
    const auto it = entries_.find(text);
    return it == entries_.end() ? nullptr : it->second.c_str();
}

}  // namespace KX
