// The character picker opened by a double star in a form.
#include "ui/select_char_window.h"

#include <form.h>

#include <cctype>

#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"

namespace KX {

SelectCharWindow::SelectCharWindow(FormWindow* owner)
    : FormWindow(owner->getScreen(), 0, 0, 16, 3)
    , owner_(owner)
{
    const String chars = symbol_chars();
    selected_ = chars.empty() ? 0 : chars.c_str()[0];
    fields_[0] = new_field(2, 16, 0, 0, 0, 0);
    field_opts_off(fields_[0], O_AUTOSKIP);
    form_ = new_form(fields_);
    set_form_win(form_, cursesWindow());
    auto* sub = new Window(this, 0, 1, 16, 2);
    set_form_sub(form_, sub->cursesWindow());
    set_field_buffer(fields_[0], 0, chars.c_str());
    post_form(form_);
    print(0, 0, i18n("Select character").c_str());
    print(0, 1, chars.c_str());
    Diag("SelectCharWindow created");
}

SelectCharWindow::~SelectCharWindow()
{
    unpost_form(form_);
    free_form(form_);
    free_field(fields_[0]);
}

bool SelectCharWindow::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return false;
    switch (key->getButton()) {
    case BN_UP:
    case BN_UP2:
        if (std::isspace(static_cast<unsigned char>(getCursorChar()))) {
            formRequest(form_, REQ_BEG_FIELD);
        } else if (formRequest(form_, REQ_NEXT_CHAR) != E_OK) {
            formRequest(form_, REQ_BEG_FIELD);
        }
        selected_ = getCursorChar();
        refresh(false);
        return true;
    case BN_DOWN:
    case BN_DOWN2:
        formRequest(form_, cursorRow() == 0 && cursorColumn() == 0 ? REQ_END_FIELD : REQ_PREV_CHAR);
        selected_ = getCursorChar();
        refresh(false);
        return true;
    case BN_ESC:
        selected_ = 0;
        close();
        return false;
    default:
        // The selection stands; the key is still handled elsewhere.
        close();
        return false;
    }
}

void SelectCharWindow::deactivate()
{
    FormWindow::deactivate();
    markHandled(true);
    if (selected_ != 0) {
        KeyEvent key(static_cast<unsigned char>(selected_), BN_NONE);
        // Delivered once: a picker left again on its way out (it closes itself when uncovered) types
        // nothing more.
        selected_ = 0;
        owner_->handleEvent(&key);
    }
    Diag("SelectCharWindow deactivated");
}

void SelectCharWindow::activate(Window* previous)
{
    const bool left = isHandled();
    FormWindow::activate(previous);
    Diag("SelectCharWindow activated");
    // Left once already (a call screen covered it): it is not used again.
    if (left)
        close();
}

}  // namespace KX
