// Template engine: data tags, repeat blocks, nesting, and the markers of every kind of fault.
#include "web/template_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>

#include "web/web_test_support.h"

namespace {

// Values by name; for each block name a queue of answers to repeat().
class ScriptedData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override
    {
        auto it = values.find(name.c_str());
        return it == values.end() ? HXL_String("?") : HXL_String(it->second.c_str());
    }
    bool repeat(const HXL_String& name) override
    {
        ++asked[name.c_str()];
        auto& q = rows[name.c_str()];
        if (always.count(name.c_str()))
            return true;
        if (q.empty())
            return false;
        bool r = q.front();
        q.pop_front();
        return r;
    }
    std::map<std::string, std::string> values;
    std::map<std::string, std::deque<bool>> rows;
    std::map<std::string, int> asked;
    std::map<std::string, bool> always;
};

class TemplateTest : public Runtime_Test {
protected:
    std::string render(const char* text, ScriptedData& data)
    {
        RecordingHTTP http;
        HXL_String path("(memory)");
        TemplateProcessor p(path, &http, &data);
        p.processText(text);
        return http.out;
    }
    std::string render(const char* text)
    {
        ScriptedData none;
        return render(text, none);
    }
};

TEST_F(TemplateTest, TextAndDataTags)
{
    ScriptedData d;
    d.values = {{"title", "50% [%x%]"}, {"", "empty-name"}};
    const struct {
        const char* tmpl;
        const char* out;
    } cases[] = {
        {"plain <b>text</b>", "plain <b>text</b>"},
        {"", ""},
        {"<[%title%]>", "<50% [%x%]>"},
        {"<[%data:title%]>", "<50% [%x%]>"},
        {"[%foo:bar%]", "[UNKNOWN TAG TYPE: 'foo']"},
        {"x[%a:b", "x[CLOSING BRACKET NOT FOUND]a:b"},
        {"[%%]", "empty-name"},
        {"a%]b[%title%]%]", "a%]b50% [%x%]%]"},
        {"[%x%]:y", "?:y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.tmpl, d), c.out) << c.tmpl;
}

TEST_F(TemplateTest, RepeatBlocks)
{
    ScriptedData three;
    three.rows["rows"] = {true, true, true, false};
    EXPECT_EQ(render("<[%repeat:rows%]x[%end:rows%]>", three), "<xxx>");
    EXPECT_EQ(three.asked["rows"], 4);

    ScriptedData none;
    EXPECT_EQ(render("<[%repeat:rows%]x[%end:rows%]>", none), "<>");

    ScriptedData forever;
    forever.always["rows"] = true;
    EXPECT_EQ(render("[%repeat:rows%]x[%end:rows%]", forever),
        std::string(201, 'x') + "[MAXIMUM AMOUNT OF ITERATIONS EXCEDED for 'rows']");
    EXPECT_EQ(forever.asked["rows"], 202);

    ScriptedData nested;
    nested.rows["a"] = {true, true, false};
    nested.rows["b"] = {true, false, true, false};
    EXPECT_EQ(render("[%repeat:a%]<[%repeat:b%]x[%end:b%]>[%end:a%]", nested), "<x><x>");
}

TEST_F(TemplateTest, RepeatFaults)
{
    ScriptedData missing_false;
    EXPECT_EQ(render("[%repeat:rows%]after", missing_false),
        "[REPEATER END TAG NOT FOUND '[%end:rows']"
        "[UNEXPECTED REPEATER END TAG for 'rows']after");

    ScriptedData missing_true;
    missing_true.rows["rows"] = {true};
    EXPECT_EQ(render("[%repeat:rows%]after", missing_true), "[REPEATER END TAG NOT FOUND '[%end:rows']after");

    ScriptedData lone;
    EXPECT_EQ(render("a[%end:rows%]b", lone), "a[UNEXPECTED REPEATER END TAG for 'rows']b");
    ScriptedData lone_true;
    lone_true.rows["rows"] = {true};
    EXPECT_EQ(render("a[%end:rows%]b", lone_true), "a[UNEXPECTED REPEATER END TAG for 'rows']b");

    ScriptedData crossed;
    crossed.rows["a"] = {true, true};
    crossed.rows["b"] = {true, false};
    EXPECT_EQ(render("[%repeat:a%][%repeat:b%][%end:a%][%end:b%]", crossed),
        "[UNEXPECTED REPEATER END TAG for 'a', 'b' IS NOT CLOSED]");

    ScriptedData unclosed_end;
    unclosed_end.rows["r"] = {true};
    EXPECT_EQ(render("[%repeat:r%]x[%end:r", unclosed_end),
        "REPEATER END TAG HAS NO CLOSIING BRACKET '[%end:r']x[CLOSING BRACKET NOT FOUND]end:r");
}

TEST_F(TemplateTest, FilesAreReadWholeAndMissingOnesWriteNothing)
{
    char path[] = "/tmp/kxtmplXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string body = std::string(3000, 'a') + "[%v%]" + std::string(1500, 'b');
    ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(fd);
    ScriptedData d;
    d.values["v"] = "V";
    RecordingHTTP http;
    renderTemplate(path, &http, &d);
    EXPECT_EQ(http.out, std::string(3000, 'a') + "V" + std::string(1500, 'b'));
    unlink(path);

    RecordingHTTP none;
    renderTemplate("/nonexistent/template.html", &none, &d);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.writes.empty());
}

}  // namespace
