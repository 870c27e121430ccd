// The text fields the pages post and the longest text each takes, from the rule of its setting.
#pragma once

#include <cstddef>

// A posted text field: the setting it edits (section and key of the stored text), or none for a
// field that edits no setting, whose own length then bounds it.
struct WebField {
    const char* name;
    const char* section;
    const char* key;
    unsigned length;  // fields of no setting only
};

// Every bounded field of every page and form.
const WebField* webFields(size_t* count);

// The longest text the field takes: its setting's rule, else its own length; 0 for a field that is
// not in the table.
unsigned webFieldLength(const char* name);
