// Tests of the Base64 coder: RFC 4648 vectors, line breaks, room and character errors.
#include "runtime/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises the coder through two wrappers, encode() and decode(), which size the destination to
// the given room and turn a failure status into text such as "<12>", so that one string comparison
// covers both result and error. The tests go from known vectors and the full byte range to line
// breaks, exact room, rejected characters and early ends of the data.
std::string encode(const std::string& in, int line_length = 0, size_t room = 256)
{
    std::vector<char> out(room);
    const int rc =
        base64_encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), out.size(), line_length);
    if (rc != 0)
        return std::string("<").append(std::to_string(rc)).append(">");
    return out.data();
}

// rc_out receives the raw status, which lets a test check the sign of a result as well as its
// size.
std::string decode(const char* text, size_t room = 256, int* rc_out = nullptr)
{
    std::vector<uint8_t> out(room);
    const int rc = base64_decode(text, out.data(), out.size());
    if (rc_out)
        *rc_out = rc;
    if (rc < 0)
        return std::string("<").append(std::to_string(rc)).append(">");
    return std::string(out.begin(), out.begin() + rc);
}

TEST(Base64, Rfc4648VectorsBothWays)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(encode(plain), coded) << plain;
        EXPECT_EQ(decode(coded), plain) << coded;
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    const std::string coded = encode(all, 0, 512);
    // 256 bytes are 85 triples and one byte over, so 86 groups of 4 characters.
    EXPECT_EQ(coded.size(), 344u);
    EXPECT_EQ(decode(coded.c_str(), 512), all);
}

TEST(Base64, LineBreaks)
{
    EXPECT_EQ(encode("abcdef", 4), "YWJj\nZGVm\n");
    EXPECT_EQ(encode("abcdef", 7), "YWJj\nZGVm\n");  // rounded down to 4
    EXPECT_EQ(encode("abcdefg", 8), "YWJjZGVm\nZw==\n");
    EXPECT_EQ(encode("", 4), "");  // no line feed for an empty text
    EXPECT_EQ(encode("abcdef", 3), "YWJjZGVm");  // below 4: no breaks
    EXPECT_EQ(decode("YWJj\nZGVm\r\n"), "abcdef");
    EXPECT_EQ(decode("YW\r\nJj"), "abc");
}

TEST(Base64, EncodeNeedsRoomForEveryCharacterAndTheTerminator)
{
    EXPECT_EQ(encode("abc", 0, 5), "YWJj");
    // The four characters fit, but the terminating NUL does not; the next case fails the same way
    // with eight characters in eight bytes.
    EXPECT_EQ(encode("abc", 0, 4), "<12>");
    EXPECT_EQ(encode("abcd", 0, 8), "<12>");
    EXPECT_EQ(encode("abc", 4, 5), "<12>");  // the final line feed does not fit
}

TEST(Base64, DecodeFailuresNeverReadAsLengths)
{
    int rc = 0;
    decode("YW Jj", 256, &rc);
    EXPECT_EQ(rc, -BASE64_BAD_CHAR);
    decode("YWJj\tZGVm", 256, &rc);
    EXPECT_EQ(rc, -BASE64_BAD_CHAR);
    // Bytes above the ASCII range must be rejected too; the decoder reads them as unsigned values,
    // which match no range in sextet().
    decode("YWJj\xC3\xA4", 256, &rc);
    EXPECT_EQ(rc, -BASE64_BAD_CHAR);
    // Eight characters decode to six bytes, one more than the room.
    decode("YWJjZGVm", 5, &rc);
    EXPECT_EQ(rc, -BASE64_NO_ROOM);
    // Twelve and twenty-two decoded bytes are plain counts.
    EXPECT_EQ(decode("MDEyMzQ1Njc4OWFi", 256, &rc), "0123456789ab");
    EXPECT_EQ(rc, 12);
    const std::string t22 = encode("0123456789abcdefghijkl");
    decode(t22.c_str(), 256, &rc);
    EXPECT_EQ(rc, 22);
    // Room for exactly 22 bytes is enough, because decoding writes no terminator.
    decode(t22.c_str(), 22, &rc);
    EXPECT_EQ(rc, 22);
}

TEST(Base64, PaddingOrEndStopsTheData)
{
    // The first '=' ends the data, so the group after the padding is not read.
    EXPECT_EQ(decode("YQ==YWJj"), "a");
    EXPECT_EQ(decode("YWI"), "ab");
    EXPECT_EQ(decode("Y"), "");
    EXPECT_EQ(decode("\n\n"), "");
}

}  // namespace
