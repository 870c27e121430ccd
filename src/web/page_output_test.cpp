// Widget HTML, escaping, response header, redirects, charsets and the text functions of the web code.
#include "web/page_output.h"

#include <gtest/gtest.h>

#include "web/web_test_support.h"

namespace {

using PageOutput = Runtime_Test;

TEST_F(PageOutput, Widgets)
{
    // The onClick handler takes its name from the field, here vad_changed.
    EXPECT_STREQ(checkboxHtml("vad", true, false, true).c_str(),
        "<input type=checkbox id='vad' name='vad' CHECKED onClick='vad_changed(this.checked)'>");
    EXPECT_STREQ(checkboxHtml("x", false, true, false).c_str(), "<input type=checkbox id='x' name='x' DISABLED>");
    // The empty middle item gives no option but keeps its number, so G729 stays at 2 and is the
    // one selected.
    const char* items[] = {"G711u", "", "G729", nullptr};
    EXPECT_STREQ(selectByIndexHtml("codec", items, 2, false, "").c_str(),
        "<select size='1' name='codec' id='codec'>\r\n<option value='0'>G711u</option>\r\n"
        "<option value='2' SELECTED>G729</option>\r\n</select>\r\n");
    const char* zones[] = {"UTC", "CET", nullptr};
    // The extra text comes out unescaped, after DISABLED.
    EXPECT_STREQ(selectByValueHtml("tz", zones, "CET", true, "onChange='f()'").c_str(),
        "<select size='1' name='tz' id='tz' DISABLED onChange='f()'>\r\n<option value='UTC'>UTC</option>\r\n"
        "<option value='CET' SELECTED>CET</option>\r\n</select>\r\n");
    HtmlSelect s("a", false, "");
    // Closes once here and again in the check below, which expects a single closing tag.
    s.close();
    EXPECT_STREQ(s.close().c_str(), "<select size='1' name='a' id='a'>\r\n</select>\r\n");

    // The cases cover size taken from maxlength, neither of them given, a size that differs from
    // maxlength, and a value containing all five escaped characters.
    const struct {
        const char* value;
        bool disabled;
        int maxlength, size;
        bool password;
        const char* html;
    } inputs[] = {
        {"", false, 32, 0, false, "<input type='text' name='n' id='n' maxlength='32' size='32'>"},
        {"", false, 0, 0, false, "<input type='text' name='n' id='n'>"},
        {"v", true, 10, 5, true, "<input type='password' name='n' id='n' disabled value='v' maxlength='10' size='5'>"},
        {"a'b<c>&\"", false, 0, 7, false,
            "<input type='text' name='n' id='n' value='a&#39;b&lt;c&gt;&amp;&quot;' size='7'>"},
    };
    for (const auto& c : inputs)
        EXPECT_STREQ(textInputHtml("n", c.value, c.disabled, c.maxlength, c.size, c.password, "").c_str(), c.html);
    EXPECT_STREQ(submitButtonHtml(true).c_str(), "<input type='submit' id='Save' name='Save' value='Update' disabled>");

    // Values and labels from outside can't close their attribute or open a tag.
    HtmlSelect evil("e", false, "");
    // The quote in the value comes out as "&#39;", so the would-be second attribute stays part of
    // the value.
    evil.addOption("x' onmouseover='y", "<script>", false);
    EXPECT_STREQ(evil.close().c_str(),
        "<select size='1' name='e' id='e'>\r\n<option value='x&#39; onmouseover=&#39;y'>&lt;script&gt;"
        "</option>\r\n</select>\r\n");
}

TEST_F(PageOutput, HeaderAndRedirects)
{
    RecordingHTTP h;
    writeHttpOkHeader(&h, "application/config");
    // writes holds one element per write call, so this checks how the header is split up as well
    // as its text; the last element is the empty line that ends it.
    EXPECT_EQ(h.writes,
        (std::vector<std::string> {"HTTP/1.0 200 OK\r\n", "Server: GoAhead-Webs\r\n", "Pragma: no-cache\r\n",
            "Cache-Control: no-cache\r\n", "Content-Type: application/config\r\n", "\r\n"}));
    // Head and tail are the same for every redirect; only the script line between them depends on
    // the target.
    const std::string head =
        "HTTP/1.0 200 OK\r\nServer: GoAhead-Webs\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
        "Content-Type: text/html\r\n\r\n<html>\r\n<script language=\"JavaScript\">\r\n<!--\r\n";
    const std::string tail = "//-->\r\n</script>\r\n</html>\r\n";
    // The first three targets are accepted as they are. The last three are an unknown action name,
    // a foreign address and a known action with a stray quote behind it, and all of them end at
    // the main page.
    const struct {
        const char* target;
        bool url;
        const char* line;
    } cases[] = {
        {"main", false, "window.location = 'kx7config?action=main'\r\n"},
        {"syslog", true, "window.location = 'syslog'\r\n"},
        {"kx7config?action=PSettings", true, "window.location = 'kx7config?action=PSettings'\r\n"},
        {"nowhere';alert(1);'", false, "window.location = 'kx7config?action=main'\r\n"},
        {"http://elsewhere.example/", true, "window.location = 'kx7config?action=main'\r\n"},
        {"kx7config?action=main'", true, "window.location = 'kx7config?action=main'\r\n"},
    };
    for (const auto& c : cases) {
        // A fresh recorder per case keeps the output of one redirect out of the next comparison.
        RecordingHTTP r;
        redirect(c.target, &r, c.url);
        EXPECT_EQ(r.out, head + c.line + tail) << c.target;
    }
}

TEST_F(PageOutput, RedirectNextNamesAPageOfTheInterface)
{
    RecordingHTTP form;
    // With "nextAction" missing, the page named by "form" is used.
    form.vars = {{"form", "Maint_ChangePwd"}};
    redirectNext(&form);
    // The closing quote is part of the search text, so a longer action name that merely starts the
    // same would not match.
    EXPECT_NE(form.out.find("action=Maint_ChangePwd'"), std::string::npos);

    RecordingHTTP next;
    // Both fields are set, and "nextAction" wins.
    next.vars = {{"form", "Maint_ChangePwd"}, {"nextAction", "main"}};
    redirectNext(&next);
    EXPECT_NE(next.out.find("action=main'"), std::string::npos);

    RecordingHTTP neither;
    neither.query = "a=1";
    try {
        redirectNext(&neither);
        ADD_FAILURE() << "no exception";
    } catch (const NotFoundException& e) {
        // The message quotes the query; "a=1" holds nothing that gets masked and so appears
        // unchanged.
        EXPECT_STREQ(e.what(), "redirectNext: NEITHER 'nextAction' NOR 'form' fields found in the form, query=a=1");
    }
    // The exception comes before the header is written, so no output has been produced.
    EXPECT_EQ(neither.out, "");

    RecordingHTTP foreign;
    foreign.vars = {{"nextAction", "javascript:alert(1)"}};
    // An unknown name in the form throws, where a direct call of redirect would have gone to the
    // main page.
    EXPECT_THROW(redirectNext(&foreign), NotFoundException);
    EXPECT_EQ(foreign.out, "");
}

TEST_F(PageOutput, Charsets)
{
    EXPECT_STREQ(charsetForLocale("ru_RU.iso88595"), "ISO-8859-5");
    EXPECT_STREQ(charsetForLocale("uk_UA.iso88595"), "ISO-8859-5");
    EXPECT_STREQ(charsetForLocale("el_GR.iso88597"), "ISO-8859-7");
    EXPECT_STREQ(charsetForLocale("pl_PL.iso88592"), "ISO-8859-2");
    // A locale without its suffix and one with its case swapped both miss the table and get the
    // default.
    EXPECT_STREQ(charsetForLocale("ru_RU"), "windows-1252");
    EXPECT_STREQ(charsetForLocale("RU_ru.iso88595"), "windows-1252");
}

TEST_F(PageOutput, TextFunctions)
{
    // The search starts at index 2, which passes over the match at 1 and finds the one at 4.
    EXPECT_EQ(findString("abcabc", "bc", 2), 4);
    EXPECT_EQ(findString("abc", "x", 0), -1);
    // An empty search text is found at the start position, even at the very end of the text.
    EXPECT_EQ(findString("abc", "", 3), 3);
    // The second number is an end position that is not included, so 3 to 3 is empty and 1 to 4
    // gives three characters; -1 stands for the end of the text.
    EXPECT_STREQ(substring("abcdef", 3, 3).c_str(), "");
    EXPECT_STREQ(substring("abcdef", 2, -1).c_str(), "cdef");
    EXPECT_STREQ(substring("abcdef", 1, 4).c_str(), "bcd");
    // Inserted text is not searched again: each of the two percent signs becomes two, giving four.
    EXPECT_STREQ(replaceAll("a%%b", "%", "%%").c_str(), "a%%%%b");
    EXPECT_STREQ(replaceAll("xyz", "%", "%%").c_str(), "xyz");
    // Matches are taken from the left without overlap, so the third "a" is left over.
    EXPECT_STREQ(replaceAll("aaa", "aa", "b").c_str(), "ba");
    EXPECT_STREQ(intToString(-42).c_str(), "-42");
    EXPECT_TRUE(containsString("hello", "ll"));
    EXPECT_FALSE(containsString("hello", "lo!"));

    RecordingHTTP h;
    h.vars = {{"empty", ""}, {"x", "x"}, {"n", "80x"}};
    // A missing field and an empty one both give the default, but text without leading digits
    // gives 0, and "80x" gives the 80 in front.
    EXPECT_EQ(h.getIntVar("absent", 5060), 5060);
    EXPECT_EQ(h.getIntVar("empty", 5060), 5060);
    EXPECT_EQ(h.getIntVar("x", 5060), 0);
    EXPECT_EQ(h.getIntVar("n", 5060), 80);
    // For getVar, by contrast, an empty field is present, so the default is not used.
    EXPECT_STREQ(h.getVar("empty", "def").c_str(), "");
}

}  // namespace

namespace {

// Masking goes by the variable's name, not its value: "x=pwd" stays as it is. The replacement is
// eight stars whatever the length, so "secret" and "a" look the same.
TEST_F(PageOutput, ValuesOfSecretVariablesAreMasked)
{
    const struct {
        const char* query;
        const char* masked;
    } rows[] = {
        {"form=Login&Save=Login&password=secret", "form=Login&Save=Login&password=********"},
        {"oldPwd=a&newPwd=b&x=pwd", "oldPwd=********&newPwd=********&x=pwd"},
        {"PASSWORD=s&%70assword=t", "PASSWORD=********&%70assword=********"},
        {"password&a=1", "password&a=1"},
        {"", ""},
        {"a=1&&b=2&", "a=1&&b=2&"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(maskSecrets(row.query).c_str(), row.masked) << row.query;
}

}  // namespace
