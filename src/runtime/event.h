// Base of every event handed between threads, its categories, and the listener interface.
#pragma once

#include <cstdint>

#include "hxl/kx_string.h"
#include "runtime/kx_object.h"

// Event categories held in an event's category byte.
enum KXEventCategory : uint8_t {
    KX_Telephony_Event = 0,
    KX_Button_Event = 1,
    KX_Hook_Event = 2,
    KX_UI_Event = 3,
    KX_Network_Event = 4,
    KX_Sip_Event = 5,
    KX_Session_Event = 6,
    KX_System_Event = 7,
    KX_UsrAcdLogin_Event = 8,
    KX_PagingGroups_Event = 9,  // prints as "Unknown"
    KX_I18n_Event = 11,  // prints as "Unknown"
    KX_DnResolve_Event = 12
};

// A heap-allocated, reference-counted message with a one-byte category.
class KXEvent : public KX::Object {
public:
    KXEvent(const KXEvent& other);
    KXEvent& operator=(const KXEvent& other);
    virtual ~KXEvent();

    // Deletes the event unless another holder has counted it.
    virtual void release();
    // The event's text for logs.
    virtual KX::String print() const;

    uint8_t GetType() const { return category_; }
    void incRef() { ++refs_; }
    void decRef() { --refs_; }

protected:
    explicit KXEvent(uint8_t category);

private:
    uint8_t category_;
    int32_t refs_ = 0;
};

// The category text of an event ("Unknown" for categories without a name).
KX::String event_type_name(const KXEvent* event);

namespace KX {

// Anything that handles events outside the two dispatch loops.
class EventListener {
public:
    virtual void onNotify(KXEvent* event) = 0;

protected:
    EventListener() = default;
    ~EventListener() = default;
};

}  // namespace KX
