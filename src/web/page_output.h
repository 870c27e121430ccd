// Output shared by pages and forms: widget HTML, the plain response header, redirects, charsets.
#pragma once

#include "hxl/hxl_exception.h"
#include "hxl/hxl_string.h"
#include "web/http.h"

// A form names no page to go on to.
class NotFoundException : public HXL_Exception {
public:
    explicit NotFoundException(const char* text)
        : HXL_Exception("%s", text)
    {
    }
};

// Text made safe for HTML text and quoted attributes (& < > " ').
HXL_String htmlEscape(const HXL_String& text);

HXL_String checkboxHtml(const HXL_String& name, bool ticked, bool disabled, bool onChange);

// Builder of one select element.
class HtmlSelect {
public:
    HtmlSelect(const HXL_String& name, bool disabled, const HXL_String& extra);
    ~HtmlSelect() { }
    void addOption(const HXL_String& value, const HXL_String& label, bool selected);
    // Appends the closing tag the first time; the markup.
    HXL_String close();

private:
    HXL_String markup_;
    bool closed_ = false;
};

// items: NUL-terminated texts ended by a null entry; empty items count but give no option.
HXL_String selectByIndexHtml(
    const HXL_String& name, const char* const* items, int selected, bool disabled, const HXL_String& extra);
HXL_String selectByValueHtml(const HXL_String& name, const char* const* items, const HXL_String& selected,
    bool disabled, const HXL_String& extra);
HXL_String textInputHtml(const HXL_String& name, const HXL_String& value, bool disabled, int maxlength, int size,
    bool password, const HXL_String& extra);
HXL_String submitButtonHtml(bool disabled);

void writeHttpOkHeader(HTTP* http, const char* contentType);
// A 200 page whose script moves the browser on: to "kx7config?action=" and the action name, or to
// the location itself when isUrl is set. Only the interface's own pages are reached.
void redirect(const HXL_String& target, HTTP* http, bool isUrl);
// To the page named by "nextAction", else by "form"; NotFoundException when neither names a page.
void redirectNext(HTTP* http);
const char* charsetForLocale(const char* locale);
