// Tests of the languages the phone offers: every text the code hands to the translation as it stands
// has a translation in each catalogue, and each translation keeps the conversions and rows of its text
// and fits the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kLanguages[] = {"de", "el", "es", "fr", "it", "pl", "pt", "ru", "sv"};
constexpr size_t kDisplayColumns = 16;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a C string literal's inside (or a .po string's), its escapes undone.
std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'x') {
            size_t used = 0;
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), &used, 16));
            i += used;
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the string literals (adjacent ones joined) that start at pos; pos ends after them.
bool read_literals(const std::string& code, size_t& pos, std::string& text)
{
    bool any = false;
    for (;;) {
        while (pos < code.size() && std::isspace(static_cast<unsigned char>(code[pos])))
            ++pos;
        if (pos >= code.size() || code[pos] != '"')
            return any;
        size_t end = pos + 1;
        while (end < code.size() && code[end] != '"')
            end += code[end] == '\\' ? 2 : 1;
        text += unescape(code.substr(pos + 1, end - pos - 1));
        pos = end + 1;
        any = true;
    }
}

// Every text that the sources (tests left out) hand to i18n as a literal, with the file it is in.
std::map<std::string, std::string> translated_literals()
{
    std::map<std::string, std::string> texts;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KX_SOURCE_DIR) / "src")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".cpp" || name.ends_with("_test.cpp") ||
            entry.path().string().find("/testdata/") != std::string::npos)
            continue;
        const std::string code = read_file(entry.path());
        const std::string file = entry.path().lexically_relative(KX_SOURCE_DIR).string();
        // i18n, and the helpers that fall back to the original format where a translation's conversions
        // differ (the ping screen's and the line views').
        for (const std::string call : {"i18n(", "translated_format(", "checkedFormat("})
            for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
                size_t pos = at + call.size();
                std::string text;
                if (read_literals(code, pos, text)) {
                    if (pos < code.size() && code[pos] == ')')
                        texts.emplace(text, file);
                    continue;
                }
                // A literal chosen by a condition inside the call: i18n(on ? "a" : "b").
                const size_t end = code.find_first_of(");", pos);
                for (size_t mark = code.find_first_of("?:", pos); mark < end;
                     mark = code.find_first_of("?:", mark + 1)) {
                    size_t from = mark + 1;
                    std::string chosen;
                    if (read_literals(code, from, chosen))
                        texts.emplace(chosen, file);
                }
            }
    }
    // The keypad's character tables (multi-tap), which a catalogue changes only for letters of its own.
    texts.erase("~-_!1");
    texts.erase("@ 0");
    return texts;
}

// The translations of a .po file by text (the header entry left out).
std::map<std::string, std::string> catalogue(const std::string& language)
{
    std::istringstream in(read_file(fs::path(KX_SOURCE_DIR) / "src/runtime/i18n" / (language + ".po")));
    std::map<std::string, std::string> entries;
    std::string line, id, str, *into = nullptr;
    auto add = [&] {
        if (!id.empty())
            entries[id] = str;
        id.clear();
        str.clear();
    };
    while (std::getline(in, line)) {
        size_t pos = 0;
        if (line.rfind("msgid ", 0) == 0) {
            add();
            into = &id;
            pos = 6;
        } else if (line.rfind("msgstr ", 0) == 0) {
            into = &str;
            pos = 7;
        } else if (line.empty() || line[0] != '"' || into == nullptr) {
            continue;
        }
        std::string text;
        read_literals(line, pos, text);
        *into += text;
    }
    add();
    return entries;
}

// The printf conversions of a text, in order.
std::vector<std::string> conversions(const std::string& text)
{
    std::vector<std::string> found;
    for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 1)) {
        size_t end = i + 1;
        while (end < text.size() && std::strchr("-0123456789.lh", text[end]) != nullptr)
            ++end;
        found.push_back(text.substr(i, end - i + 1));
        i = end;
    }
    return found;
}

std::vector<std::string> rows(const std::string& text)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\n')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

// The columns a row takes: characters (UTF-8 sequences), a conversion as many as its field width (one
// without a width: a digit, a mark).
size_t columns(const std::string& row)
{
    size_t n = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '%' && i + 1 < row.size()) {
            size_t end = i + 1;
            while (end < row.size() && std::strchr("-0.", row[end]) != nullptr)
                ++end;
            size_t width = 0;
            while (end < row.size() && std::isdigit(static_cast<unsigned char>(row[end])))
                width = width * 10 + static_cast<size_t>(row[end++] - '0');
            while (end < row.size() && std::strchr(".0123456789lh", row[end]) != nullptr)
                ++end;
            n += std::max<size_t>(width, 1);
            i = end;
            continue;
        }
        n += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
    }
    return n;
}

// Each of the texts (with the file it comes from) has a translation in every language's catalogue.
void expect_in_each_language(const std::map<std::string, std::string>& texts)
{
    for (const char* language : kLanguages) {
        const auto entries = catalogue(language);
        for (const auto& [text, file] : texts) {
            const auto found = entries.find(text);
            EXPECT_TRUE(found != entries.end() && !found->second.empty())
                << language << ": no translation of \"" << text << "\" (" << file << ")";
        }
    }
}

// The texts the settings and administrator screens keep in tables and constructor arguments and hand to
// i18n through a variable: every literal of a brace list (the keys beside a label left out), the label of
// an add() row, a literal chosen by a conditional, and the literal arguments that follow a window's owner.
std::map<std::string, std::string> table_texts()
{
    static const std::regex after_owner(R"(\(\s*(?:(?:\*?this|opener|owner|parent|nullptr)\s*,\s*)+$)");
    static const std::regex after_add(R"(\badd\(\s*$)");
    static const std::regex key(R"(^[a-z0-9_]*$)");
    std::map<std::string, std::string> texts;
    // The two folders' screens, and the entry field's input modes.
    std::vector<fs::path> sources {fs::path(KX_SOURCE_DIR) / "src/ui/form_window.cpp"};
    for (const char* folder : {"src/admin", "src/settings"})
        for (const auto& entry : fs::directory_iterator(fs::path(KX_SOURCE_DIR) / folder))
            if (entry.path().extension() == ".cpp" && !entry.path().filename().string().ends_with("_test.cpp"))
                sources.push_back(entry.path());
    for (const fs::path& path : sources) {
        const std::string code = read_file(path);
        const std::string file = path.lexically_relative(KX_SOURCE_DIR).string();
        size_t pos = 0;
        while (pos < code.size()) {
            if (code[pos] == '\'') {
                pos += code[pos + 1] == '\\' ? 4 : 3;
                continue;
            }
            if (code.compare(pos, 2, "//") == 0) {
                pos = code.find('\n', pos);
                continue;
            }
            if (code[pos] != '"') {
                ++pos;
                continue;
            }
            const std::string before = code.substr(pos < 80 ? 0 : pos - 80, pos < 80 ? pos : 80);
            size_t last = before.find_last_not_of(" \t\n");
            const char lead = last == std::string::npos ? '\0' : before[last];
            const bool in_list = lead == '{';
            const bool chosen = lead == '?' || (lead == ':' && last > 0 && before[last - 1] != ':');
            const bool argument =
                std::regex_search(before, after_owner) && before.find("#include") == std::string::npos;
            const bool row = std::regex_search(before, after_add);
            std::string text;
            read_literals(code, pos, text);
            if (!in_list && !chosen && !argument && !row)
                continue;
            texts.emplace(text, file);
            if (row || chosen)
                continue;
            // The literals that follow in the same list or call; in a list a key beside its label is no text.
            for (;;) {
                const size_t comma = code.find_first_not_of(" \t\n", pos);
                if (comma == std::string::npos || code[comma] != ',')
                    break;
                size_t next = comma + 1;
                std::string more;
                if (!read_literals(code, next, more))
                    break;
                pos = next;
                if (!(in_list && std::regex_match(more, key)))
                    texts.emplace(more, file);
            }
        }
    }
    // Formats, log prefixes and digits those tables hold beside the texts; none is shown as a text.
    for (auto it = texts.begin(); it != texts.end();) {
        bool words = false;
        for (size_t i = 0; i + 1 < it->first.size(); ++i)
            words |= std::isalpha(static_cast<unsigned char>(it->first[i])) &&
                std::isalpha(static_cast<unsigned char>(it->first[i + 1]));
        it = words ? std::next(it) : texts.erase(it);
    }
    // Log lines, LED patterns, an interface name and the switch ports' names, which no screen translates.
    for (const char* untranslated : {"RT_INTERNAL: ", "RT_EXTERNAL: ", "RT_SECOND: ", "Start LCD test",
             "Start LCD-plant test", "OOOO", "OYOY", "GGGG", "eth0", "LAN", "PC"})
        texts.erase(untranslated);
    return texts;
}

// Each text the settings and administrator screens take from their tables is in every language's
// catalogue.
TEST(MessageCatalogues, EveryTableTextOfTheSettingsScreensIsInEachLanguage)
{
    const auto texts = table_texts();
    for (const char* sample : {"Outbound proxy", "Phone address", "%sOffset from GMT", "auto answ spkr", "24 hour",
             "Restart required\nContinue?", " No    %sYes     ", "%sEnter password", "hold reminder", "F:Abc"})
        EXPECT_EQ(1U, texts.count(sample)) << "the scan misses \"" << sample << "\"";
    expect_in_each_language(texts);
}

// Each text the code translates as written is in every language's catalogue.
TEST(MessageCatalogues, EveryTranslatedLiteralIsInEachLanguage)
{
    const auto texts = translated_literals();
    ASSERT_GT(texts.size(), 100U);
    expect_in_each_language(texts);
}

// Every language translates the same texts, each keeping its conversions and rows and fitting the
// display's 16 columns (or the text's own width where it is wider).
TEST(MessageCatalogues, TranslationsKeepConversionsRowsAndWidth)
{
    std::set<std::string> all;
    std::map<std::string, std::map<std::string, std::string>> catalogues;
    for (const char* language : kLanguages) {
        catalogues[language] = catalogue(language);
        for (const auto& entry : catalogues[language])
            all.insert(entry.first);
    }
    ASSERT_GT(all.size(), 150U);
    for (auto& [language, entries] : catalogues) {
        for (const std::string& text : all) {
            const auto found = entries.find(text);
            if (found == entries.end() || found->second.empty()) {
                ADD_FAILURE() << language << ": no translation of \"" << text << "\"";
                continue;
            }
            const std::string& translation = found->second;
            EXPECT_EQ(conversions(text), conversions(translation)) << language << ": " << translation;
            const auto text_rows = rows(text), translated_rows = rows(translation);
            EXPECT_EQ(text_rows.size(), translated_rows.size()) << language << ": " << translation;
            if (text.find('|') != std::string::npos && text.find(" | ") == std::string::npos)
                continue;  // a menu path, never shown whole
            for (size_t i = 0; i < translated_rows.size() && i < text_rows.size(); ++i)
                EXPECT_LE(columns(translated_rows[i]), std::max(kDisplayColumns, columns(text_rows[i])))
                    << language << ": \"" << translated_rows[i] << "\"";
        }
        // The self test's menu path is the translated menu name and entry, as the main menu builds it.
        EXPECT_EQ(entries["Menu|Self Test"], entries["Menu"] + "|" + entries["Self Test"]) << language;
    }
}

// The checks above find what they are meant to.
TEST(MessageCatalogues, HelpersReadLiteralsAndMeasureRows)
{
    std::string text;
    size_t pos = 0;
    EXPECT_TRUE(read_literals(R"("Ab\n" "c\"d\x8A")", pos, text));
    EXPECT_EQ("Ab\nc\"d\x8A", text);
    EXPECT_EQ((std::vector<std::string> {"%s", "%-2d", "%ld"}), conversions("a %s b %-2d %ld"));
    EXPECT_EQ(5U, columns("Größe"));
    EXPECT_EQ(4U, columns("%sUDP"));
    EXPECT_EQ(16U, columns("%d. To %-10.10s"));
    EXPECT_EQ(6U, columns("In %02d:"));
    EXPECT_EQ((std::vector<std::string> {"", "a", ""}), rows("\na\n"));
}

}  // namespace
