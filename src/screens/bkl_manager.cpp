// The display backlight manager.
#include "screens/bkl_manager.h"

#include <mutex>

#include "board/hardware.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/cached_cast.h"
#include "runtime/events.h"
#include "runtime/timer.h"
#include "ui/ui_manager.h"
#include "ui/ui_event.h"

namespace KX {

// The manager's lock, held by the UI thread and the timer workers around the timer id, the state
// and the hardware write; the manager pointer is cleared under it when the manager goes.
struct BKL_Manager::Link {
    std::recursive_mutex mutex;
    BKL_Manager* owner = nullptr;
};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The one-shot switch-off event.
class LightOffEvent : public TimerEvent {
public:
    LightOffEvent(uint32_t ms, std::shared_ptr<BKL_Manager::Link> link)
        : TimerEvent(ms)
        , link_(std::move(link))
    {
    }
    void fire() override
    {
        Guard lock(link_->mutex);
        if (link_->owner != nullptr)
            link_->owner->fired(id());
    }

private:
    std::shared_ptr<BKL_Manager::Link> link_;
};

}  // namespace

BKL_Manager::BKL_Manager(TAbstractHardware* hardware, QELTimer* timer)
    : link_(std::make_shared<Link>())
    , hardware_(hardware != nullptr ? hardware : TAbstractHardware::instance())
    , timer_(timer != nullptr ? timer : HXL_Singleton<Timer>::instance())
{
    link_->owner = this;
    UIManager* ui = UIManager::instance();
    ui->AddListener(this, &typeid(KeyEvent));
    ui->AddListener(this, &typeid(TelephonyEvent));
    Guard lock(link_->mutex);
    hardware_->SetBacklight(false);
}

BKL_Manager::~BKL_Manager()
{
    UIManager::instance()->RemoveListener(this);
    Guard lock(link_->mutex);
    if (timerId_ != 0)
        timer_->cancel(timerId_);
    timerId_ = 0;
    link_->owner = nullptr;
}

BKL_Manager* BKL_Manager::instance() { return HXL_Singleton<BKL_Manager>::instance(); }

void BKL_Manager::onNotify(KXEvent* e)
{
    auto* key = cached_cast<KeyEvent>(e);
    auto* tel = cached_cast<TelephonyEvent>(e);
    HXL_ASSERT(key != nullptr || tel != nullptr);
    if (key != nullptr || tel->getType() == KX_Tel_Ringing_Ev_Type)
        lightOn();
}

void BKL_Manager::lightOn()
{
    Guard lock(link_->mutex);
    if (timerId_ != 0)
        timer_->cancel(timerId_);
    auto* off = new LightOffEvent(kOnMs, link_);
    timerId_ = timer_->add(off);
    if (timerId_ < 0) {  // the timer service has stopped: nothing will switch the light off
        delete off;
        timerId_ = 0;
    }
    // A light already on is not written again: only the switch-off time moves.
    if (!on_)
        hardware_->SetBacklight(true);
    on_ = true;
}

void BKL_Manager::lightOff()
{
    Guard lock(link_->mutex);
    on_ = false;
    hardware_->SetBacklight(false);
    if (timerId_ != 0)
        timer_->cancel(timerId_);
    timerId_ = 0;
}

void BKL_Manager::fired(long id)
{
    Guard lock(link_->mutex);
    if (id == timerId_)
        lightOff();
}

bool BKL_Manager::isOn()
{
    Guard lock(link_->mutex);
    return on_;
}

long BKL_Manager::timerId()
{
    Guard lock(link_->mutex);
    return timerId_;
}

}  // namespace KX
