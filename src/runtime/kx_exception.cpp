// The application's exception.
#include "runtime/kx_exception.h"

namespace KX {

KXException::KXException(const char* message)
    : HXL_Exception(message)
{
}

}  // namespace KX
