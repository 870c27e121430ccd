// The default page data, the section page memories and the steps every page and form shares.
#include "web/page_data.h"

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

bool storePosted16(HTTP* http, const char* field, int def, uint16_t& stored)
{
    const int value = http->getIntVar(field, def);
    if (value < 0 || value > 65535)
        return false;
    stored = static_cast<uint16_t>(value);
    return true;
}

HXL_String yesNoSelect(const char* name, bool on)
{
    static const char* const yesNo[] = {"Yes", "No", nullptr};
    return selectByValueHtml(name, yesNo, on ? "Yes" : "No", false, "");
}
