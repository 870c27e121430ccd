// The default page data, the section page memories and the steps every page and form shares.
#include "web/page_data.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "config/setting_rules.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_debug_group.h"

HXL_String unknownVar(const HXL_String& name)
{
    HXL_String s("?");
    s.append(name);
    return s;
}

HXL_String pageVarOrUnknown(const HXL_String& name, const HXL_String& page)
{
    HXL_String value = getCommonVar(name, page);
    return value.empty() ? unknownVar(name) : value;
}

HXL_String DefaultTemplate::getVar(const HXL_String& name) { return pageVarOrUnknown(name, page_); }

SectionPageMemories& pageMemories()
{
    static SectionPageMemories memories;
    return memories;
}

void resetPageMemories() { pageMemories() = SectionPageMemories(); }

void renderPage(HTTP* http, const char* page, TemplateData* data)
{
    HXL_String path = http->getWebDir();
    path.append("/template/");
    path.append(page);
    path.append(".html");
    renderTemplate(path, http, data);
}

void traceFormQuery(const char* function, HTTP* http, const char* equals)
{
    if (webs().enabled(3))
        webs().print(3, "%s: QUERY%s%s\n", function, equals, maskSecrets(http->getQuery()).c_str());
}

bool formSaves(HTTP* http) { return http->getVar("Save", "") == "Update"; }

const char* const kSecretPlaceholder = "********";

HXL_String secretInputValue(const HXL_String& stored)
{
    return stored.empty() ? HXL_String() : HXL_String(kSecretPlaceholder);
}

void storePostedSecret(HTTP* http, const char* field, KX::String& stored)
{
    HXL_String posted = http->getVar(field, "");
    if (posted != kSecretPlaceholder)
        stored = posted;
}

PostedSettings::PostedSettings(HTTP* http, const char* section, FormMessage& shown)
    : http_(http)
    , section_(section)
    , shown_(shown)
{
}

bool PostedSettings::check(const char* key, const char* value) { return check(key, HXL_String(value ? value : "")); }

bool PostedSettings::check(const char* key, const HXL_String& value)
{
    const KX::String why = setting_refusal(section_, key, value.c_str(), value.length());
    if (why.empty())
        return true;
    refuse(why);
    return false;
}

void PostedSettings::refuse(const KX::String& why)
{
    HXL_String refusal(why.c_str());
    refusal.append("; it was kept. ");
    refusals_.append(refusal);
    shown_.add(refusal);
    WEBS_LOG(2, "refused: %s\n", why.c_str());
}

bool PostedSettings::value(const char* field, const char* key, HXL_String& posted, const char* def)
{
    posted = http_->getVar(field, def);
    return check(key, posted);
}

bool PostedSettings::text(const char* field, const char* key, KX::String& stored, const char* def)
{
    HXL_String posted;
    if (!value(field, key, posted, def))
        return false;
    stored = posted;
    return true;
}

bool PostedSettings::selectedFlag(
    const char* field, const char* key, const char* onIndex, const char* offIndex, bool& stored)
{
    const HXL_String posted = http_->getVar(field, "");
    if (posted.empty() && http_->getVar(field, "-") == "-")
        return true;
    // A choice of the list, unless a NUL hides more behind it; other text is checked as the flag's.
    if (!holdsNul(posted) && (posted == onIndex || posted == offIndex)) {
        stored = posted == onIndex;
        return true;
    }
    if (!check(key, posted))
        return false;
    stored = strcasecmp(posted.c_str(), "yes") == 0;
    return true;
}

bool PostedSettings::secret(const char* field, const char* key, KX::String& stored)
{
    const HXL_String posted = http_->getVar(field, "");
    if (posted == kSecretPlaceholder)
        return true;
    if (!check(key, posted))
        return false;
    stored = posted;
    return true;
}

bool PostedSettings::numberValue(const char* field, const char* key, long def, long scale, long& value)
{
    // A field the page does not post keeps the default; a posted one is checked as it was typed, so
    // "12abc" and an empty field are refused rather than read as 12 or as the default.
    const HXL_String posted = http_->getVar(field, "");
    const bool absent = posted.empty() && http_->getVar(field, "-") == "-";
    if (absent) {
        value = def * scale;
        return check(key, KX::String::format("%ld", def).c_str());
    }
    // The rule is the stored text's: a page in seconds is checked in seconds, then scaled.
    if (!check(key, posted))
        return false;
    value = std::strtol(posted.c_str(), nullptr, 10) * scale;
    return true;
}

HXL_String FormMessage::take()
{
    const HXL_String text = htmlEscape(HXL_String(text_.c_str()));
    text_.clear();
    return text;
}

HXL_String yesNoSelect(const char* name, bool on)
{
    static const char* const yesNo[] = {"Yes", "No", nullptr};
    return selectByValueHtml(name, yesNo, on ? "Yes" : "No", false, "");
}
