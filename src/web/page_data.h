// What every page shares: the page data of pages without variables, section page memories, form steps.
#pragma once

#include <cstdint>
#include <string>

#include "hxl/hxl_string.h"
#include "hxl/kx_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// Page data that answers only the common frame for its page name, "?name" for anything else.
class DefaultTemplate : public TemplateData {
public:
    explicit DefaultTemplate(const char* page)
        : page_(page)
    {
    }
    HXL_String getVar(const HXL_String& name) override;

private:
    HXL_String page_;
};

// The frame's answer for the page, else "?" and the name (a misspelt variable shows in the page).
HXL_String pageVarOrUnknown(const HXL_String& name, const HXL_String& page);
HXL_String unknownVar(const HXL_String& name);

// The sub-page each section of the side menu shows again from its entry page. Touched only by the
// web server thread.
struct SectionPageMemories {
    int info = 0;
    int logs = 0;
    int phoneBook = 0;
    int userSettings = 0;
    int pSettings = 0;
    int maint = 7;
};
SectionPageMemories& pageMemories();
// Back to the values at start (tests: a restart of the phone).
void resetPageMemories();

// Renders "<web dir>/template/<page>.html" with the data.
void renderPage(HTTP* http, const char* page, TemplateData* data);

// First step of every form: at "webs" level 3 the form's name and its query, passwords masked
// ("QUERY=" or, as some forms write it, "QUERY =").
void traceFormQuery(const char* function, HTTP* http, const char* equals = "=");
// True when the form's submit button posted Save=Update.
bool formSaves(HTTP* http);

// What a password input shows when a secret is stored: the secret itself never reaches the browser.
extern const char* const kSecretPlaceholder;
// The value for a secret's input: the placeholder when one is stored, else empty.
HXL_String secretInputValue(const HXL_String& stored);
// A posted secret: the placeholder keeps the stored one, empty clears it, other text replaces it.
void storePostedSecret(HTTP* http, const char* field, KX::String& stored);
// A message a form leaves for the next rendering of its page, shown once; web server thread only.
class FormMessage {
public:
    void add(const HXL_String& text) { text_.append(text.c_str()); }
    // The message HTML-escaped; it is then forgotten.
    HXL_String take();
    void clear() { text_.clear(); }

private:
    std::string text_;  // a plain string: it outlives the string manager at exit
};
// The posted fields of one configuration section, stored through the settings' rules: a value that
// its rule refuses keeps the stored one, and the refusal goes at once to the message its page shows,
// so that every form says what it refused, naming the setting, in the order posted.
class PostedSettings {
public:
    PostedSettings(HTTP* http, const char* section, FormMessage& shown);

    // A text field (def when absent). False when refused.
    bool text(const char* field, const char* key, KX::String& stored, const char* def = "");
    // The posted text of a field (def when absent) for the form to read as it reads it. False when
    // refused.
    bool value(const char* field, const char* key, HXL_String& posted, const char* def = "");
    // A flag chosen from a list by index: onIndex sets it, offIndex clears it, an absent field keeps
    // it; other text is checked as the flag's text. False when refused.
    bool selectedFlag(const char* field, const char* key, const char* onIndex, const char* offIndex, bool& stored);
    // A secret field: the placeholder keeps the stored one, other text is checked and stored.
    bool secret(const char* field, const char* key, KX::String& stored);
    // A number field: def when the page does not post it, else its digits as typed (an empty field or
    // other text is refused), times scale (a page in seconds for a setting in milliseconds). False
    // when refused.
    template <class T> bool number(const char* field, const char* key, long def, T& stored, long scale = 1)
    {
        long value = 0;
        if (!numberValue(field, key, def, scale, value))
            return false;
        stored = static_cast<T>(value);
        return true;
    }
    // Whether the value conforms to the key's rule; a refusal is gathered. False when refused.
    bool check(const char* key, const char* value);
    // The same for a posted text, NUL bytes included.
    bool check(const char* key, const HXL_String& value);
    // Gathers a refusal the form found itself (a rule over several fields).
    void refuse(const KX::String& why);
    // "KEY ...; it was kept. " for each field this object refused, in the order posted.
    const HXL_String& refusals() const { return refusals_; }

private:
    bool numberValue(const char* field, const char* key, long def, long scale, long& value);

    HTTP* http_;
    const char* section_;
    FormMessage& shown_;
    HXL_String refusals_;
};
// The yes/no selector ("Yes", "No") of a flag.
HXL_String yesNoSelect(const char* name, bool on);
