// Root class of events and timer events.
#include "runtime/kx_object.h"

#include <typeinfo>

namespace KX {

const char* Object::name() const
{
    const char* mangled = typeid(*this).name();
    const char* result = mangled;
    for (const char* p = mangled; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            result = p + 1;
    }
    return result;
}

}  // namespace KX
