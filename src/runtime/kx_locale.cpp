// Message translation through the phone's own catalogues, per-thread C library locales and the
// display character map switch.
#include "runtime/kx_locale.h"

#include <locale.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "runtime/charset_table.h"
#include "runtime/message_catalog.h"

namespace KX {

namespace {

// Includes the terminator: sync_thread_locale() accepts names of up to 79 characters and refuses
// longer ones.
constexpr std::size_t kNameSize = 80;

// Points to the Locale constructed last, without owning it; the free translation functions below
// reach the locale through it.
std::atomic<Locale*> current_locale {nullptr};

// The locale name last applied by this thread.
thread_local char applied_locale[kNameSize];

// The "locale" debug group: enabled up to information.
class LocaleDebugGroup : public HXL_Debug_Group {
public:
    LocaleDebugGroup()
        : HXL_Debug_Group("locale", true, HXL_DL_INFO, 0x23)
    {
    }
};

// C library locale objects by name. Threads keep using an object after they applied it, so objects
// live as long as the process.
locale_t c_library_locale(const char* name)
{
    static std::mutex mutex;
    // Never deleted, so that no destructor at process exit takes the map away from threads that
    // are still running.
    static auto* cache = new std::map<std::string, locale_t>;
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = cache->find(name);
    if (it != cache->end())
        return it->second;
    locale_t made = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (made == static_cast<locale_t>(nullptr)) {
        // The host has no such locale: the thread keeps the C library's "C" settings, while texts
        // still come from the phone's own catalogues.
        const auto c = cache->find("C");
        // Unknown names share one "C" object. It is also stored under the refused name, so
        // newlocale() is not tried again for that name.
        made = c != cache->end() ? c->second : ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        (*cache)["C"] = made;
    }
    (*cache)[name] = made;
    return made;
}

// Shows every newline of text as the two characters backslash and n.
String escaped(const char* text)
{
    String out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

}  // namespace

// One selection, filled in by set_locale() as a private copy and then published by swapping
// state_. To change a value, publish a new record: other threads read the published one without a
// lock.
struct Locale::State {
    String locale;
    String package;
    String path;
    // Null while no catalogue is bound; translate() then returns the text itself.
    std::shared_ptr<const Message_Catalog> catalog;
};

Locale::Locale()
    : KLog(HXL_Singleton<LocaleDebugGroup>::instance())
{
    auto initial = std::make_shared<State>();
    // With a null name setlocale() only reports the process's current locale and changes nothing.
    const char* name = ::setlocale(LC_ALL, nullptr);
    initial->locale = name ? name : "C";
    state_.store(std::move(initial));
    current_locale.store(this);
}

Locale::~Locale()
{
    Locale* self = this;
    // Clears the pointer only while it still refers to this object; if another Locale was
    // constructed later, that one stays current.
    current_locale.compare_exchange_strong(self, nullptr);
}

Locale* Locale::current() { return current_locale.load(); }

std::shared_ptr<const Locale::State> Locale::state() { return state_.load(); }

int Locale::sync_thread_locale(const char* locale)
{
    if (std::strncmp(applied_locale, locale, kNameSize) == 0)
        return 0;
    // Written before the attempt, so a refused name is not tried again by this thread.
    std::strncpy(applied_locale, locale, kNameSize - 1);
    // A name of 79 characters passes, one of 80 is refused, and so is "../../../tmp/x" for its
    // slashes. The thread's C library settings then stay as they were.
    if (std::strlen(locale) >= kNameSize || std::strchr(locale, '/'))
        return -1;
    ::uselocale(c_library_locale("C"));
    ::uselocale(c_library_locale(locale));
    return 0;
}

int Locale::set_locale(const char* locale, const char* package, const char* path)
{
    MonitorLock lock(*this);
    // Starting from the current record lets a null locale keep the name, and leaves the old
    // catalogue, package and path in place when the new name is refused.
    auto next = std::make_shared<State>(*state());
    if (locale)
        next->locale = locale;
    Info("set_locale: locale='%s' pid=%d", next->locale.c_str(), static_cast<int>(::getpid()));
    // This reaches the calling thread only; other threads follow at their next translate(). A
    // refused name is still published, so get_locale() reports it while texts keep coming from the
    // previous catalogue.
    if (sync_thread_locale(next->locale.c_str()) != 0) {
        Err("set_locale: failed.");
        state_.store(std::move(next));
        return -1;
    }
    const HXL_String exe = HXL_OS::exe_path();
    if (package) {
        next->package = package;
    } else {
        // The package is what follows the last slash: "/opt/kx/phone" gives "phone".
        const char* slash = std::strrchr(exe.c_str(), '/');
        next->package = slash ? slash + 1 : exe.c_str();
    }
    if (path) {
        next->path = path;
    } else {
        // "i18n" is appended without a separator, so the folder has to end in a slash.
        next->path = HXL_OS::dir_name(exe.c_str());
        next->path += "i18n";
    }
    Info("set_locale: package='%s', path='%s'", next->package.c_str(), next->path.c_str());
    next->catalog = Message_Catalog::find(next->path.c_str(), next->locale.c_str(), next->package.c_str());
    // Published last, with the catalogue already bound, so no reader meets the accepted name with
    // the previous catalogue.
    state_.store(std::move(next));
    return 0;
}

String Locale::get_locale() { return state()->locale; }
String Locale::package() { return state()->package; }
String Locale::path() { return state()->path; }

String Locale::translate(const char* text)
{
    if (!text)
        return String();
    // Holding the record keeps its catalogue alive until the translation is copied, even if
    // another thread switches the language meanwhile.
    const auto current = state();
    // A thread that never called set_locale() picks up a switch here. The result is ignored
    // because the lookup does not depend on the C library settings.
    sync_thread_locale(current->locale.c_str());
    if (current->catalog) {
        if (const char* translation = current->catalog->lookup(text))
            return String(translation);
    }
    return String(text);
}

int QelLocale::set_locale(const char* locale)
{
    // The monitor is recursive, so the base method can lock it again. Holding it across both steps
    // keeps two concurrent switches from pairing one's texts with the other's character map.
    MonitorLock lock(*this);
    const int result = Locale::set_locale(locale, nullptr, nullptr);
    if (result != 0 || !locale)
        return result;
    // A failure is only logged, since the texts have already switched: "fr_FR.ISO-8859-1" gives
    // French texts on the old character map, and the result is still 0.
    if (HXL_Singleton<CharsetTable>::instance()->set_charmap(locale_charset(locale).c_str()) != 0)
        Err("set_locale: set_charmap() failed");
    return 0;
}

std::string locale_charset(const char* locale)
{
    std::string charset;
    if (const char* dot = locale ? std::strchr(locale, '.') : nullptr) {
        charset = dot + 1;
        // Without an "@", find() returns npos and the whole rest is kept; "de_DE.iso88591@euro"
        // gives "iso88591".
        charset = charset.substr(0, charset.find('@'));
    }
    return charset;
}

std::string shown_charset()
{
    Locale* locale = Locale::current();
    return locale ? locale_charset(locale->get_locale().c_str()) : std::string();
}

String i18n(const char* text)
{
    if (!text)
        return String();
    Locale* locale = Locale::current();
    if (!locale)
        return String(text);
    String result = locale->translate(text);
    // A translation that equals its original also counts as not translated here.
    if (result.compare(text) == 0) {
        // The level is checked first so that the escaped copies are built only for a line that
        // will be printed.
        if (locale->log_enabled(HXL_DL_VERBOSE))
            locale->Diag("i18n: \"%s\" -- not translated", escaped(text).c_str());
    } else if (locale->log_enabled(HXL_DL_VERBOSE2)) {
        locale->Debg("i18n: \"%s\" -> \"%s\"", escaped(text).c_str(), escaped(result.c_str()).c_str());
    }
    return result;
}

String i18n_context(const char* text, const char* context)
{
    // "Russian" in the context "menu" becomes "_: menu\nRussian". Without a catalogue entry the
    // whole key comes back, marker included.
    const String key = String::format("_: %s\n%s", context ? context : "", text ? text : "");
    return i18n(key.c_str());
}

String i18n_fit(const char* text, int max)
{
    String copy(text ? text : "");
    Locale* locale = Locale::current();
    if (std::strchr(copy.c_str(), '\n')) {
        copy.replace("\n", "_");
        if (locale)
            locale->Diag("\"%s\" - contained \\n", text);
    }
    // A negative max means no limit. Newlines were replaced one for one before this, so "a\nb\ncd"
    // with max 3 gives "a_b".
    if (max >= 0 && copy.length() > static_cast<HXL_UINT32>(max)) {
        if (locale)
            locale->Diag("\"%s\" - len %d (max %d)", copy.c_str(), static_cast<int>(copy.length()), max);
        copy = String(HXL_String(copy.c_str(), static_cast<HXL_UINT32>(max), 0));
    }
    return copy;
}

String i18n_empty() { return String(); }

}  // namespace KX

KX::String symbol_chars()
{
    // The whole string is the catalogue key, so any edit loses its translation. A hex escape also
    // swallows every hex digit that follows it, so keep digits and the letters a to f from
    // standing directly behind one.
    static const char symbols[] = ".,:;-_#*()'\"@&%/\\<>~+\x81=\x82\x83\x84?!\x87$\x88\x89";
    return KX::i18n(symbols);
}
