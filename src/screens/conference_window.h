// The call screen of a conference: follows its calls and hands back to the in-call screen.
#pragma once

#include <map>

#include "ui/line_view.h"

class KXbaseSession;
class TelephonyEvent;

namespace KX {

// A line view of the calls in the conference: follows joins, leaves and hang-ups (also while
// covered), takes a conference line by its line key, and, when the conference stops with one call
// left, closes and has the ordinary in-call screen take over (held when the conference was).
class ConferenceWindow : public LineView {
public:
    ConferenceWindow(Window* parent, KXbaseSession* session)
        : ConferenceWindow(parent->getScreen(), session)
    {
    }
    ConferenceWindow(Screen* screen, KXbaseSession* session);
    ~ConferenceWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void onNotify(KXEvent* event) override;

private:
    bool handleCallEvent(TelephonyEvent* event);
    void add(KXbaseSession* session);
    void remove(LineSession* session);

    // Call control's session behind each listed line-view session.
    std::map<LineSession*, KXbaseSession*> calls_;
};

// The conference of the session is on hold (call control's held-conference status).
bool isConferenceHeld(LineSession* session);

}  // namespace KX
