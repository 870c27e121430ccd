// Tests of the free key/value section and the DSP section.
#include "config/config_section.h"

#include "config/config_test_env.h"

namespace {

class ConfigSectionTest : public ConfigTest { };

HXL_String_List lines(std::initializer_list<const char*> texts)
{
    HXL_String_List list;
    for (const char* t : texts)
        list.push_back(t);
    return list;
}

TEST_F(ConfigSectionTest, KeysDifferingInCaseAreOneKey)
{
    config_section s("X", 0);
    s.set("Mode", "2");
    s.set("MODE", "3");
    ASSERT_EQ(s.values().size(), 1u);
    EXPECT_STREQ(s.values().begin()->first.c_str(), "Mode");
    EXPECT_STREQ(s.find_value("mode").c_str(), "3");
}

TEST_F(ConfigSectionTest, ParseKeepsOnlyKeyValueLines)
{
    config_section s("X", 0);
    s.parse(lines({"A= 5 ", "B=x=y", "C", "=7", "D="}));
    EXPECT_EQ(s.values().size(), 3u);
    EXPECT_STREQ(s.values().at(KX::String("A")).c_str(), "5");
    EXPECT_STREQ(s.find_value("").c_str(), "7");
    EXPECT_STREQ(s.values().at(KX::String("D")).c_str(), "");
    EXPECT_EQ(s.get_int("D", 9), 9);
    EXPECT_TRUE(s.find_value("B").empty());
}

TEST_F(ConfigSectionTest, TypedGetters)
{
    config_section s("X", 0);
    struct {
        const char* value;
        int as_bool;  // -1: default (given as true and false)
    } bools[] = {{"TRUE", 1}, {" on ", 1}, {"1", 1}, {"yes", 0}, {"off", 0}, {"2", 0}, {"   ", -1}};
    for (const auto& c : bools) {
        s.set("b", c.value);
        if (c.as_bool < 0) {
            EXPECT_TRUE(s.get_bool("b", true));
            EXPECT_FALSE(s.get_bool("b", false));
        } else {
            EXPECT_EQ(s.get_bool("b", !c.as_bool), c.as_bool == 1) << c.value;
        }
    }
    EXPECT_TRUE(s.get_bool("missing", true));

    struct {
        const char* value;
        int expected;
    } ints[] = {{"12abc", 12}, {"abc", 0}, {"", 7}, {" -3", -3}};
    for (const auto& c : ints) {
        s.set("i", c.value);
        EXPECT_EQ(s.get_int("i", 7), c.expected) << c.value;
        EXPECT_EQ(s.get_long("i", 7), c.expected) << c.value;
    }
    s.set("f", "1.25");
    EXPECT_FLOAT_EQ(s.get_float("f", 9.0f), 1.25f);
    EXPECT_STREQ(s.get_value("none", "dflt").c_str(), "dflt");
}

TEST_F(ConfigSectionTest, TypedSetters)
{
    config_section s("X", 0);
    s.set_bool("b", true);
    s.set_float("f", 0.25f);
    s.set_int("i", -4);
    s.set_long("l", 123456789L);
    s.set("v", " padded ");
    EXPECT_STREQ(s.values().at(KX::String("b")).c_str(), "1");
    EXPECT_STREQ(s.values().at(KX::String("f")).c_str(), "0.250000");
    EXPECT_STREQ(s.values().at(KX::String("i")).c_str(), "-4");
    EXPECT_STREQ(s.values().at(KX::String("l")).c_str(), "123456789");
    EXPECT_STREQ(s.values().at(KX::String("v")).c_str(), " padded ");
    EXPECT_STREQ(s.find_value("v").c_str(), "padded");
}

TEST_F(ConfigSectionTest, TextFormAndKeyOrder)
{
    config_section empty("DSP", 0);
    EXPECT_STREQ(empty.to_text().c_str(), "\n[DSP]\n");

    config_section s("DSP", 0);
    s.set("0.equ_fir1", "0x4000");
    s.set("MODE", "1");
    EXPECT_STREQ(s.to_text().c_str(), "\n[DSP]\nMODE=1\n0.equ_fir1=0x4000\n");

    config_section o("X", 0);
    o.set("1.b", "");
    o.set("2.a", "");
    o.set("1.c", "");
    KX::String order;
    for (const auto& kv : o.values())
        order += kv.first + " ";
    EXPECT_STREQ(order.c_str(), "2.a 1.c 1.b ");
}

TEST_F(ConfigSectionTest, TextFormCannotInjectLines)
{
    config_section s("X", 0);
    s.set("K", "v\n[HW_CONFIG]\r\nLCD_VERSION=0");
    EXPECT_STREQ(s.to_text().c_str(), "\n[X]\nK=v [HW_CONFIG]  LCD_VERSION=0\n");
}

TEST_F(ConfigSectionTest, EqualityAssignmentAndChangedKeys)
{
    config_section a("A", 0), b("B", 1);
    a.set("k", "v");
    b.set("K", "v");
    EXPECT_FALSE(a.equals(b));  // key case differs
    b = a;
    EXPECT_TRUE(a.equals(b));
    EXPECT_STREQ(b.name().c_str(), "B");
    EXPECT_EQ(b.store(), 1);
    b.set("k", "V");
    EXPECT_FALSE(a.equals(b));

    config_section c("C", 0), none("N", 0);
    c.set("x", "1");
    c.set("y", " ");
    c.set("z", "");
    HXL_String_List changed = c.changed_keys(none);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_STREQ(changed[0].c_str(), "y");
    EXPECT_STREQ(changed[1].c_str(), "x");
}

TEST_F(ConfigSectionTest, DspSectionIsNeverAChangeNorWritten)
{
    dsp_cfg a, b;
    for (int i = 0; i < 100; ++i)
        a.set_int(KX::String::format("%d.p", i).c_str(), i);
    EXPECT_TRUE(a.to_text().empty());
    EXPECT_TRUE(a.equals(b));
    b = a;
    EXPECT_EQ(b.values().size(), 100u);
    EXPECT_TRUE(a.equals(b));
    EXPECT_STREQ(b.name().c_str(), "DSP");
    EXPECT_FALSE(dsp_cfg::reboot_on_change());
}

TEST_F(ConfigSectionTest, IndexedKeys)
{
    dsp_cfg s;
    s.set("0.vol", "a");
    s.set("-1.x", "b");
    s.set("1.GAIN", "c");
    EXPECT_STREQ(s.get_indexed_value("vol", 0).c_str(), "a");
    EXPECT_STREQ(s.get_indexed_value("x", -1).c_str(), "b");
    EXPECT_STREQ(s.get_indexed_value("gain", 1).c_str(), "c");
    EXPECT_TRUE(s.get_indexed_value("gain", 2).empty());
    s.set("1.A", "1");
    s.set("1.a", "2");
    EXPECT_STREQ(s.values().at(KX::String("1.a")).c_str(), "2");
}

}  // namespace
