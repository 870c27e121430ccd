// The application's exception.
#pragma once

#include "hxl/hxl_exception.h"

namespace KX {

// HXL_Exception with a fixed message; the message is used as a format, so a percent sign is written "%%".
class KXException : public HXL_Exception {
public:
    explicit KXException(const char* message);
};

}  // namespace KX
