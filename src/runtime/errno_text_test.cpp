// Tests of the errno texts and of the default power manager.
#include "runtime/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "hxl/hxl_test_object_manager.h"
#include "runtime/power_mgr.h"

TEST(ErrnoText, KnownAndUnknownNumbers)
{
    EXPECT_STREQ(errno_text(0), "Success");
    EXPECT_STREQ(errno_text(ECONNREFUSED), "Connection refused");
    EXPECT_STREQ(errno_text(-1), "unknown");
    EXPECT_STREQ(errno_text(100000), "unknown");
}

TEST_F(HXL_Object_Manager_Test, PowerManagerDefaultAndInstalled)
{
    KX::PowerMgr* def = KX::PowerMgr::instance();
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->IsState1());
    EXPECT_EQ(def->GetLevel(), 4);
    def->OnNetworkActivity();

    struct Counting : KX::DefPowerMgr {
        int sends = 0;
        void OnNetworkActivity() override { ++sends; }
    } counting;
    KX::PowerMgr::install(&counting);
    KX::PowerMgr::instance()->OnNetworkActivity();
    EXPECT_EQ(counting.sends, 1);
    KX::PowerMgr::install(nullptr);
    EXPECT_EQ(KX::PowerMgr::instance(), def);
}
