// Tests of the party record: the digits-only rule, equality and construction.
#include "config/party_record.h"

#include "config/config_test_env.h"

namespace {

// Checks the digits rule both through to_digits() and through set_number(), then equality, the
// constructors and copying. The tests share no records; each builds its own.
class PartyRecordTest : public ConfigTest { };

TEST_F(PartyRecordTest, DigitsOnlyForm)
{
    // The til:, sel: and tip: rows expect a scheme test that takes letters from sip: and tel: in
    // mixture, while upper-case SIP: gives an empty result.
    struct Case {
        const char* number;
        const char* digits;
    } cases[] = {
        {"sip:1234@pbx.example.com", "1234"},
        {"tel:+1 (555) 010-1234", "15550101234"},
        {"555.0101", "5550101"},
        {"1234@host", "1234"},
        {"1234a", ""},
        {"12@34", "12"},
        {"@", ""},
        {"sip:", ""},
        {"til:99", "99"},
        {"sel:77", "77"},
        {"tip:42", "42"},
        {"SIP:1234", ""},
        {"+", ""},
        {"*86", ""},
        {"12#3", ""},
        {"alice@host", ""},
        {"sip:@host", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(PartyRecord::to_digits(KX::String(c.number)).c_str(), c.digits) << c.number;
        // The same rows go through a record: the digits must match the direct call and the number
        // must stay as entered, prefix and separators included.
        PartyRecord r;
        r.set_number(KX::String(c.number));
        EXPECT_STREQ(r.digits().c_str(), c.digits) << c.number;
        EXPECT_STREQ(r.number().c_str(), c.number);
    }
}

TEST_F(PartyRecordTest, EqualityIgnoresDigitsButNotMicroseconds)
{
    struct timeval t = {1000, 5};
    PartyRecord a(&t, "555", 2, "Bob");
    PartyRecord b(a);
    EXPECT_TRUE(a == b);

    // Same number and name, one microsecond apart.
    struct timeval t2 = {1000, 6};
    // Each of the three records differs from a in one field: one microsecond, the call type, the
    // case of a letter in the name.
    EXPECT_FALSE(a == PartyRecord(&t2, "555", 2, "Bob"));
    EXPECT_FALSE(a == PartyRecord(&t, "555", 1, "Bob"));
    EXPECT_FALSE(a == PartyRecord(&t, "555", 2, "bob"));
}

TEST_F(PartyRecordTest, ConstructionDefaults)
{
    struct timeval before;
    gettimeofday(&before, nullptr);
    PartyRecord d;
    EXPECT_EQ(d.call_type_, PartyRecord::CT_UNKNOWN);
    EXPECT_TRUE(d.number().empty() && d.digits().empty() && d.name_.empty());
    EXPECT_GE(d.call_time_.tv_sec, before.tv_sec);
    // Five seconds of slack keep a slow run from failing.
    EXPECT_LE(d.call_time_.tv_sec, before.tv_sec + 5);

    // Null arguments give the present time and empty texts, while call type 0 is kept and not
    // turned into CT_UNKNOWN.
    PartyRecord v(nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(v.call_type_, 0);
    EXPECT_TRUE(v.number().empty() && v.name_.empty());
    EXPECT_GE(v.call_time_.tv_sec, before.tv_sec);

    PartyRecord n(nullptr, "sip:77@x", 1, "Ann");
    EXPECT_STREQ(n.digits().c_str(), "77");
    EXPECT_STREQ(n.name_.c_str(), "Ann");
}

TEST_F(PartyRecordTest, CopiesAreIndependent)
{
    PartyRecord a(nullptr, "1", 1, "Ann");
    PartyRecord b = a;
    // Changes name, number and digits of the copy, so shared text would show in a.
    b.name_ += "e";
    b.set_number(KX::String("2"));
    EXPECT_STREQ(a.name_.c_str(), "Ann");
    EXPECT_STREQ(a.number().c_str(), "1");
    EXPECT_STREQ(a.digits().c_str(), "1");
}

}  // namespace
