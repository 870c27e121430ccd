// Event base: reference counting, release and the category texts.
#include "runtime/event.h"

namespace {

const char* category_text(uint8_t category)
{
    switch (category) {
    case KX_Telephony_Event:
        return "KX_Telephony_Event";
    case KX_Button_Event:
        return "KX_Button_Event";
    case KX_Hook_Event:
        return "KX_Hook_Event";
    case KX_UI_Event:
        return "KX_UI_Event";
    case KX_Network_Event:
        return "KX_Network_Event";
    case KX_Sip_Event:
        return "KX_Sip_Event";
    case KX_Session_Event:
        return "KX_Session_Event";
    case KX_System_Event:
        return "KX_System_Event";
    case KX_UsrAcdLogin_Event:
        return "KX_UsrAcdLogin_Event";
    case KX_DnResolve_Event:
        return "KX_DnResolve_Event";
    default:
        return "Unknown";
    }
}

}  // namespace

KXEvent::KXEvent(uint8_t category)
    : category_(category)
{
}

// A copy is a new event: nobody holds it yet, so its count starts at 0.
KXEvent::KXEvent(const KXEvent& other)
    : KX::Object(other)
    , category_(other.category_)
{
}

// Assignment keeps the holders of the assigned-to event.
KXEvent& KXEvent::operator=(const KXEvent& other)
{
    category_ = other.category_;
    return *this;
}

KXEvent::~KXEvent() = default;

void KXEvent::release()
{
    if (refs_ > 0)
        return;
    delete this;
}

KX::String KXEvent::print() const
{
    KX::String s = KX::String::format("%s : ", name());
    s += category_text(category_);
    return s;
}

KX::String event_type_name(const KXEvent* event) { return KX::String(category_text(event ? event->GetType() : 0xFF)); }
