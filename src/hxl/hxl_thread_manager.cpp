// Registry of the running HXL threads.
#include "hxl/hxl_thread_manager.h"

#include <new>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_uninitialized.h"

HXL_Thread_Manager* HXL_Thread_Manager::instance_ = nullptr;

namespace {
// Raw bytes, so the manager is constructed by start() and not during static initialisation.
alignas(HXL_Thread_Manager) unsigned char manager_storage[sizeof(HXL_Thread_Manager)];
}

// The returned pointer is not needed: the constructor sets instance_ itself.
void HXL_Thread_Manager::start() { ::new (static_cast<void*>(manager_storage)) HXL_Thread_Manager(); }

void HXL_Thread_Manager::stop()
{
    HXL_ASSERT(instance_);
    // Only the destructor runs; the static storage stays and can hold a new manager after another
    // start().
    instance_->~HXL_Thread_Manager();
}

HXL_Thread_Manager* HXL_Thread_Manager::instance()
{
    HXL_ASSERT(instance_);
    return instance_;
}

HXL_Thread_Manager::HXL_Thread_Manager()
    : main_tid_(HXL_OS::current_thread_id())
    , thread_count_(0)
{
    HXL_ASSERT(!instance_);
    instance_ = this;
    // The adaptor locks the manager's mutex through instance(), so it is built last.
    ::new (static_cast<void*>(tss_storage_)) HXL_TSS_Adaptor<hxl_tss_data>();
    hxl_eprintf("HXL_Thread_Manager has been started, main tid = 0x%x!\n", unsigned(main_tid_));
}

HXL_Thread_Manager::~HXL_Thread_Manager()
{
    hxl_eprintf("HXL_Thread_Manager is stopping...\n");
    // The adaptor goes while instance_ is still set, the reverse of the order of construction.
    hxl_destroy(tss());
    instance_ = nullptr;
    // Every HXL thread must have unregistered by now.
    HXL_ASSERT(hxl_atomic_load(&thread_count_) == 0);
    hxl_eprintf("HXL_Thread_Manager has been shut down\n");
}

HXL_TSS_Adaptor<hxl_tss_data>* HXL_Thread_Manager::tss()
{
    return std::launder(reinterpret_cast<HXL_TSS_Adaptor<hxl_tss_data>*>(tss_storage_));
}

HXL_INT32 HXL_Thread_Manager::thread_count() const { return hxl_atomic_load(const_cast<HXL_INT32*>(&thread_count_)); }

// Runs on the new thread itself, because get() yields the record of the calling thread.
void HXL_Thread_Manager::register_thread(HXL_Thread* p)
{
    HXL_ASSERT(p);
    hxl_atomic_increment(&thread_count_);
    HXL_TSS_Adaptor_Base::notify_thread_start();
    tss()->get()->thread = p;
}

void HXL_Thread_Manager::unregister_thread(HXL_Thread*)
{
    // The exit notice comes before the count drops, so a count of zero means that these notices
    // have returned.
    HXL_TSS_Adaptor_Base::notify_thread_exit();
    HXL_ASSERT(hxl_atomic_load(&thread_count_) > 0);
    hxl_atomic_decrement(&thread_count_);
}
