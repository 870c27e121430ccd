// Tests of the bounded configuration text writer and the reader's state.
#include "config/config_text.h"

#include <cstring>

#include "config/config_test_env.h"

namespace {

class ConfigTextTest : public ConfigTest { };

TEST_F(ConfigTextTest, WriterDropsWholeLinesOnceFull)
{
    char buf[16];
    memset(buf, 'x', sizeof buf);
    cfg_writer w(buf, sizeof buf);
    for (char c : buf)
        EXPECT_EQ(c, 0);
    EXPECT_EQ(w.length(), 0u);

    w.append(KX::String("\n[A]\n"));  // 5 < 16
    w.append(KX::String("B=12345\n"));  // 13 < 16
    EXPECT_FALSE(w.overflow());
    w.append(KX::String("C=1\n"));  // 17 is not < 16
    EXPECT_TRUE(w.overflow());
    w.append(KX::String("\n"));  // would fit, but the writer is full
    EXPECT_EQ(w.length(), 13u);
    EXPECT_STREQ(buf, "\n[A]\nB=12345\n");
}

TEST_F(ConfigTextTest, WriterCapacityBoundary)
{
    char buf[8];
    cfg_writer fits(buf, sizeof buf);
    fits.append(KX::String("1234567"));
    EXPECT_FALSE(fits.overflow());
    EXPECT_EQ(buf[7], 0);

    cfg_writer full(buf, sizeof buf);
    full.append(KX::String("12345678"));
    EXPECT_TRUE(full.overflow());
    EXPECT_EQ(full.length(), 0u);
}

TEST_F(ConfigTextTest, LineFormats)
{
    char buf[256];
    cfg_writer w(buf, sizeof buf);
    w.section("SIP_CONFIG");
    w.put("T", KX::String("a b"));
    w.put("E", KX::String());
    w.put("I", -5);
    w.put("U", static_cast<uint16_t>(65535));
    w.put("L", -1234567L);
    w.put("Y", true);
    w.put("N", false);
    EXPECT_STREQ(buf, "\n[SIP_CONFIG]\nT=a b\nE=\nI=-5\nU=65535\nL=-1234567\nY=Yes\nN=No\n");
    EXPECT_EQ(w.length(), strlen(buf));
}

TEST_F(ConfigTextTest, ValuesCannotStartLinesOfTheirOwn)
{
    char buf[256];
    cfg_writer w(buf, sizeof buf);
    KX::String evil("Bob\r\n[SIP_CONFIG]\nAUTH_PASSWORD=x");
    w.put("NAME01", evil);
    EXPECT_STREQ(buf, "NAME01=Bob  [SIP_CONFIG] AUTH_PASSWORD=x\n");

    // A NUL inside a text never ends the stored text early.
    KX::String with_nul("a", 0);
    with_nul.append("\0b", 2);
    w.append(with_nul);
    EXPECT_EQ(w.length(), strlen(buf));
}

TEST_F(ConfigTextTest, ReaderSectionsAndInvalidation)
{
    const char text[] = "\n[HW_CONFIG]\nLCD_VERSION=1\n\n[EMPTY]\n\n[NET_CONFIG]\nUSE_DHCP=Yes\n";
    cfg_reader empty("", 0);
    EXPECT_TRUE(empty.valid());
    EXPECT_EQ(empty.select_section("HW_CONFIG"), 0);

    cfg_reader r(text, static_cast<int32_t>(strlen(text)));
    EXPECT_GT(r.select_section("net_config"), 0);
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_STREQ(r.lines()[0].c_str(), "USE_DHCP=Yes");
    EXPECT_GT(r.select_section("HW_CONFIG"), 0);  // the cursor restarts at the beginning
    EXPECT_EQ(r.select_section("EMPTY"), 0);
    EXPECT_EQ(r.lines().size(), 0u);

    // A byte 0xFF inside a value neither ends the text nor the value.
    const char latin[] = "\n[GENERAL_INFO]\nGREETING_MESSAGE=Gr\xFF\xFFt\n\n[NET_CONFIG]\nUSE_DHCP=No\n";
    cfg_reader l(latin, static_cast<int32_t>(strlen(latin)));
    EXPECT_GT(l.select_section("GENERAL_INFO"), 0);
    EXPECT_STREQ(l.lines()[0].c_str(), "GREETING_MESSAGE=Gr\xFF\xFFt");
    EXPECT_GT(l.select_section("NET_CONFIG"), 0);

    r.invalidate();
    EXPECT_EQ(r.select_section("HW_CONFIG"), 0);
    EXPECT_EQ(r.section_length(), 0);
    EXPECT_EQ(r.lines().size(), 0u);
}

}  // namespace
