// Presence states, their wire names, and the presence event.
#include "sip/presence.h"

#include <cstring>

namespace {
// Converts presence states between numbers and wire names through one table in which the state is
// the index. ToString reads an entry directly, while StateFromName finds it by first letter and
// then by an exact compare, so a changed spelling changes which texts are recognised. The event
// keeps its own copy and prints through ToString.
const char* const kNames[] = {"Not applicable", "LoggedOut", "Avaliable", "NotAvaliable", "Busy", "AtLunch",
    "InAMeeting", "BeRightBack", "AppearOffline", "WrapUp", "Active", "OnThePhone"};
constexpr int kNamed = sizeof(kNames) / sizeof(kNames[0]);

// Names by their first letter, in the order they are compared.
struct Initial {
    char letter;
    int states[4];
};
// The numbers are indexes into kNames, so both tables must change together; -1 marks an unused
// slot.
const Initial kInitials[] = {
    {'A', {2, 5, 10, 8}},
    {'B', {4, 7, -1, -1}},
    {'I', {6, -1, -1, -1}},
    {'L', {1, -1, -1, -1}},
    {'N', {0, 3, -1, -1}},
    {'O', {11, -1, -1, -1}},
    {'W', {9, -1, -1, -1}},
};
}  // namespace

KX::String TQELPresence::ToString() const
{
    return KX::String(state_ >= 0 && state_ < kNamed ? kNames[state_] : "Unknown");
}

int32_t TQELPresence::StateFromName(const KX::String& name)
{
    const char* text = name.c_str();
    if (text == nullptr || *text == '\0')
        return kUnknown;
    for (const Initial& initial : kInitials) {
        if (initial.letter != text[0])
            continue;
        for (int state : initial.states)
            if (state >= 0 && std::strcmp(kNames[state], text) == 0)
                return state;
        // One row per letter, so a miss here ends the search.
        return kUnknown;
    }
    return kUnknown;
}

TQELPresenceEvent::TQELPresenceEvent(const TQELPresence& presence, int failure_code)
    : TelephonyEvent(KX_Tel_Presence, nullptr, failure_code)
    , presence_(presence)
{
}

TQELPresenceEvent::~TQELPresenceEvent() = default;

KX::String TQELPresenceEvent::print() const
{
    return KX::String::format("TQELPresenceEvent:state = %s", presence_.ToString().c_str());
}
