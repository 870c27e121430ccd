// Widget builders, response header, redirects and the locale charsets of the web pages.
#include "web/page_output.h"

#include <cstring>

#include "web/web_actions.h"
#include "web/web_debug_group.h"

// Works in one pass, so the ampersands it inserts are not escaped again. Text that is already
// escaped does change: "&lt;" becomes "&amp;lt;", so a value should go through here once. Other
// bytes are copied unchanged, whatever their charset.
HXL_String htmlEscape(const HXL_String& text)
{
    HXL_String out;
    const char* s = text.c_str();
    for (HXL_UINT32 i = 0; i < text.length(); ++i) {
        switch (s[i]) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        case '\'':
            out.append("&#39;");
            break;
        default:
            out.append(s + i, 1);
            break;
        }
    }
    return out;
}

// The name serves as both id and form field name.
HXL_String checkboxHtml(const HXL_String& name, bool ticked, bool disabled, bool onChange)
{
    HXL_String n = htmlEscape(name);
    HXL_String s;
    s.format("<input type=checkbox id='%s' name='%s'", n.c_str(), n.c_str());
    if (ticked)
        s.append(" CHECKED");
    if (disabled)
        s.append(" DISABLED");
    // The handler's name is built from the field name: "vad" calls vad_changed, so a page that
    // sets onChange has to define that script function.
    if (onChange) {
        s.append(" onClick='");
        s.append(n);
        s.append("_changed(this.checked)'");
    }
    s.append(">");
    return s;
}

// Writes the opening tag at once; addOption and close then append to the same markup_, so the
// order of calls is the order of the output.
HtmlSelect::HtmlSelect(const HXL_String& name, bool disabled, const HXL_String& extra)
{
    HXL_String n = htmlEscape(name);
    markup_.format("<select size='1' name='%s' id='%s'", n.c_str(), n.c_str());
    if (disabled)
        markup_.append(" DISABLED");
    // The extra text goes in as it stands, so it must be complete attribute markup such as
    // onChange='f()'.
    if (!extra.empty()) {
        markup_.append(" ");
        markup_.append(extra);
    }
    markup_.append(">\r\n");
}

// Must be called before close, otherwise the option would land behind the closing tag. Nothing
// here stops several options from being marked as selected.
void HtmlSelect::addOption(const HXL_String& value, const HXL_String& label, bool selected)
{
    markup_.append("<option value='");
    markup_.append(htmlEscape(value));
    markup_.append("'");
    if (selected)
        markup_.append(" SELECTED");
    markup_.append(">");
    markup_.append(htmlEscape(label));
    markup_.append("</option>\r\n");
}

// closed_ keeps a second call from adding another closing tag; both calls give the same markup.
HXL_String HtmlSelect::close()
{
    if (!closed_) {
        markup_.append("</select>\r\n");
        closed_ = true;
    }
    return markup_;
}

// The submitted value is the position in items, not the text. A selected index that is out of
// range or belongs to an empty item marks nothing, and null items give a select without options.
HXL_String selectByIndexHtml(
    const HXL_String& name, const char* const* items, int selected, bool disabled, const HXL_String& extra)
{
    HtmlSelect select(name, disabled, extra);
    for (int i = 0; items && items[i]; ++i)
        if (items[i][0])
            select.addOption(intToString(i), items[i], i == selected);
    return select.close();
}

// Here the text is both value and label, and an empty item does get an option, unlike in
// selectByIndexHtml.
HXL_String selectByValueHtml(const HXL_String& name, const char* const* items, const HXL_String& selected,
    bool disabled, const HXL_String& extra)
{
    HtmlSelect select(name, disabled, extra);
    for (int i = 0; items && items[i]; ++i)
        select.addOption(items[i], items[i], selected == items[i]);
    return select.close();
}

HXL_String textInputHtml(const HXL_String& name, const HXL_String& value, bool disabled, int maxlength, int size,
    bool password, const HXL_String& extra)
{
    HXL_String n = htmlEscape(name);
    HXL_String s;
    s.format("<input type='%s' name='%s' id='%s'", password ? "password" : "text", n.c_str(), n.c_str());
    if (disabled)
        s.append(" disabled");
    // An empty value leaves the attribute out altogether.
    if (!value.empty()) {
        s.append(" value='");
        s.append(htmlEscape(value));
        s.append("'");
    }
    if (maxlength > 0) {
        HXL_String m;
        m.format(" maxlength='%d'", maxlength);
        s.append(m);
    }
    // Without a size the field is as wide as its maxlength: 32 and 0 give size 32. With neither
    // above zero, both attributes are left out.
    if (size <= 0 && maxlength > 0)
        size = maxlength;
    if (size > 0) {
        HXL_String z;
        z.format(" size='%d'", size);
        s.append(z);
    }
    if (!extra.empty()) {
        s.append(" ");
        s.append(extra);
    }
    s.append(">");
    return s;
}

HXL_String submitButtonHtml(bool disabled)
{
    HXL_String s("<input type='submit' id='Save' name='Save' value='Update'");
    if (disabled)
        s.append(" disabled");
    s.append(">");
    return s;
}

// Has to come before any body output, because the empty line at its end closes the header.
void writeHttpOkHeader(HTTP* http, const char* contentType)
{
    http->write("HTTP/1.0 200 OK\r\n");
    http->write("Server: GoAhead-Webs\r\n");
    http->write("Pragma: no-cache\r\n");
    http->write("Cache-Control: no-cache\r\n");
    HXL_String type("Content-Type: ");
    type.append(contentType);
    type.append("\r\n");
    http->write(type);
    http->write("\r\n");
}

namespace {
// A location of the interface's own: "syslog", or a page of the front controller.
bool ownLocation(const HXL_String& target)
{
    // The array includes the terminating NUL, so its size less one is the length of the text, 17.
    static const char prefix[] = "kx7config?action=";
    if (target == "syslog")
        return true;
    // The prefix test has to come first: only after a match is it certain that the target has 17
    // characters to step over. The remainder must then be a known action as a whole.
    return std::strncmp(target.c_str(), prefix, sizeof prefix - 1) == 0 &&
        isWebAction(target.c_str() + sizeof prefix - 1);
}
}  // namespace

void redirect(const HXL_String& target, HTTP* http, bool isUrl)
{
    // Anything but the interface's own pages goes to the main page.
    bool own = isUrl ? ownLocation(target) : isWebAction(target.c_str());
    // The fallback has to match the form of the target, since a plain action name gets its
    // "kx7config?action=" only when the script line is written.
    HXL_String where = own ? target : HXL_String(isUrl ? "kx7config?action=main" : "main");
    WEBS_LOG(3, "Redirecting to %s\n", where.c_str());
    writeHttpOkHeader(http, "text/html");
    http->write("<html>\r\n");
    http->write("<script language=\"JavaScript\">\r\n");
    http->write("<!--\r\n");
    HXL_String line;
    // By now the text is either one that passed the check above or the fixed fallback, so it can
    // stand in the quoted script string without escaping.
    line.format(isUrl ? "window.location = '%s'\r\n" : "window.location = 'kx7config?action=%s'\r\n", where.c_str());
    http->write(line);
    http->write("//-->\r\n");
    http->write("</script>\r\n");
    http->write("</html>\r\n");
}

// Both exceptions are thrown before any output, so the caller can still send a different response.
// An empty field counts as missing.
void redirectNext(HTTP* http)
{
    HXL_String next = http->getVar("nextAction", "");
    if (next.empty())
        next = http->getVar("form", "");
    if (next.empty()) {
        HXL_String text("redirectNext: NEITHER 'nextAction' NOR 'form' fields found in the form, query=");
        text.append(maskSecrets(http->getQuery()));
        throw NotFoundException(text.c_str());
    }
    // redirect would quietly go to the main page for an unknown name; here the form gets an
    // exception instead. A bad "nextAction" does not fall back to "form".
    if (!isWebAction(next.c_str()))
        throw NotFoundException("redirectNext: the form names no page of this interface");
    redirect(next, http, false);
}

// The comparison is exact, so "ru_RU" without its suffix gets the default. The result points to a
// string literal and needs no freeing; locale must not be null.
const char* charsetForLocale(const char* locale)
{
    static const struct {
        const char* locale;
        const char* charset;
    } table[] = {{"ru_RU.iso88595", "ISO-8859-5"}, {"uk_UA.iso88595", "ISO-8859-5"}, {"el_GR.iso88597", "ISO-8859-7"},
        {"pl_PL.iso88592", "ISO-8859-2"}};
    for (const auto& row : table)
        if (std::strcmp(row.locale, locale) == 0)
            return row.charset;
    return "windows-1252";
}
