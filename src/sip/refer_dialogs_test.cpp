// The received REFERs' table: its bound, kept exactly, the oldest giving way.
#include "sip/refer_dialogs.h"

#include <gtest/gtest.h>

#include "sip/sip_utils.h"

TEST(ReceivedRefers, KeepsExactlyItsBoundAndTheOldestGivesWay)
{
    ReceivedRefers refers;
    char calls[ReceivedRefers::kMaxRefers + 2] = {};
    const auto call = [&](size_t i) { return reinterpret_cast<const Sdf_st_callObject*>(&calls[i]); };
    for (size_t i = 0; i < ReceivedRefers::kMaxRefers; ++i)
        refers.Keep(call(i), std::make_unique<ReferToInfo>());
    EXPECT_EQ(refers.size(), ReceivedRefers::kMaxRefers) << "the last place is taken";
    refers.Keep(call(0), std::make_unique<ReferToInfo>());
    EXPECT_EQ(refers.size(), ReceivedRefers::kMaxRefers) << "the same call's REFER in place of its first";
    refers.Keep(call(ReceivedRefers::kMaxRefers), std::make_unique<ReferToInfo>());
    EXPECT_EQ(refers.size(), ReceivedRefers::kMaxRefers) << "one past the bound";
    EXPECT_EQ(refers.Take(call(1)), nullptr) << "the oldest gave way";
    EXPECT_NE(refers.Take(call(0)), nullptr) << "renewed, so kept";
    EXPECT_NE(refers.Take(call(ReceivedRefers::kMaxRefers)), nullptr);
    EXPECT_EQ(refers.Take(call(ReceivedRefers::kMaxRefers)), nullptr) << "taken once";
    EXPECT_EQ(refers.size(), ReceivedRefers::kMaxRefers - 2);
}
