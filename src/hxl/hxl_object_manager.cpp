// Start and stop of the support library and its queue of at-exit functions.
#include "hxl/hxl_object_manager.h"

#include <new>
#include <unistd.h>

#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_string.h"
#include "hxl/hxl_thread_manager.h"
#include "hxl/hxl_uninitialized.h"

HXL_Object_Manager* HXL_Object_Manager::instance_ = nullptr;
HXL_INT32 HXL_Object_Manager::active_ = 0;
HXL_INT32 HXL_Object_Manager::start_count_ = 0;

namespace {
alignas(HXL_Object_Manager) unsigned char manager_storage[sizeof(HXL_Object_Manager)];
alignas(HXL_Mutex) unsigned char mutex_storage[sizeof(HXL_Mutex)];
alignas(HXL_Pointer_Vector) unsigned char exit_queue_storage[sizeof(HXL_Pointer_Vector)];
}  // namespace

void HXL_Object_Manager::start()
{
    if (hxl_atomic_increment(&start_count_) == 1)
        ::new (static_cast<void*>(manager_storage)) HXL_Object_Manager();
}

void HXL_Object_Manager::stop()
{
    if (hxl_atomic_decrement(&start_count_) == 0)
        std::launder(reinterpret_cast<HXL_Object_Manager*>(manager_storage))->~HXL_Object_Manager();
}

bool HXL_Object_Manager::active() { return hxl_atomic_load(&active_) != 0; }

HXL_Object_Manager* HXL_Object_Manager::instance()
{
    HXL_ASSERT(instance_);
    HXL_ASSERT(active());
    return instance_;
}

void HXL_Object_Manager::register_at_exit(At_Exit_Func func)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    HXL_ASSERT(active());
    exit_queue_->push_back(reinterpret_cast<void*>(func));
}

// Gives up set-user-ID and set-group-ID rights for good: real, effective and saved IDs all become the
// real ones, so nothing in the process can take them back later.
void HXL_Object_Manager::drop_privileges()
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    HXL_ASSERT(!::getresuid(&ruid, &euid, &suid));
    HXL_ASSERT(!::getresgid(&rgid, &egid, &sgid));
    if (ruid != euid)
        hxl_eprintf("Setuid access is detected, uid = %u, euid = %u, disabling...\n", unsigned(ruid), unsigned(euid));
    if (rgid != egid)
        hxl_eprintf("Setgid access is detected, gid = %u, egid = %u, disabling...\n", unsigned(rgid), unsigned(egid));
    // Groups first, while the effective user may still change them.
    if (egid != rgid || sgid != rgid)
        HXL_ASSERT(!::setresgid(rgid, rgid, rgid));
    if (euid != ruid || suid != ruid)
        HXL_ASSERT(!::setresuid(ruid, ruid, ruid));
}

HXL_Object_Manager::HXL_Object_Manager()
    : mutex_(reinterpret_cast<HXL_Mutex*>(mutex_storage))
    , exit_queue_(reinterpret_cast<HXL_Pointer_Vector*>(exit_queue_storage))
{
    HXL_ASSERT(!active());
    HXL_ASSERT(!instance_);
    hxl_eprintf("HXL_Object_Manager is starting...\n");
    ::new (static_cast<void*>(exit_queue_)) HXL_Pointer_Vector(16);
    drop_privileges();
    hxl_init_sync_objects();
    ::new (static_cast<void*>(mutex_)) HXL_Mutex();
    HXL_String::start_string_manager();
    HXL_Thread_Manager::start();
    HXL_Debug_Manager::start();
    hxl_atomic_store(&active_, HXL_INT32(1));
    instance_ = this;
    hxl_eprintf("HXL_Object_Manager has been started!\n");
}

HXL_Object_Manager::~HXL_Object_Manager()
{
    HXL_Debug_Manager::instance()->shutdown_device();
    hxl_atomic_store(&active_, HXL_INT32(0));
    hxl_eprintf("HXL_Object_Manager is stopping, (exit queue: %d items) ...\n", int(exit_queue_->size()));
    for (unsigned i = exit_queue_->size(); i-- > 0;) {
        At_Exit_Func func = reinterpret_cast<At_Exit_Func>((*exit_queue_)[i]);
        try {
            func();
        } catch (const HXL_Exception& e) {
            hxl_eprintf("HXL_Exception during at_exit_func: '%s'\n", e.what());
        } catch (...) {
            hxl_eprintf("Unknown exception during at_exit_func\n");
        }
    }
    instance_ = nullptr;
    hxl_destroy(mutex_);
    hxl_destroy(exit_queue_);
    HXL_Debug_Manager::stop();
    HXL_Thread_Manager::stop();
    HXL_String::stop_string_manager();
    hxl_fini_sync_objects();
    hxl_eprintf("HXL_Object_Manager has been shut down\n");
}

void hxl_singleton_leak_warning()
{
    hxl_eprintf("HXL_Singleton<T>::create_instance(), Object manager is down, this instance will leak :(\n");
    hxl_print_stack_trace();
}
