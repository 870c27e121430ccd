// The one-line entry form of the dialing, search and editor screens.
#pragma once

struct formnode;
struct fieldnode;

namespace KX {

class Window;

// Builds a posted form over one field of one row (width columns, growing to 64 characters) drawn in a
// sub-window of owner at (column, 1); offOptions are switched off on the field. The field goes to fields[0].
formnode* postEntryForm(Window* owner, fieldnode* (&fields)[2], int column, int width, int offOptions);
// Unposts and frees what postEntryForm built.
void freeEntryForm(formnode* form, fieldnode* (&fields)[2]);

}  // namespace KX
