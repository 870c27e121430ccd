// The one-line entry form shared by the dialing, search and editor screens.
#include "screens/entry_form.h"

#include <form.h>

#include "ui/window.h"

namespace KX {

namespace {
constexpr int kMaxText = 64;
}  // namespace

formnode* postEntryForm(Window* owner, fieldnode* (&fields)[2], int column, int width, int offOptions)
{
    fields[0] = new_field(1, width, 0, 0, 0, 0);
    fields[1] = nullptr;
    field_opts_off(fields[0], offOptions);
    set_max_field(fields[0], kMaxText);
    formnode* form = new_form(fields);
    set_form_win(form, owner->cursesWindow());
    // A child of owner: deleted with it.
    auto* entry = new Window(owner, column, 1, width, 1);
    set_form_sub(form, entry->cursesWindow());
    post_form(form);
    return form;
}

void freeEntryForm(formnode* form, fieldnode* (&fields)[2])
{
    unpost_form(form);
    free_form(form);
    free_field(fields[0]);
    fields[0] = nullptr;
}

}  // namespace KX
