// Lock-and-wait object of the application's shared objects.
#include "runtime/kx_monitor.h"

#include <errno.h>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_os.h"

namespace KX {

Monitor::Monitor()
    : invalid_(false)
{
}

Monitor::~Monitor() { invalid_ = true; }

int Monitor::wait(unsigned ms)
{
    if (invalid_)
        throw HXL_Exception("Called wait() for invalid monitor.");
    if (ms == 0) {
        condition_.wait();
        return 0;
    }
    timespec deadline = HXL_OS::deadline_after_ms(ms);
    int result;
    do {
        result = condition_.timed_wait(deadline);
    } while (result == EINTR);
    return result;
}

}  // namespace KX
