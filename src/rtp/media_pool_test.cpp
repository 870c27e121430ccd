// Tests of the media handle pool.
#include "rtp/media_pool.h"

#include <gtest/gtest.h>

#include <string>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_test_library.h"

namespace {

using MediaPool = HXL_Library_Test;

// Turns the outcome of Validate into text, so that the tests can compare the exact refusal: the
// exception's message, or an empty string when the handle is accepted.
std::string failure(Media_Pool& pool, const Media_Handle& h)
{
    try {
        pool.Validate(h);
    } catch (const HXL_Exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(MediaPool, AllocatesInOrderUntilExhausted)
{
    Media_Pool pool(3);
    Media_Handle h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = pool.Alloc();
        EXPECT_EQ(h[i].index, i);
        EXPECT_EQ(pool.GetRtpPort(h[i]), 20000 + 2 * i);
        EXPECT_EQ(pool.GetRecord(h[i]).rtcp_port, 20001 + 2 * i);
    }
    try {
        pool.Alloc();
        // Reached only if Alloc returns; FAIL then ends the test before the base port is changed.
        FAIL() << "fourth allocation succeeded";
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "not enough media");
    }
    // Handles already given stay valid after a new base port.
    pool.SetBasePort(9000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pool.GetRtpPort(h[i]), 9000 + 2 * i);
        EXPECT_EQ(pool.GetRecord(h[i]).rtcp_port, 9001 + 2 * i);
    }
}

TEST_F(MediaPool, RejectsInvalidHandles)
{
    Media_Pool pool(3);
    const Media_Handle h = pool.Alloc();
    char wrong_hash[80];
    // The longest result, with two eight-digit hashes, is 56 characters and fits the buffer.
    std::snprintf(wrong_hash, sizeof wrong_hash, "media 0 not valid [hash 0x%x, expected 0x%x]", h.hash + 1, h.hash);
    // Index 3 is the first one past a pool of three, which pins the upper bound.
    EXPECT_EQ(failure(pool, {3, h.hash}), "out of bound media 3 (total 3)");
    EXPECT_EQ(failure(pool, {-1, h.hash}), "out of bound media -1 (total 3)");
    // Entry 1 was never allocated, so this refusal comes before the hashes are compared.
    EXPECT_EQ(failure(pool, {1, h.hash}), "media 1 does not allocated");
    EXPECT_EQ(failure(pool, {0, h.hash + 1}), wrong_hash);
    EXPECT_EQ(failure(pool, h), "");
    // Shows that the port getter passes through the same check.
    EXPECT_THROW(pool.GetRtpPort({0, h.hash + 1}), HXL_Exception);
}

}  // namespace
