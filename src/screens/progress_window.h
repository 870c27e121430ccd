// Waiting screens: a text over a growing row of markers and the elapsed time, and the "Resolving" screen.
#pragma once

#include <sys/time.h>

#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace KX {

// A full-screen window showing a text from row 0 and, on row 2, (seconds mod 11) markers 0x8B and the
// time since construction ending in the last column, redrawn every second until stopped. The opener
// (or a subclass) decides when the wait is over.
class ProgressWindow : public UIWindow {
public:
    ProgressWindow(Window* parent, const String& text, bool translate)
        : ProgressWindow(parent->getScreen(), text, translate)
    {
    }
    ProgressWindow(Screen* screen, const String& text, bool translate);
    ~ProgressWindow() override;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    // Called once a second before the redraw; subclasses poll their work here.
    virtual void onTick() { }
    // Draws the text and the elapsed-time row (without clearing first).
    virtual void drawProgress();
    // No further ticks: the display keeps the last drawn time.
    void stop();
    bool isStopped() const { return stopped_; }
    // The elapsed-time row's text for elapsed milliseconds ("mm:ss", "hh:mm:ss" from an hour on).
    static String timeText(unsigned long elapsedMs);

protected:
    String text_;
    bool translate_;
    timeval start_;
    bool stopped_ = false;
    WindowTimer timer_;
};

// "Resolving" and the host name while the SIP layer looks the host up; Escape aborts the lookup.
class TDnProgressWindow : public ProgressWindow {
public:
    TDnProgressWindow(Window* parent, const String& host, int requestId)
        : TDnProgressWindow(parent->getScreen(), host, requestId)
    {
    }
    TDnProgressWindow(Screen* screen, const String& host, int requestId);
    ~TDnProgressWindow() override;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onNotify(KXEvent* event) override;
    // Marks the window handled and stops it.
    void finish();
    int requestId() const { return requestId_; }

private:
    String host_;
    int32_t requestId_;
};

}  // namespace KX
