// Table of header kinds: name, compact form and the osip slot (typed list, typed single or the
// generic header list) with the element operations of that slot.
#pragma once

#include <string_view>

#include "sipkit/internal.h"

namespace sipkit {

// Parse a value into a new element, write an element's value, free and clone elements.
struct ElemOps {
    int (*parse)(const char* value, void** out);
    int (*toStr)(const void* elem, char** out);
    void (*free)(void* elem);
    int (*clone)(const void* elem, void** out);
};

struct KindOps {
    en_HeaderType kind;
    const char* name;
    const char* compact;
    const ElemOps* ops;
    osip_list_t* (*list)(osip_message_t*);  // typed list slot, or null
    void** (*single)(osip_message_t*);  // typed single slot, or null
    bool commaList;  // one line may carry several comma-separated values
};

en_HeaderType kindOfName(std::string_view name);

}  // namespace sipkit
