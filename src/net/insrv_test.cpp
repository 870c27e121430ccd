// Tests of the SRV answer walk, RFC 2782 ordering and the fallback, on answers built byte by byte.
#include "net/insrv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "net/net_test_support.h"
#include "runtime/host_lookup.h"

namespace {

// A DNS response built field by field.
class Answer {
public:
    explicit Answer(int rcode = 0, bool truncated = false)
    {
        bytes_ = {0x12, 0x34, std::uint8_t(0x81 | (truncated ? 0x02 : 0)), std::uint8_t(0x80 | rcode), 0, 0, 0, 0, 0, 0,
            0, 0};
    }
    Answer& question(const std::string& name)
    {
        this->name(name);
        put16(33);
        put16(1);
        ++questions_;
        return *this;
    }
    // An SRV record; a target_pointer >= 0 writes the target as a compression pointer to that offset.
    Answer& srv(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, const std::string& target,
        int target_pointer = -1, std::uint16_t type = 33)
    {
        put16(0xC00C);  // owner: the question's name
        put16(type);
        put16(1);
        put16(0);
        put16(60);
        const size_t length_at = bytes_.size();
        put16(0);
        put16(priority);
        put16(weight);
        put16(port);
        if (target_pointer >= 0)
            put16(std::uint16_t(0xC000 | target_pointer));
        else
            name(target);
        const size_t rdlength = bytes_.size() - length_at - 2;
        bytes_[length_at] = std::uint8_t(rdlength >> 8);
        bytes_[length_at + 1] = std::uint8_t(rdlength);
        ++answers_;
        return *this;
    }
    Answer& answers(unsigned n)
    {
        answers_ = n;
        return *this;
    }
    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> b = bytes_;
        b[4] = std::uint8_t(questions_ >> 8);
        b[5] = std::uint8_t(questions_);
        b[6] = std::uint8_t(answers_ >> 8);
        b[7] = std::uint8_t(answers_);
        return b;
    }

private:
    void put16(std::uint16_t v)
    {
        bytes_.push_back(std::uint8_t(v >> 8));
        bytes_.push_back(std::uint8_t(v));
    }
    void name(const std::string& n)
    {
        size_t start = 0;
        while (start < n.size()) {
            size_t dot = n.find('.', start);
            if (dot == std::string::npos)
                dot = n.size();
            bytes_.push_back(std::uint8_t(dot - start));
            bytes_.insert(bytes_.end(), n.begin() + long(start), n.begin() + long(dot));
            start = dot + 1;
        }
        bytes_.push_back(0);
    }

    std::vector<unsigned char> bytes_;
    unsigned questions_ = 0;
    unsigned answers_ = 0;
};

struct Servers : insrv_customer {
    std::vector<std::pair<std::string, int>> list;
    void add_server(const char* host, std::uint16_t port) override { list.emplace_back(host, port); }
};

using List = std::vector<std::pair<std::string, int>>;

const List fallback_list = {{"example.com", 5060}, {"sip.example.com", 5060}};

class Insrv_Test : public Net_Test {
protected:
    int deliver(
        const Answer& a, Servers& s, const char* domain = "example.com",
        const insrv_random& random = [](unsigned) { return 0u; })
    {
        const std::vector<unsigned char> b = a.bytes();
        return insrv_deliver(&s, b.data(), int(b.size()), "sip", "udp", domain, random);
    }
};

TEST_F(Insrv_Test, AnswerRecordsOrderedByPriority)
{
    Servers s;
    const int r = deliver(Answer()
                              .question("_sip._udp.example.com")
                              .srv(20, 0, 5062, "c.example.com")
                              .srv(10, 0, 5060, "a.example.com")
                              .srv(15, 0, 5061, "b.example.com"),
        s);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s.list, (List {{"a.example.com", 5060}, {"b.example.com", 5061}, {"c.example.com", 5062}}));
}

TEST_F(Insrv_Test, UnusableAnswersFallBackToTheServiceTable)
{
    struct Case {
        Answer answer;
        int result;
    } cases[] = {
        {Answer(0, true).question("_sip._udp.example.com").srv(0, 0, 1, "x.example.com"), -EMSGSIZE},
        {Answer(1).question("_sip._udp.example.com"), -EFAULT},
        {Answer(2).question("_sip._udp.example.com"), -EAGAIN},
        {Answer(3).question("_sip._udp.example.com"), -ENOENT},
        {Answer(4).question("_sip._udp.example.com"), -ENOSYS},
        {Answer(5).question("_sip._udp.example.com"), -EPERM},
        {Answer().question("_sip._udp.example.com"), -ENOENT},
        {Answer().question("_sip._udp.example.com").answers(513), -ERANGE},
        // Counts that promise more than the answer holds.
        {Answer().question("_sip._udp.example.com").srv(0, 0, 1, "x.example.com").answers(3), -EMSGSIZE},
    };
    for (const Case& c : cases) {
        Servers s;
        EXPECT_EQ(deliver(c.answer, s), c.result);
        EXPECT_EQ(s.list, fallback_list) << c.result;
        EXPECT_TRUE(insrv_test(INSRV_FROM_FALLBACK));
    }
}

TEST_F(Insrv_Test, ShortOversizedAndCutAnswers)
{
    const std::vector<unsigned char> full =
        Answer().question("_sip._udp.example.com").srv(0, 0, 5060, "a.example.com").bytes();
    for (int length : {0, 5, 11, 20, int(full.size()) - 1}) {
        Servers s;
        EXPECT_EQ(
            insrv_deliver(&s, full.data(), length, "sip", "udp", "example.com", [](unsigned) { return 0u; }), -EMSGSIZE)
            << length;
        EXPECT_EQ(s.list, fallback_list);
    }
    // A length beyond the 512-byte answer buffer.
    std::vector<unsigned char> big(600, 0);
    std::copy(full.begin(), full.end(), big.begin());
    Servers s;
    EXPECT_EQ(insrv_deliver(&s, big.data(), 600, "sip", "udp", "example.com", [](unsigned) { return 0u; }), -EMSGSIZE);
}

TEST_F(Insrv_Test, CompressedTargetStopsTheDelivery)
{
    Servers s;
    const int r = deliver(Answer()
                              .question("_sip._udp.example.com")
                              .srv(0, 0, 5060, "a.example.com")
                              .srv(0, 0, 5061, "", 12)
                              .srv(0, 0, 5062, "c.example.com"),
        s);
    EXPECT_EQ(r, -EMSGSIZE);
    EXPECT_EQ(s.list, (List {{"a.example.com", 5060}}));
    EXPECT_TRUE(traced("problems with srvname"));
}

TEST_F(Insrv_Test, RecordsOfOtherTypesArePassedOver)
{
    Servers s;
    EXPECT_EQ(deliver(Answer()
                          .question("_sip._udp.example.com")
                          .srv(0, 0, 1, "alias.example.com", -1, 5)
                          .srv(0, 0, 5060, "a.example.com"),
                  s),
        0);
    EXPECT_EQ(s.list, (List {{"a.example.com", 5060}}));
}

TEST_F(Insrv_Test, FallbackWithoutDomainOrServiceEntry)
{
    Servers s;
    EXPECT_EQ(deliver(Answer(2).question("_sip._udp"), s, nullptr), -EAGAIN);
    EXPECT_EQ(s.list, (List {{"sip", 5060}}));

    Servers none;
    const std::vector<unsigned char> b = Answer(2).question("_nosuch._udp.example.com").bytes();
    EXPECT_EQ(insrv_deliver(
                  &none, b.data(), int(b.size()), "nosuchservice", "udp", "example.com", [](unsigned) { return 0u; }),
        -EAGAIN);
    EXPECT_TRUE(none.list.empty());
    EXPECT_TRUE(traced("getservbyname(nosuchservice,udp) failed"));
}

TEST_F(Insrv_Test, ResolverFailureDeliversNothing)
{
    Servers s;
    EXPECT_EQ(insrv_deliver(&s, nullptr, -1, "sip", "udp", "example.com", [](unsigned) { return 0u; }), -ENOENT);
    EXPECT_TRUE(s.list.empty());
}

TEST(Insrv_Order, WeightedChoiceWithinAPriority)
{
    // Within priority 1: weight 0 first, then the running sums 0, 10, 40 (weights 0, 10, 30).
    struct Case {
        unsigned first_draw;
        const char* first;
    } cases[] = {{0, "w0"}, {1, "w10"}, {10, "w10"}, {11, "w30"}, {40, "w30"}};
    for (const Case& c : cases) {
        std::vector<insrv_record> r = {
            {2, 5, 1, "late"}, {1, 10, 1, "w10"}, {1, 30, 1, "w30"}, {1, 0, 1, "w0"}, {0, 0, 1, "early"}};
        // Draw 0 orders the group of priority 0, draw 1 is the first of priority 1.
        int draw = 0;
        insrv_order(r, [&](unsigned) { return draw++ == 1 ? c.first_draw : 0u; });
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[0].target, "early");
        EXPECT_EQ(r[1].target, c.first) << c.first_draw;
        EXPECT_EQ(r[4].target, "late");
    }
    // Every draw a caller's random source can give stays inside the list.
    std::vector<insrv_record> r = {{0, 1, 1, "a"}, {0, 1, 1, "b"}};
    insrv_order(r, [](unsigned total) { return total; });
    EXPECT_EQ(r.size(), 2u);
}

TEST_F(Insrv_Test, OverlongServiceNamesAreRefused)
{
    Servers s;
    const std::string long_name(1100, 's');
    EXPECT_EQ(insrv_lookup(&s, long_name.c_str(), "udp", "example.com"), -EINVAL);
    EXPECT_TRUE(s.list.empty());
}

// Once the phone stops, a lookup asks no name server and delivers nothing, not even the fallback.
TEST_F(Insrv_Test, LookupAfterTheStopEndsAtOnceWithNothing)
{
    KX::StopHostLookups();
    Servers s;
    EXPECT_EQ(insrv_lookup(&s, "sip", "udp", "example.com"), -ECANCELED);
    KX::AllowHostLookups();
    EXPECT_TRUE(s.list.empty());
    EXPECT_TRUE(traced("SRV lookup of _sip._udp.example.com given up"));
}

}  // namespace
