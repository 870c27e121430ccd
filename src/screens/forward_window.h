// The call-forward menu and its destination form.
#pragma once

#include "ui/form_window.h"
#include "ui/key_translator.h"
#include "ui/menu_window.h"

namespace KX {

// The forward modes (off, all calls, on no answer, when busy), opened on the stored one; "off" is
// stored at once, a mode opens the destination form. Each complete change presses the forward
// button towards call control, which reads the settings again.
class ForwardWindow : public MenuWindow, public InputTag {
public:
    explicit ForwardWindow(Window* parent)
        : ForwardWindow(parent->getScreen())
    {
    }
    explicit ForwardWindow(Screen* screen);
    ~ForwardWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onCommand(const char* key) override;
};

// Presses the forward button towards call control (state -1).
void postForwardButton();

}  // namespace KX

// The one-row destination entry of a forward mode (1 to 3), opened on the stored destination;
// Enter stores the mode and, when the field holds a destination, the destination too, and closes
// the form and its menu. The destination is as long as its setting's rule lets it be.
class ForwardForm : public KX::FormWindow, public KX::InputTag {
public:
    ForwardForm(KX::ForwardWindow* owner, int condition);
    ~ForwardForm() override;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void showInputMode() override;

    int condition() const { return condition_; }

private:
    int condition_;
    fieldnode* field_ = nullptr;
    fieldnode* fields_[2] = {nullptr, nullptr};
    KX::ForwardWindow* owner_;
};
