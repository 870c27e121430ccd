// Upload parser: the wanted field across blocks, split boundaries, skipped fields, refusals, closing.
#include "web/mparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime_test_library.h"

namespace {

std::string received;
int refuse_after = -1;

int collect(const char* data, int length)
{
    if (refuse_after >= 0 && static_cast<int>(received.size()) + length > refuse_after)
        return 0;
    received.append(data, static_cast<size_t>(length));
    return 1;
}

const std::string kBoundary = "----WebKitFormBoundaryX1";

std::string part(const std::string& header, const std::string& content)
{
    return "--" + kBoundary + "\r\n" + header + "\r\n\r\n" + content + "\r\n";
}

std::string file_part(const std::string& content)
{
    return part("Content-Disposition: form-data; name=\"fname\"; filename=\"kx7.cfg\"\r\n"
                "Content-Type: application/octet-stream",
        content);
}

std::string closing() { return "--" + kBoundary + "--\r\n"; }

class MparserTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        received.clear();
        refuse_after = -1;
        parser.Init("fname", collect);
    }
    void feed(const std::string& body, std::vector<size_t> sizes)
    {
        size_t at = 0;
        for (size_t i = 0; at < body.size(); ++i) {
            size_t n = std::min(i < sizes.size() ? sizes[i] : sizes.back(), body.size() - at);
            parser.ProcessBlock(body.data() + at, static_cast<int>(n));
            at += n;
        }
    }
    Mparser parser;
};

std::string content_of(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>("abc\r\n-\0xyz"[i % 11]);
    return s;
}

TEST_F(MparserTest, OneBlockBody)
{
    std::string body = file_part("[SIP]\r\nA=1\r\n") + closing();
    feed(body, {body.size()});
    EXPECT_EQ(received, "[SIP]\r\nA=1\r\n");
    EXPECT_EQ(parser.Total(), 12);
    EXPECT_TRUE(parser.Complete());
    EXPECT_NE(parser.State(), Mparser::ST_ERROR);
}

TEST_F(MparserTest, EveryBlockSizeAndSplitPositionDeliversExactlyTheFile)
{
    std::string file = content_of(3000);
    std::string body = part("Content-Disposition: form-data; name=\"note\"", "hello") + file_part(file) + closing();
    // The boundary line is 28 bytes with its line end: first blocks that cut it, in its CR LF too.
    for (size_t first : {1u, 27u, 28u, 29u, 60u, 200u, 2048u}) {
        for (size_t size : {1u, 2u, 13u, 100u, 1000u, 2048u}) {
            received.clear();
            parser.Init("fname", collect);
            feed(body, {first, size});
            ASSERT_EQ(received, file) << "first " << first << " size " << size;
            EXPECT_TRUE(parser.Complete());
            EXPECT_NE(parser.State(), Mparser::ST_ERROR);
        }
    }
}

TEST_F(MparserTest, FieldsThatAreNotTheFile)
{
    // "fname" as a plain field (no filename parameter) does not match.
    std::string body = part("Content-Disposition: form-data; name=\"fname\"", "plain") + file_part("") + closing();
    feed(body, {body.size()});
    EXPECT_EQ(received, "");
    EXPECT_EQ(parser.Total(), 0);
    EXPECT_TRUE(parser.Complete());
}

TEST_F(MparserTest, MissingClosingDelimiterIsIncomplete)
{
    std::string body = file_part("data that never ends");
    feed(body, {10, 10});
    EXPECT_FALSE(parser.Complete());
    // The held-back tail is never released without its boundary.
    EXPECT_LT(received.size(), std::string("data that never ends").size() + 1);
}

TEST_F(MparserTest, RefusalsAndDisarming)
{
    refuse_after = 100;
    std::string body = file_part(content_of(1000)) + closing();
    feed(body, {300});
    EXPECT_EQ(parser.State(), Mparser::ST_ERROR);
    EXPECT_FALSE(parser.Complete());
    Capture_Debug_Device::take();
    parser.ProcessBlock("x", 1);
    EXPECT_NE(Capture_Debug_Device::take().find("Mparser: state is ST_ERROR; ignoring data"), std::string::npos);

    parser.Fini();
    parser.ProcessBlock("x", 1);
    EXPECT_NE(Capture_Debug_Device::take().find("Mparser: not initialized"), std::string::npos);

    // A boundary line is waited for up to a block's length: one byte more without its line end cannot
    // name a boundary.
    for (const auto& [length, waits] : {std::pair<size_t, bool> {2047, true}, {2048, false}}) {
        parser.Init("fname", collect);
        const std::string line(length, '-');
        feed(line, {1000});
        EXPECT_EQ(parser.State(), waits ? Mparser::ST_BOUNDARY : Mparser::ST_ERROR) << length;
    }
}

TEST_F(MparserTest, LongLinesAreCutAndOversizedBlocksStayInTheBuffer)
{
    std::string long_boundary(150, 'b');
    std::string body = long_boundary +
        "\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"x\"\r\n\r\nxyz\r\n" + long_boundary + "--\r\n";
    parser.ProcessBlock(body.data(), static_cast<int>(body.size()));
    // The boundary is cut to 99 characters; the closing line matches it at its start.
    EXPECT_EQ(received, "xyz");

    received.clear();
    parser.Init("fname", collect);
    std::string big = file_part(content_of(9000)) + closing();
    parser.ProcessBlock(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(received, content_of(9000));
    EXPECT_TRUE(parser.Complete());
}

}  // namespace
