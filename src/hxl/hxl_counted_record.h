// Counted record of a pointer, with one shared record standing for every null pointer.
#pragma once

#include "hxl/hxl_types.h"

// A pointer with a 32-bit count. Records of non-null pointers are made one per request with a
// count of 1; every request for a null pointer gets the one static null record, whose count is
// raised atomically. Freeing deletes a record unless it is the static one.
struct HXL_Counted_Record {
    void* pointer_;
    HXL_UINT32 count_;

    static HXL_Counted_Record* make(void* pointer);
    static void free(HXL_Counted_Record* record);
    static HXL_Counted_Record* null_record();
};
