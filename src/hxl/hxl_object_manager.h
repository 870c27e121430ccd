// Start and stop of the support library, its queue of at-exit functions, and lazily created singletons.
#pragma once

#include "hxl/hxl_assert.h"
#include "hxl/hxl_pointer_vector.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_types.h"

// Brings the library up (string, thread and debug managers) and down; at stop it runs the at-exit
// functions from the last registered to the first, which destroys the singletons in reverse order.
class HXL_Object_Manager {
public:
    using At_Exit_Func = void (*)();

    // Nested start/stop pairs only count; the first start builds the manager, the last stop destroys it.
    static void start();
    static void stop();
    static bool active();
    static HXL_Object_Manager* instance();

    void register_at_exit(At_Exit_Func func);
    // Process-wide lock, also taken around C library calls that are not reentrant.
    HXL_Mutex& mutex() { return *mutex_; }

private:
    HXL_Object_Manager();
    ~HXL_Object_Manager();
    HXL_Object_Manager(const HXL_Object_Manager&) = delete;
    HXL_Object_Manager& operator=(const HXL_Object_Manager&) = delete;

    static void drop_privileges();

    HXL_Mutex* mutex_;
    HXL_Pointer_Vector* exit_queue_;

    static HXL_Object_Manager* instance_;
    static HXL_INT32 active_;
    static HXL_INT32 start_count_;
};

// Prints the message about a singleton made while the object manager is down, and the stack trace.
void hxl_singleton_leak_warning();

// The one object of T, created on first use and destroyed by the object manager at stop.
// T's constructor must not ask for its own instance.
template <class T> class HXL_Singleton {
public:
    static T* instance()
    {
        T* p = hxl_atomic_load(&instance_);
        if (p)
            return p;
        create_instance();
        return hxl_atomic_load(&instance_);
    }

    static void create_instance()
    {
        HXL_Static_Guard guard(mutex_);
        if (hxl_atomic_load(&instance_))
            return;
        T* p = new T();
        hxl_atomic_store(&instance_, p);
        if (HXL_Object_Manager::active())
            HXL_Object_Manager::instance()->register_at_exit(&HXL_Singleton<T>::destroy_instance);
        else
            hxl_singleton_leak_warning();
    }

    static void destroy_instance()
    {
        T* p = hxl_atomic_load(&instance_);
        if (p) {
            delete p;
            hxl_atomic_store(&instance_, static_cast<T*>(nullptr));
        }
    }

private:
    static T* instance_;
    static HXL_Static_Mutex mutex_;
};

template <class T> T* HXL_Singleton<T>::instance_ = nullptr;
template <class T> HXL_Static_Mutex HXL_Singleton<T>::mutex_;
