// The debug terminal's call port before the SIP layer exists: nothing started, idle, no sessions.
#include "diag/tterm_call_binding.h"

#include <gtest/gtest.h>

#include "runtime/debug_command.h"
#include "runtime/runtime_test_library.h"

namespace {

using TTermCallBindingTest = Runtime_Test;

TEST_F(TTermCallBindingTest, WithoutTheSipLayerNoLineHasASession)
{
    TTermCallBinding port;
    EXPECT_FALSE(port.sip_started());
    EXPECT_TRUE(port.manager_idle());
    for (int line : {0, 1, 2, 3}) {
        EXPECT_FALSE(port.has_session(line)) << line;
        EXPECT_EQ(port.encryption_state(line), 0u) << line;
        EXPECT_EQ(port.current_payload(line), -1) << line;
    }
    port.release_all_calls();  // nothing to release
    KX::String_Output out;
    port.print_sessions(out);
    port.print_controller_state(out);
    EXPECT_STREQ(out.text().c_str(), "Session 1: none\nSession 2: none\nSession manager: not created\n");
}

}  // namespace
