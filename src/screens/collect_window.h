// The dialing screen: collects the number and turns the keys that start, send or move a call into
// hook events for call control.
#pragma once

#include "screens/dial_window.h"
#include "ui/form_window.h"

class KXbaseSession;
class TelephonyEvent;

namespace KX {

// Off-hook dialing (the first hook, speaker or line key seizes a line, digits follow and go out by
// the send key, another hook key or the digit time-out) and pre-dialing (digits first; the first
// hook key carries the number). The key that opened it is replayed as its first key.
class CollectWindow : public DialWindow<FormWindow> {
public:
    static constexpr int kMaxDigits = 64;
    static constexpr int kPoundMs = 400;

    CollectWindow(Window* parent, KeyEvent* key, int line);
    CollectWindow(Screen* screen, KeyEvent* key, int line);
    ~CollectWindow() override;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;
    bool processKey(KeyEvent* event) override;
    void showInputMode() override;

    // The typed number without surrounding white space.
    String getNumber();
    bool handleTelephony(TelephonyEvent* event);

    bool dialing() const { return dialing_; }
    KXbaseSession* session() const { return session_; }

private:
    void post(int button, const String& number);
    int lineNumber() const;

    fieldnode* field_ = nullptr;
    fieldnode* fields_[2] = {nullptr, nullptr};
    bool dialing_ = false;
    bool number_sent_ = false;
    int first_key_ = -1;
    int digit_timeout_ = 0;
    WindowTimer digit_timer_;
    WindowTimer pound_timer_;
    bool pound_toggle_ = false;
    KXbaseSession* session_ = nullptr;
    KeyEvent* pending_key_ = nullptr;
    bool dialing_notified_ = false;
    bool send_allowed_ = true;
    bool number_posted_ = false;
};

}  // namespace KX
