// Tests of the class names that objects report.
#include "runtime/kx_object.h"

#include <gtest/gtest.h>

#include "runtime/sip_event.h"
#include "runtime/timer_event.h"

// Kept at global scope, because a namespace would add a closing "E" to the name expected below.
struct MemoryMonitor {
    void check() { }
};

namespace {

TEST(Object, NameIsTheTypeNameAfterItsLastDigit)
{
    SipEvent sip(KX_Sip_Invite, nullptr);
    KX::StaticIntervalTimerEvent timer(1000, nullptr);
    MemoryMonitor monitor;
    KX::IntervalTimerEventT<MemoryMonitor> interval(60000, &monitor, &MemoryMonitor::check);
    const KX::Object& as_base = sip;
    EXPECT_STREQ(as_base.name(), "SipEvent");
    EXPECT_STREQ(timer.name(), "StaticIntervalTimerEventE");
    // The type name is "N2KX19IntervalTimerEventTI13MemoryMonitorEE"; its last digit is the 3 of
    // 13, the length of "MemoryMonitor".
    EXPECT_STREQ(interval.name(), "MemoryMonitorEE");
}

}  // namespace
