// Application threads: KX::Thread and the adaptor that runs one member function of an object as a thread.
#pragma once

#include "hxl/hxl_thread.h"

namespace KX {

// An HXL thread whose wake-up does nothing: each body watches its own running flag or monitor.
class Thread : public HXL_Thread {
public:
    explicit Thread(const char* name)
        : HXL_Thread(name)
    {
    }
    ~Thread() override = default;

    void wake() override { }
};

// Runs object->*method once as the thread's body; the object is not owned.
template <class T> class Thread_Adaptor : public Thread {
public:
    using Method = void (T::*)();

    Thread_Adaptor(T* object, Method method, const char* name)
        : Thread(name)
        , object_(object)
        , method_(method)
    {
    }

protected:
    void execute() override { (object_->*method_)(); }

private:
    T* object_;
    Method method_;
};

}  // namespace KX
