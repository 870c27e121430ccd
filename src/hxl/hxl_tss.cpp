// Global list of thread-specific storage adaptors.
#include "hxl/hxl_tss.h"

#include "hxl/hxl_exception.h"
#include "hxl/hxl_thread_manager.h"

HXL_TSS_Adaptor_Base* HXL_TSS_Adaptor_Base::head_ = nullptr;

HXL_TSS_Adaptor_Base::HXL_TSS_Adaptor_Base()
    : tss_key_(HXL_OS::create_tss_key())
    , prev_(nullptr)
    , next_(nullptr)
{
    if (tss_key_ == -1) {
        hxl_eprintf("Cannot allocate TSS key\n");
        throw HXL_Exception("Cannot allocate TSS key");
    }
    HXL_Guard<HXL_Mutex> guard(HXL_Thread_Manager::instance()->mutex());
    next_ = head_;
    if (head_)
        head_->prev_ = this;
    head_ = this;
}

HXL_TSS_Adaptor_Base::~HXL_TSS_Adaptor_Base()
{
    {
        HXL_Guard<HXL_Mutex> guard(HXL_Thread_Manager::instance()->mutex());
        if (prev_) {
            HXL_ASSERT(prev_->next_ == this);
            prev_->next_ = next_;
        } else {
            HXL_ASSERT(head_ == this);
            head_ = next_;
        }
        if (next_) {
            HXL_ASSERT(next_->prev_ == this);
            next_->prev_ = prev_;
        }
    }
    HXL_ASSERT(HXL_OS::destroy_tss_key(tss_key_));
}

void HXL_TSS_Adaptor_Base::notify_thread_start()
{
    HXL_Guard<HXL_Mutex> guard(HXL_Thread_Manager::instance()->mutex());
    for (HXL_TSS_Adaptor_Base* a = head_; a; a = a->next_)
        a->on_thread_start();
}

void HXL_TSS_Adaptor_Base::notify_thread_exit()
{
    HXL_Guard<HXL_Mutex> guard(HXL_Thread_Manager::instance()->mutex());
    for (HXL_TSS_Adaptor_Base* a = head_; a; a = a->next_)
        a->release();
}
