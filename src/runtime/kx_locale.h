// Message translation: the locale object, the phone's locale with its display character map, and the
// translation functions every shown text passes through.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "hxl/kx_string.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"

namespace KX {

class Message_Catalog;

// A locale name with its message catalogue. The name, package, folder and catalogue are swapped as one
// immutable record, so threads translate while another switches the language.
class Locale : public KLog, public Monitor {
public:
    Locale();
    ~Locale() override;

    // Selects the locale (null keeps the current name) and binds the package's catalogue in the folder
    // (null: the executable's name, and the "i18n" folder beside it). 0, or -1 for a name that cannot
    // be a locale name.
    virtual int set_locale(const char* locale, const char* package, const char* path);
    virtual String get_locale();
    // The catalogue's translation of text, or text itself.
    virtual String translate(const char* text);

    String package();
    String path();
    // Whether the locale's debug group prints lines of the level.
    bool log_enabled(int level) const { return group_ && group_->enabled(level); }

    // The locale the translation functions use; null when none exists.
    static Locale* current();

protected:
    // Applies the locale's C library settings in the calling thread when they differ from what the
    // thread applied last; -1 for an unusable name.
    int sync_thread_locale(const char* locale);

private:
    struct State;
    std::shared_ptr<const State> state();

    std::atomic<std::shared_ptr<const State>> state_;
};

// The phone's locale: also switches the display's character map to the character set of the name.
class QelLocale : public Locale {
public:
    QelLocale() = default;
    ~QelLocale() override = default;

    using Locale::set_locale;
    // Selects the locale (null applies the current one again) and, from the part of the name between
    // "." and "@", the display's character map. The result is that of the locale selection.
    virtual int set_locale(const char* locale);
};

// The character set part of a locale name: between the first "." and an "@"; empty without one
// (the display then shows Latin-1).
std::string locale_charset(const char* locale);
// The character set the display's texts are written in: that of the current locale's name.
std::string shown_charset();

// Translation of a shown text through the current locale; the text itself without one. The result is
// text to show, never a format.
String i18n(const char* text);
// Translation of the context-marked key "_: <context>\n<text>".
String i18n_context(const char* text, const char* context);
// The text with every newline replaced by "_", cut to max characters.
String i18n_fit(const char* text, int max);
String i18n_empty();

}  // namespace KX

// The symbols the keypad's symbol entry offers, through the catalogue.
KX::String symbol_chars();
