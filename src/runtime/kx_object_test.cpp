// Tests of the class names that objects report.
#include "runtime/kx_object.h"

#include <gtest/gtest.h>

struct SipEvent : KX::Object {
    virtual ~SipEvent() = default;
};

namespace KX {
struct StaticIntervalTimerEvent : Object {
    virtual ~StaticIntervalTimerEvent() = default;
};
template <class T>
struct IntervalTimerEventT : Object {
    virtual ~IntervalTimerEventT() = default;
};
}  // namespace KX

struct MemoryMonitor {};

namespace {

TEST(Object, NameIsTheTypeNameAfterItsLastDigit)
{
    SipEvent sip;
    KX::StaticIntervalTimerEvent timer;
    KX::IntervalTimerEventT<MemoryMonitor> interval;
    const KX::Object& as_base = sip;
    EXPECT_STREQ(as_base.name(), "SipEvent");
    EXPECT_STREQ(timer.name(), "StaticIntervalTimerEventE");
    EXPECT_STREQ(interval.name(), "MemoryMonitorEE");
}

}  // namespace
