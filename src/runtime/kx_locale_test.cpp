// Tests of message translation through the built catalogues, the display character maps and the
// catalogue reader.
#include "runtime/kx_locale.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "runtime/charset_glyphs.h"
#include "runtime/charset_table.h"
#include "runtime/message_catalog.h"
#include "runtime/runtime_test_library.h"

namespace {

// "Russisch", "Русский" and "Ρωσικά" as their catalogues store them.
const char kRussianInGerman[] = "Russisch";
const char kRussianInRussian[] = "\xC0\xE3\xE1\xE1\xDA\xD8\xD9";
const char kRussianInGreek[] = "\xD1\xF9\xF3\xE9\xEA\xDC";

// Built by the same rule that set_locale() applies to a null path, so that the tests can compare
// the two.
std::string catalogue_folder() { return std::string(HXL_OS::dir_name(HXL_OS::exe_path().c_str()).c_str()) + "i18n"; }

class Translation : public Runtime_Test {
protected:
    // Refers to the same object at each call; its constructor makes it the locale that KX::i18n()
    // uses.
    KX::QelLocale& locale() { return *HXL_Singleton<KX::QelLocale>::instance(); }
    const unsigned char* glyph(unsigned char c) { return HXL_Singleton<CharsetTable>::instance()->glyph(c); }
};

}  // namespace

TEST(CharsetTable, SelectionByCharacterSetName)
{
    struct Case {
        const char* name;
        int result;
        // Points to the first glyph of a table with 11 rows for each character, starting at
        // character 0xA0.
        const unsigned char (*table)[11];
    };
    // Upper and lower case are equal in a name, and an empty name selects ISO 8859-1. The names
    // with result 0 and the blank table are accepted but have no glyphs; those with -1 must leave
    // the map as it was.
    const Case cases[] = {
        {"iso88591", 0, charset_glyphs::iso8859_1},
        {"ISO88592", 0, charset_glyphs::iso8859_2},
        {"iso88595", 0, charset_glyphs::iso8859_5},
        {"Iso88597", 0, charset_glyphs::iso8859_7},
        {"iso885915", 0, charset_glyphs::iso8859_15},
        {"", 0, charset_glyphs::iso8859_1},
        {"iso88593", 0, charset_glyphs::blank},
        {"ISO885916", 0, charset_glyphs::blank},
        {"ISO-8859-1", -1, charset_glyphs::blank},
        {"utf8", -1, charset_glyphs::blank},
        {"iso8859150000000000", -1, charset_glyphs::blank},
    };
    CharsetTable table;
    EXPECT_EQ(charset_glyphs::iso8859_5[0xC0 - 0xA0], table.glyph(0xC0));  // Cyrillic until the first choice
    for (const Case& c : cases) {
        CharsetTable fresh;
        // Starting from the blank table makes a refused name visible: the map has to stay blank
        // instead of falling back to ISO 8859-1.
        ASSERT_EQ(0, fresh.set_charmap("iso88593"));
        EXPECT_EQ(c.result, fresh.set_charmap(c.name)) << c.name;
        // Compares addresses, not rows, so glyph() must return the entry of the very table
        // expected. 0xC0 - 0xA0 is 32, the index of that character in a table starting at 0xA0.
        EXPECT_EQ(c.table[0xC0 - 0xA0], fresh.glyph(0xC0)) << c.name;
        EXPECT_EQ(charset_glyphs::base[static_cast<unsigned char>('A')], fresh.glyph('A')) << c.name;
        // 0x9F is the last code below the switched range; like "A", it comes from the base table
        // whatever the character set.
        EXPECT_EQ(charset_glyphs::base[0x9F], fresh.glyph(0x9F)) << c.name;
    }
}

TEST(CharsetTable, DisplaySignsAreDrawn)
{
    CharsetTable table;
    for (unsigned char c : {0x81, 0x82, 0x83, 0x84, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x90, 0x99, 0x9A}) {
        const unsigned char* g = table.glyph(c);
        EXPECT_TRUE(std::any_of(g, g + 11, [](unsigned char row) { return row != 0; })) << std::hex << int(c);
    }
    // The quality bars rise by two rows each.
    for (int i = 0; i < 4; ++i) {
        const unsigned char* g = table.glyph(static_cast<unsigned char>(0x9B + i));
        // Counts the rows that are not blank: 2, 4, 6 and 8 for the characters 0x9B to 0x9E.
        EXPECT_EQ(2 * (i + 1), std::count_if(g, g + 11, [](unsigned char row) { return row != 0; }));
    }
}

TEST_F(Translation, LanguageNamesFromTheCatalogueOfEachLocale)
{
    struct Case {
        const char* locale;
        const char* russian;
        const unsigned char (*table)[11];
    };
    // The "@euro" case shows that the modifier is cut off before the character map is chosen.
    // "sv_SE" has no character set part, which selects ISO 8859-1.
    const Case cases[] = {
        {"ru_RU.iso88595", kRussianInRussian, charset_glyphs::iso8859_5},
        {"de_DE.iso88591", kRussianInGerman, charset_glyphs::iso8859_1},
        {"el_GR.iso88597", kRussianInGreek, charset_glyphs::iso8859_7},
        {"de_DE.iso88591@euro", kRussianInGerman, charset_glyphs::iso8859_1},
        {"fr_FR.iso88591", "Russe", charset_glyphs::iso8859_1},
        {"pl_PL.iso88592", "Rosyjski", charset_glyphs::iso8859_2},
        {"en_US.iso88591", "Russian", charset_glyphs::iso8859_1},
        {"sv_SE", "Russian", charset_glyphs::iso8859_1},  // no catalogue of that name
    };
    for (const Case& c : cases) {
        // Blanks the map before each case. Neighbouring cases can share a table, as
        // "de_DE.iso88591@euro" and "fr_FR.iso88591" do, and a switch that did nothing would
        // otherwise pass.
        ASSERT_EQ(0, HXL_Singleton<CharsetTable>::instance()->set_charmap("iso88593"));
        EXPECT_EQ(0, locale().set_locale(c.locale)) << c.locale;
        EXPECT_STREQ(c.locale, locale().get_locale().c_str());
        EXPECT_STREQ(c.russian, KX::i18n("Russian").c_str()) << c.locale;
        EXPECT_EQ(c.table[0xC0 - 0xA0], glyph(0xC0)) << c.locale;
    }
    // The one-argument set_locale() passes no package or path, so both come from the executable:
    // its file name and the folder beside it.
    EXPECT_STREQ("runtime_tests", locale().package().c_str());
    EXPECT_EQ(catalogue_folder(), locale().path().c_str());
}

TEST_F(Translation, HyphenatedCharacterSetSwitchesTextsButNotTheCharacterMap)
{
    ASSERT_EQ(0, locale().set_locale("ru_RU.iso88595"));
    output();
    // The result is that of the locale selection alone, hence 0 although the character map refuses
    // "ISO-8859-1" and stays Cyrillic.
    EXPECT_EQ(0, locale().set_locale("fr_FR.ISO-8859-1"));
    EXPECT_STREQ("Russe", KX::i18n("Russian").c_str());
    EXPECT_EQ(charset_glyphs::iso8859_5[0xC0 - 0xA0], glyph(0xC0));
    EXPECT_NE(std::string::npos, output().find("[ERR] set_locale: set_charmap() failed"));
}

TEST_F(Translation, UnusableNameIsRefusedAndKeepsTheCatalogue)
{
    ASSERT_EQ(0, locale().set_locale("de_DE.iso88591"));
    output();
    EXPECT_EQ(-1, locale().set_locale("../../../tmp/x"));
    EXPECT_NE(std::string::npos, output().find("[ERR] set_locale: failed."));
    // The refused name is recorded all the same; only the catalogue stays German.
    EXPECT_STREQ("../../../tmp/x", locale().get_locale().c_str());
    EXPECT_STREQ(kRussianInGerman, KX::i18n("Russian").c_str());
    // No slash here: 100 characters are refused for exceeding the 79 that the thread's record can
    // hold.
    EXPECT_EQ(-1, locale().set_locale(std::string(100, 'a').c_str()));
}

TEST_F(Translation, TextsWithoutEntryOrLocaleComeBackUnchanged)
{
    EXPECT_STREQ("Russian", KX::i18n("Russian").c_str());  // no locale yet
    ASSERT_EQ(0, locale().set_locale("de_DE.iso88591"));
    // The "%s" must come back untouched, since the text is looked up and never used as a format.
    EXPECT_STREQ("No such text %s", KX::i18n("No such text %s").c_str());
    EXPECT_STREQ("_: menu\nRussian", KX::i18n_context("Russian", "menu").c_str());
    EXPECT_STREQ("", KX::i18n_empty().c_str());
    // 21 characters up to the plus sign and 11 after it make 32, so index 31 is the last. A hex
    // escape that swallowed its neighbour would change the count.
    EXPECT_EQ(32u, symbol_chars().length());
    EXPECT_EQ('\x89', symbol_chars()[31]);
}

TEST_F(Translation, ThreadsTranslateWhileTheLanguageChanges)
{
    ASSERT_EQ(0, locale().set_locale("ru_RU.iso88595"));
    std::atomic<bool> stop {false};
    std::atomic<int> wrong {0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const KX::String text = KX::i18n("Russian");
                // Either language is right while the switches run. Anything else, such as the
                // untranslated "Russian", would mean that a reader met a record without its
                // catalogue.
                if (text.compare(kRussianInRussian) != 0 && text.compare(kRussianInGerman) != 0)
                    ++wrong;
            }
        });
    }
    // Even rounds select German and odd ones Russian, so every round changes the language, the
    // first one included.
    for (int i = 0; i < 100; ++i)
        locale().set_locale(i % 2 ? "ru_RU.iso88595" : "de_DE.iso88591");
    stop = true;
    // The readers use stop and wrong by reference, so they must end before these go out of scope
    // and before the count is checked.
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(Translation, FitReplacesNewlinesAndCuts)
{
    EXPECT_STREQ("abcdefghijklmnop", KX::i18n_fit("abcdefghijklmnopqrst", 16).c_str());
    EXPECT_STREQ("two_lines", KX::i18n_fit("two\nlines", 16).c_str());
    // The newlines are replaced before the cut: "a_b_cd" is shortened to "a_b".
    EXPECT_STREQ("a_b", KX::i18n_fit("a\nb\ncd", 3).c_str());
    EXPECT_STREQ("short", KX::i18n_fit("short", 16).c_str());
}

TEST_F(Translation, BuiltCatalogueLoadsAndDamagedFilesDoNot)
{
    const std::string mo = catalogue_folder() + "/de_DE.iso88591/LC_MESSAGES/runtime_tests.mo";
    const auto catalog = KX::Message_Catalog::load(mo.c_str());
    // Stops the test here on a null catalogue, because the next lines dereference it.
    ASSERT_TRUE(catalog);
    EXPECT_STREQ("Deutsch", catalog->lookup("German"));
    EXPECT_EQ(nullptr, catalog->lookup("Nothing"));

    std::ifstream in(mo, std::ios::binary);
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function instead of reading the file.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Overwrites bytes in a copy and keeps the file's length, so each case differs from the good
    // file only at the given offset.
    auto damaged = [&](std::size_t at, const std::string& bytes) {
        std::string data = good;
        data.replace(at, bytes.size(), bytes);
        return data;
    };
    // The header of a catalogue file is 28 bytes long, so 20 bytes cut it short. Read as
    // little-endian, offset 8 then claims 2147483647 strings, and offset 12 puts the table at
    // 0xFFFFFFF0, where a 32-bit sum of offset and table size could wrap around to a small number.
    const std::string cases[] = {
        good.substr(0, 20),  // shorter than the header
        good.substr(0, good.size() / 2),  // strings cut off
        damaged(0, "\x12\x34\x56\x78"),  // not a catalogue
        damaged(8, "\xFF\xFF\xFF\x7F"),  // impossible number of strings
        damaged(12, "\xF0\xFF\xFF\xFF"),  // table beyond the end
        damaged(28, "\xFF\xFF\x00\x00"),  // first string longer than the file
    };
    char path[] = "/tmp/kx7-mo-XXXXXX";
    // mkstemp() fills in the X's and creates the file. Only the path is needed afterwards, so the
    // descriptor is closed at once.
    const int fd = ::mkstemp(path);
    ::close(fd);
    for (const std::string& data : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before load() reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        EXPECT_FALSE(KX::Message_Catalog::load(path)) << data.size();
    }
    ::unlink(path);
    EXPECT_FALSE(KX::Message_Catalog::find(catalogue_folder().c_str(), "../de_DE.iso88591", "runtime_tests"));
}
