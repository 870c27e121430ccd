// A message catalogue read from a GNU .mo file, and the lookup of a locale's catalogue file.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace KX {

// The translations of one .mo file; immutable once loaded, so any thread may look texts up.
class Message_Catalog {
public:
    // Reads and checks the file; null when it is missing or malformed.
    static std::shared_ptr<const Message_Catalog> load(const char* file_name);
    // The catalogue of <folder>/<name>/LC_MESSAGES/<package>.mo for the most specific form of the
    // locale name that has one (full name, normalised character set, without character set or
    // modifier, language alone); null when none has one.
    static std::shared_ptr<const Message_Catalog> find(const char* folder, const char* locale, const char* package);

    // The translation of text, or null when the catalogue has none.
    const char* lookup(const char* text) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, std::string> entries_;
};

}  // namespace KX
