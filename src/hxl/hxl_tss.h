// Thread-specific storage: one value per thread, created on first use and freed when an HXL thread ends.
#pragma once

#include "hxl/hxl_assert.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_pointer_vector.h"
#include "hxl/hxl_sync_objects.h"

// Member of the global list of adaptors, which the thread manager tells about starting and ending threads.
class HXL_TSS_Adaptor_Base {
public:
    HXL_TSS_Adaptor_Base();
    virtual ~HXL_TSS_Adaptor_Base();
    HXL_TSS_Adaptor_Base(const HXL_TSS_Adaptor_Base&) = delete;
    HXL_TSS_Adaptor_Base& operator=(const HXL_TSS_Adaptor_Base&) = delete;

    virtual void on_thread_start() { }
    // Frees the calling thread's value.
    virtual void release() { }

    // Call on_thread_start or release of every adaptor, under the thread manager's mutex.
    static void notify_thread_start();
    static void notify_thread_exit();

protected:
    int tss_key_;

private:
    HXL_TSS_Adaptor_Base* prev_;
    HXL_TSS_Adaptor_Base* next_;
    static HXL_TSS_Adaptor_Base* head_;
};

// One T per thread, made on first use; the adaptor owns every T it made.
template <class T> class HXL_TSS_Adaptor : public HXL_TSS_Adaptor_Base {
public:
    HXL_TSS_Adaptor()
        : values_(16, true)
    {
    }
    ~HXL_TSS_Adaptor() override
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        values_.clear();
    }

    T* get()
    {
        T* p = static_cast<T*>(HXL_OS::get_tss_value(tss_key_));
        if (!p) {
            p = new T();
            HXL_ASSERT(HXL_OS::set_tss_value(tss_key_, p));
            HXL_Guard<HXL_Mutex> guard(mutex_);
            values_.fill_hole(p);
        }
        return p;
    }

    void release() override
    {
        T* p = static_cast<T*>(HXL_OS::get_tss_value(tss_key_));
        if (!p)
            return;
        HXL_ASSERT(HXL_OS::set_tss_value(tss_key_, 0));
        HXL_Guard<HXL_Mutex> guard(mutex_);
        values_.remove(p);
    }

private:
    HXL_Mutex mutex_;
    HXL_Typed_Pointer_Vector<T> values_;
};
