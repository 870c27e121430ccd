// Names of the kinds of queued NOTIFY requests, at both ends of the table.
#include "sip/pending_notify.h"

#include <gtest/gtest.h>

namespace {

TEST(PendingNotify, KindNames)
{
    const struct {
        int kind;
        const char* name;
    } rows[] = {
        {-1, "P_NOTIFY_UNKNOWN"},
        {0, "P_NOTIFY_UNKNOWN"},
        {1, "P_NOTIFY_USER_LOGIN"},
        {5, "P_NOTIFY_ACD_INFO_REQ"},
        {6, "P_NOTIFY_PAGING_GROUPS_REQ"},
        {7, "P_NOTIFY_PHONE_STATUS"},
        {8, "P_NOTIFY_PHONE_ACTION"},
        {9, "P_NOTIFY_UNKNOWN"},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(PendingNotifyKindName(r.kind), r.name) << r.kind;
}

}  // namespace
