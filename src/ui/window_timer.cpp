// The window timer: arming on the UI timer service, expiry through the UI queue, stop.
#include "ui/window_timer.h"

#include <mutex>

#include "runtime/timer.h"
#include "ui/ui_manager.h"
#include "ui/ui_manager_impl.h"
#include "ui/window.h"

namespace KX {

struct WindowTimer::Link {
    std::mutex mutex;
    WindowTimer* timer;
};

namespace {

// The armed timer event: one-shot, owned by the timer service; fires the timer with its own id.
class WindowTimerEvent : public TimerEvent {
public:
    WindowTimerEvent(uint32_t ms, std::shared_ptr<WindowTimer::Link> link)
        : TimerEvent(ms)
        , link_(std::move(link))
    {
    }
    void fire() override;

private:
    std::shared_ptr<WindowTimer::Link> link_;
};

}  // namespace

}  // namespace KX

namespace KX {

void WindowTimerEvent::fire()
{
    // Held while the timer runs, so that the timer's destructor waits for a firing in progress.
    std::lock_guard<std::mutex> lock(link_->mutex);
    if (link_->timer != nullptr)
        link_->timer->Fired(id());
}

WindowTimer::WindowTimer(Window* owner, bool periodic)
    : KLog(uiDebugGroup())
    , owner_(owner)
    , periodic_(periodic)
    , link_(std::make_shared<Link>())
{
    link_->timer = this;
}

WindowTimer::~WindowTimer()
{
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->timer = nullptr;
    }
    stop();
}

void WindowTimer::arm()
{
    owner_->addRef();
    auto* event = new WindowTimerEvent(static_cast<uint32_t>(period_ms_ > 0 ? period_ms_ : 0), link_);
    timer_id_ = UIManager::instance()->GetTimer().add(event);
    // A stopped service refuses the event: the timer counts as armed and never fires until stopped.
    if (timer_id_ < 0)
        delete event;
}

void WindowTimer::start(int ms)
{
    MonitorLock lock(*this);
    period_ms_ = ms;
    if (timer_id_ != 0) {
        Warn("Attept to start running window timer.");
        return;
    }
    arm();
}

void WindowTimer::Fired(long id)
{
    MonitorLock lock(*this);
    // Stopped (and maybe started again) after this arming was taken for firing: not ours any more.
    if (timer_id_ == 0 || timer_id_ != id)
        return;
    if (periodic_) {
        arm();
    } else {
        timer_id_ = 0;
    }
    // The arming's use of the owner now belongs to the expiry.
    UIManager::instance()->Post(this, false);
}

void WindowTimer::stop()
{
    MonitorLock lock(*this);
    int drops = 0;
    if (timer_id_ != 0) {
        if (timer_id_ > 0)
            UIManager::instance()->GetTimer().cancel(timer_id_);
        timer_id_ = 0;
        ++drops;
    }
    if (UIManager::instance()->DeleteEvent(this))
        ++drops;
    while (drops-- > 0)
        owner_->release();
}

bool WindowTimer::isRunning()
{
    MonitorLock lock(*this);
    return timer_id_ != 0;
}

void WindowTimer::handle() { (void)owner_->handleEvent(this); }

void WindowTimer::release() { owner_->release(); }

}  // namespace KX
