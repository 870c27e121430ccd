// The user's presence state as exchanged with the PBX, and the event that carries a change to the UI.
#pragma once

#include <cstdint>

#include "hxl/kx_string.h"
#include "runtime/events.h"

// One presence state (0 "Not applicable" .. 12 "Unknown"); names are the wire form, compared exactly.
class TQELPresence {
public:
    enum { kUnknown = 12 };

    TQELPresence()
        : state_(kUnknown)
    {
    }
    explicit TQELPresence(int32_t state)
        : state_(state)
    {
    }
    explicit TQELPresence(const KX::String& name)
        : state_(StateFromName(name))
    {
    }
    TQELPresence(const TQELPresence& other) = default;
    TQELPresence& operator=(const TQELPresence& other) = default;
    virtual ~TQELPresence() = default;

    int32_t GetState() const { return state_; }
    // The state's name; "Unknown" for 12 and any number outside 0..11.
    KX::String ToString() const;
    // The state whose name equals the text exactly; 12 for any other text.
    static int32_t StateFromName(const KX::String& name);

private:
    int32_t state_;
};

// A changed presence for the UI: telephony type 29, line 0.
class TQELPresenceEvent : public TelephonyEvent {
public:
    TQELPresenceEvent(const TQELPresence& presence, int failure_code);
    ~TQELPresenceEvent() override;
    const char* name() const override { return "TQELPresenceEvent"; }
    KX::String print() const override;
    TQELPresence GetPresence() const { return presence_; }

private:
    TQELPresence presence_;
};
