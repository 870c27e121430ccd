// Tests of the RTP log channel: levels of the "kx_rtp" group and texts taken as data.
#include "rtp/rtp_log.h"

#include <gtest/gtest.h>

#include <string>

#include "hxl/hxl_object_manager.h"
#include "runtime/runtime_test_library.h"

namespace {

using RtpLog = Runtime_Test;

TEST_F(RtpLog, ErrorsShownDiagnosticsOnlyWhenTheGroupIsRaised)
{
    rtp_log_error("Read exception: %s\n", "100%s lost");
    rtp_log_diag("rx dtmf %d/%d encr: %s", 5, 160, "no");
    std::string text = output();
    EXPECT_NE(text.find("[kx_rtp] [ERR] Read exception: 100%s lost\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("rx dtmf"), std::string::npos) << text;

    HXL_Singleton<KXRtpDebugGroup>::instance()->settings().max_level = HXL_DL_VERBOSE;
    rtp_log_diag("rx dtmf %d/%d encr: %s", 5, 160, "no");
    text = output();
    EXPECT_NE(text.find("[kx_rtp] [DIAG] rx dtmf 5/160 encr: no\n"), std::string::npos) << text;

    HXL_Singleton<KXRtpDebugGroup>::instance()->settings().enabled = false;
    rtp_log_error("off");
    EXPECT_EQ(output(), "");
}

// Each kind of refused datagram has a budget of its own: 20 lines a period, then a count of the rest,
// written to the log as it reaches 10,000.
TEST_F(RtpLog, RefusalsOfEachKindAreLoggedWithinABudgetOfTheirOwn)
{
    KX::KLog& log = *HXL_Singleton<RTPLog>::instance();
    int paging = 0;
    for (int i = 0; i < 10020; ++i)
        paging += rtp_refusal_logged(RtpRefusal::Paging, log);
    EXPECT_EQ(paging, 20);
    std::string text = output();
    EXPECT_NE(text.find("[WARN] 10000 more refused paging datagrams not logged."), std::string::npos) << text;
    EXPECT_EQ(text.find("RTP"), std::string::npos) << text;
    // The other kinds have their whole budgets still.
    int rtp = 0, rtcp = 0;
    for (int i = 0; i < 30; ++i) {
        rtp += rtp_refusal_logged(RtpRefusal::Rtp, log);
        rtcp += rtp_refusal_logged(RtpRefusal::Rtcp, log);
    }
    EXPECT_EQ(rtp, 20);
    EXPECT_EQ(rtcp, 20);
    EXPECT_EQ(output(), "");
}

}  // namespace
