// The character picker: punctuation and the display's special glyphs for a form's text entry.
#pragma once

#include "ui/form_window.h"

namespace KX {

// Shows the locale's symbol characters on two rows; up and down move over them, any other key
// closes it and hands the character under the cursor to the form that opened it (Esc: nothing).
class SelectCharWindow : public FormWindow {
public:
    explicit SelectCharWindow(FormWindow* owner);
    ~SelectCharWindow() override;

    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void deactivate() override;
    char selected() const { return selected_; }

private:
    fieldnode* fields_[2] = {nullptr, nullptr};
    char selected_ = 0;
    FormWindow* owner_;
};

}  // namespace KX
