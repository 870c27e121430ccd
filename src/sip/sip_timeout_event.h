// The event by which the stack's time-out hook hands a time-out to the dispatch thread.
#pragma once

#include "runtime/event.h"
#include "sipkit/call.h"

// Carries the stack's event context of a request or response that got no answer; owns it.
class SipTimeoutEvent : public KXEvent {
public:
    explicit SipTimeoutEvent(Sdf_st_eventContext* context)
        : KXEvent(KX_System_Event)
        , context_(context)
    {
    }
    ~SipTimeoutEvent() override { sdf_ivk_uaFreeEventContext(context_); }
    SipTimeoutEvent(const SipTimeoutEvent&) = delete;
    SipTimeoutEvent& operator=(const SipTimeoutEvent&) = delete;
    const char* name() const override { return "SipTimeoutEvent"; }
    KX::String print() const override { return KX::String("SipTimeoutEvent"); }
    // Hands the context over to the handler (which frees it).
    Sdf_st_eventContext* TakeContext()
    {
        Sdf_st_eventContext* c = context_;
        context_ = nullptr;
        return c;
    }

private:
    Sdf_st_eventContext* context_;
};
