// The UI manager: its queue and UI thread, listener registry, window stack and clock texts.
#include "ui/ui_manager_impl.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "hxl/hxl_object_manager.h"
#include "runtime/cached_cast.h"
#include "runtime/events.h"
#include "runtime/kx_exception.h"
#include "runtime/timer_event.h"
#include "runtime/utils.h"
#include "runtime/button_codes.h"
#include "ui/default_handler.h"
#include "ui/garbage_collector.h"
#include "ui/ui_event.h"
#include "ui/window.h"
#include "ui/window_events.h"
#include "hxl/hxl_time_zone.h"

namespace KX {

UIDebugGroup::UIDebugGroup()
    : HXL_Debug_Group("UI", true, 1, 0x23)
{
}

HXL_Debug_Group* uiDebugGroup() { return HXL_Singleton<UIDebugGroup>::instance(); }

// The singleton keeps its own pointer; it is made again after the object manager restarts.
UIManager* UIManager::instance() { return UIManagerImpl::instance(); }

UIManagerImpl* UIManagerImpl::instance() { return HXL_Singleton<UIManagerImpl>::instance(); }

UIManagerImpl::UIManagerImpl()
    : KLog(uiDebugGroup())
    , clock_(std::make_unique<ClockSource>())
{
}

UIManagerImpl::~UIManagerImpl()
{
    if (GetUIPort() == this)
        SetUIPort(nullptr);
    for (KXEvent* event : events_) {
        event->decRef();
        event->release();
    }
}

namespace {

bool isTimeEvent(const KXEvent* event) { return typeid(*event) == typeid(TimeEvent); }

}  // namespace

void UIManagerImpl::Initialize(Terminal* terminal)
{
    MonitorLock lock(*this);
    terminal_ = terminal;
    Diag("UIManagerImpl::Initialize() begin");
    thread_ = new Thread_Adaptor<UIManagerImpl>(this, &UIManagerImpl::MainLoop, "UI");
    if (defaultTranslator_ == nullptr) {
        ownTranslator_ = std::make_unique<DefKeyTranslator>();
        defaultTranslator_ = translator_ = ownTranslator_.get();
    }
    timer_.start(4, "UI");
    AddTimer(new TimerEventT<UIManagerImpl>(0, this, &UIManagerImpl::OnClockTimer));
    {
        MonitorLock queue(events_);
        running_ = true;
    }
    SetUIPort(this);
    thread_->start();
    Post(new SystemEvent(0), false);
    initialized_ = true;
    Diag("UIManagerImpl::Initialize() end");
}

void UIManagerImpl::Shutdown()
{
    Diag("UIManagerImpl::Shutdown() begin");
    GarbageCollector::instance()->stop();
    if (!initialized_)
        throw UIException("Shutdown() : UIManagerImpl not initilized!");
    timer_.stop();
    {
        MonitorLock queue(events_);
        running_ = false;
        queue.notify_all();
    }
    if (thread_ != nullptr) {
        thread_->join();
        delete thread_;
        thread_ = nullptr;
    }
    if (GetUIPort() == this)
        SetUIPort(nullptr);
    if (ownTranslator_) {
        MonitorLock lock(*this);
        if (translator_ == ownTranslator_.get())
            translator_ = nullptr;
        defaultTranslator_ = nullptr;
        ownTranslator_.reset();
    }
    Diag("UIManagerImpl::Shutdown() end");
}

void UIManagerImpl::Post(KXEvent* event, bool urgent)
{
    if (event == nullptr)
        return;
    if (LogOn(log_level_Diag) && !isTimeEvent(event))
        Diag("Posted: %s", event->print().c_str());
    bool wake = false;
    {
        MonitorLock lock(events_);
        // Only an empty queue has the UI thread waiting on it; otherwise it takes this event in turn.
        wake = events_.empty();
        if (urgent) {
            events_.insert(events_.begin(), event);
        } else {
            events_.push_back(event);
        }
        event->incRef();
    }
    // Woken after the lock is given up, so that the UI thread does not wake into a held lock; a thread
    // handling one event of its own wakes it once, after that event.
    if (wake && !WakeBatch::Defer(events_))
        events_.notify_all();
}

bool UIManagerImpl::DeleteEvent(KXEvent* event)
{
    if (event == nullptr)
        return false;
    if (LogOn(log_level_Diag))
        Diag("Delete event: %s", event->print().c_str());
    MonitorLock lock(events_);
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (*it == event) {
            events_.erase(it);
            event->decRef();
            return true;
        }
    }
    return false;
}

size_t UIManagerImpl::QueuedEvents()
{
    MonitorLock lock(events_);
    return events_.size();
}

KXEvent* UIManagerImpl::GetEvent(int ms)
{
    MonitorLock lock(events_);
    if (events_.empty()) {
        if (ms == 0)
            return nullptr;
        if (ms < 0) {
            // The UI thread sleeps until an event or Shutdown wakes it; an idle phone does not wake.
            while (events_.empty() && running_)
                lock.wait(0);
        } else {
            lock.wait(static_cast<unsigned>(ms));
        }
    }
    if (events_.empty())
        return nullptr;
    KXEvent* event = events_.front();
    events_.erase(events_.begin());
    event->decRef();
    return event;
}

void UIManagerImpl::SetUIState(int state)
{
    MonitorLock lock(*this);
    uiState_ = state;
    lock.notify_all();
}

KeyTranslator* UIManagerImpl::SetKeyTranslator(KeyTranslator* translator)
{
    MonitorLock lock(*this);
    KeyTranslator* previous = translator_;
    translator_ = translator;
    return previous;
}

void UIManagerImpl::SetDefaultKeyTranslator(KeyTranslator* translator)
{
    MonitorLock lock(*this);
    defaultTranslator_ = translator;
    if (translator_ == nullptr)
        translator_ = translator;
}

bool UIManagerImpl::HandsetOffHook()
{
    KeyTranslator* translator = translator_;
    return translator != nullptr && !translator->isOnHook();
}

void UIManagerImpl::SetActiveWindow(Window* window)
{
    MonitorLock lock(windows_);
    activeWindow_ = window;
}

Window* UIManagerImpl::GetActiveWindow()
{
    MonitorLock lock(windows_);
    if (screen_ != nullptr)
        return screen_->getActiveWindow();
    return activeWindow_;
}

void UIManagerImpl::SetScreen(Screen* screen)
{
    MonitorLock lock(windows_);
    screen_ = screen;
}

Screen* UIManagerImpl::GetScreen()
{
    MonitorLock lock(windows_);
    return screen_;
}

void UIManagerImpl::PushWindow(Window* window, Window* after)
{
    if (window == nullptr)
        return;
    Diag("PushWindow(): %s after %s", window->name(), after != nullptr ? after->name() : "top");
    MonitorLock lock(windows_);
    window->addRef();
    if (after != nullptr) {
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (*it == after) {
                windows_.insert(std::next(it), window);
                return;
            }
        }
    }
    windows_.push_front(window);
}

Window* UIManagerImpl::PopWindow(Window* window)
{
    MonitorLock lock(windows_);
    Diag("PopWindow()");
    if (window == nullptr) {
        if (windows_.empty())
            return baseWindow_;
        Window* top = windows_.front();
        windows_.pop_front();
        top->release();
        return top;
    }
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (*it == window) {
            windows_.erase(it);
            window->release();
            break;
        }
    }
    return window;
}

Window* UIManagerImpl::FindWindow(Comparator& comparator)
{
    MonitorLock lock(windows_);
    Window* active = GetActiveWindow();
    if (active != nullptr && comparator(active))
        return active;
    for (Window* window : windows_) {
        if (comparator(window))
            return window;
    }
    return nullptr;
}

void UIManagerImpl::AddListener(EventListener* listener, const std::type_info* type)
{
    if (listener == nullptr)
        return;
    MonitorLock lock(listeners_);
    listeners_.emplace(listener, type);
}

void UIManagerImpl::RemoveListener(EventListener* listener)
{
    MonitorLock lock(listeners_);
    listeners_.erase(listener);
}

void UIManagerImpl::NotifyListeners(KXEvent* event)
{
    MonitorLock lock(listeners_);
    // Walk a copy, and call an entry only while it is still registered: a listener may remove itself
    // or another one (or add one) from its handler without upsetting the walk.
    // Only the entries for this event's type (or for every event) are copied.
    // The copy lives on the stack up to kInlineEntries entries (every event of a call has fewer), on
    // the heap beyond them.
    const std::type_info& exact = typeid(*event);
    using Entry = std::pair<EventListener*, const std::type_info*>;
    constexpr size_t kInlineEntries = 16;
    Entry inline_entries[kInlineEntries];
    std::vector<Entry> more;
    size_t count = 0;
    for (const auto& entry : listeners_) {
        if (entry.second != nullptr && entry.second != &exact && std::strcmp(entry.second->name(), exact.name()) != 0)
            continue;
        if (count < kInlineEntries)
            inline_entries[count] = entry;
        else
            more.push_back(entry);
        ++count;
    }
    for (size_t i = 0; i < count; ++i) {
        const auto& [listener, type] = i < kInlineEntries ? inline_entries[i] : more[i - kInlineEntries];
        bool present = false;
        auto range = listeners_.equal_range(listener);
        for (auto it = range.first; it != range.second; ++it)
            present = present || it->second == type;
        if (present)
            listener->onNotify(event);
    }
}

bool UIManagerImpl::IsUserWindowActive()
{
    Window* active = GetActiveWindow();
    if (active == nullptr || active == baseWindow_)
        return false;
    if (DefaultHandlerPort* port = GetDefaultHandlerPort()) {
        if (port->isSystemWindow(active))
            return false;
    }
    return !(nonUserWindow_ && nonUserWindow_(active));
}

bool UIManagerImpl::Dispatch(KXEvent* event)
{
    Window* window = GetActiveWindow();
    if (window == nullptr)
        return false;
    if (LogOn(log_level_Info) && !isTimeEvent(event))
        Info("Dispatch %s to %s", event->print().c_str(), window->name());
    return window->handleEvent(event);
}

void UIManagerImpl::HandleEvent(KXEvent* event)
{
    // Screens the collector let go are deleted here, between events.
    Window::deleteWaitingWindows();
    // Events are printed only for a level that is on: the time events never.
    const bool diag = LogOn(log_level_Diag) && !isTimeEvent(event);
    const bool debg = LogOn(log_level_Debg) && !isTimeEvent(event);
    if (diag)
        Diag("Got event: %s", event->print().c_str());
    bool handled = false;
    if (auto* own = cached_cast<NonDispatchEvent>(event)) {
        NotifyListeners(event);
        if (debg)
            Debg("Handle non-dispatch: %s", event->print().c_str());
        own->handle();
        handled = true;
    } else {
        if (auto* key = cached_cast<KeyEvent>(event)) {
            const bool untranslated = key->getButton() == BN_NONE;
            if (KeyTranslator* translator = translator_)
                translator->TranslateKey(key);
            if (untranslated)
                KeyFeedback(key);
        } else if (auto* tel = cached_cast<TelephonyEvent>(event)) {
            if (tel->getType() == 1 || tel->getType() == 4) {
                SessionLineReader reader = GetSessionLineReader();
                if (reader != nullptr && tel->getSession() != nullptr)
                    activeLine_ = reader(tel->getSession());
            } else if (tel->getType() == 0) {
                activeLine_ = 0;
            }
        }
        if (debg)
            Debg("Notify listeners: %s", event->print().c_str());
        NotifyListeners(event);
        handled = Dispatch(event);
    }
    if (!handled) {
        if (debg)
            Debg("Call default handler for: %s", event->print().c_str());
        DefaultHandler(event);
    }
    if (diag)
        Diag("Done event: %s", event->print().c_str());
}

void UIManagerImpl::MainLoop()
{
    // curses is used by this thread only: the screen is opened and closed here.
    if (terminal_ != nullptr) {
        try {
            SetScreen(new Screen(terminal_));
        } catch (const HXL_Exception& e) {
            Err("%s", e.what());
        }
    }
    if (baseWindow_ == nullptr && GetScreen() != nullptr) {
        if (DefaultHandlerPort* port = GetDefaultHandlerPort())
            baseWindow_ = port->newIdleWindow();
        ownBase_ = baseWindow_ != nullptr;
    }
    HoldNotifier holdNotifier;
    Diag("UIManagerImpl::MainLoop() begin");
    for (;;) {
        bool idle;
        {
            MonitorLock lock(events_);
            if (!running_)
                break;
            idle = events_.empty();
        }
        // The change set is complete when no event waits: the terminal is written once for all of it,
        // before the thread sleeps.
        if (Screen* screen = GetScreen()) {
            if (idle)
                screen->update();
            screen->setDeferring(true);
        }
        KXEvent* event = GetEvent(-1);
        if (event == nullptr)
            continue;
        // What one event throws is logged and the event released; the UI thread goes on. The threads it
        // wakes through a batch are woken once, after the event let go of what it held. The screens the
        // event closed are deleted here once it let go of them, without a round through the collector's
        // thread (which would wake this thread again for the deletion).
        WakeBatch wakes;
        GarbageCollector::Turn collect(GarbageCollector::instance(), &Window::deleteWaitingWindows);
        try {
            HandleEvent(event);
        } catch (const HXL_Exception& e) {
            Err("Event %s failed: %s", event->print().c_str(), e.what());
        } catch (const std::exception& e) {
            Err("Event %s failed: %s", event->print().c_str(), e.what());
        } catch (...) {
            Err("Event %s failed", event->print().c_str());
        }
        event->release();
    }
    ReleaseLeftWindows();
    if (Screen* screen = GetScreen())
        screen->setDeferring(false);
    if (ownBase_) {
        ownBase_ = false;
        Window* base = baseWindow_;
        baseWindow_ = nullptr;
        delete base;
    }
    Diag("UIManagerImpl::MainLoop() end");
    {
        MonitorLock lock(windows_);
        delete screen_;
        screen_ = nullptr;
    }
}

void UIManagerImpl::DropQueuedEvents(std::vector<Window*>& unshown)
{
    // A replaced window's destroy event still hands it over to the collector's list; a window that was
    // to be pushed was never shown, and nothing else will free it.
    while (KXEvent* event = GetEvent(0)) {
        if (auto* destroy = dynamic_cast<DestroyWindowEvent*>(event))
            destroy->handle();
        if (auto* push = dynamic_cast<PushWindowEvent*>(event))
            unshown.push_back(push->window());
        event->release();
    }
}

void UIManagerImpl::ReleaseLeftWindows()
{
    Window::deleteWaitingWindows();
    // Events still queued hold uses of the windows they name: they are let go first.
    std::vector<Window*> unshown;
    DropQueuedEvents(unshown);
    // The collector has stopped by now: a screen still shown, or waiting on the stack, or closed and
    // still listed with the collector, that nothing else holds is freed here as the UI thread ends (the
    // base window is freed by its owner).
    std::vector<Window*> left;
    {
        MonitorLock lock(windows_);
        for (Window* w : windows_) {
            w->release();
            left.push_back(w);
        }
        windows_.clear();
        if (screen_ != nullptr) {
            Window* active = screen_->getActiveWindow();
            if (active != nullptr && std::find(left.begin(), left.end(), active) == left.end())
                left.push_back(active);
        }
    }
    // Closed as a replaced window is: its timers stopped and its subscriptions ended, so that an armed
    // timer's use of it does not keep it; what that posts is let go too.
    for (Window* w : left)
        if (w != baseWindow_)
            w->onDestroy();
    DropQueuedEvents(unshown);
    for (Window* w : unshown)
        if (std::find(left.begin(), left.end(), w) == left.end())
            left.push_back(w);
    std::vector<Garbage*> freed;
    for (Window* w : left) {
        auto* garbage = dynamic_cast<Garbage*>(w);
        if (w != baseWindow_ && garbage != nullptr)
            freed.push_back(garbage);
    }
    for (Garbage* garbage : GarbageCollector::instance()->takeLeft())
        if (std::find(freed.begin(), freed.end(), garbage) == freed.end() &&
            garbage != dynamic_cast<Garbage*>(baseWindow_))
            freed.push_back(garbage);
    for (Garbage* garbage : freed)
        if (garbage->isDisposable())
            garbage->dispose();
}

void UIManagerImpl::SetClockSource(std::unique_ptr<ClockSource> source)
{
    MonitorLock lock(clockMonitor_);
    clock_ = source ? std::move(source) : std::make_unique<ClockSource>();
}

void UIManagerImpl::AddTimer(TimerEvent* event)
{
    // A stopped service does not take the event: it is ours to delete.
    if (timer_.add(event) < 0)
        delete event;
}

void UIManagerImpl::OnClockTimer()
{
    MonitorLock lock(clockMonitor_);
    const String format = clock_->timeFormat();
    const bool h24 = format == "%H:%M" || format == "%H:%M:%S";
    if (!clock_->isTimeSet()) {
        timeText_ = h24 ? "--:--" : "--:-- ";
        dateText_ = "";
    } else {
        GetDateTime(dateText_, timeText_, clock_->getTime());
        if (clock_->ntpStatus() == 5) {
            blink_ = !blink_;
            if (!blink_)
                timeText_ = h24 ? "  :  " : "  :   ";
        }
    }
    Post(new TimeEvent(dateText_, timeText_), false);
    if (firstTick_) {
        firstTick_ = false;
        AddTimer(new IntervalTimerEventT<UIManagerImpl>(1000, this, &UIManagerImpl::OnClockTimer));
    }
}

void UIManagerImpl::GetDateTime(String& date, String& time, long t)
{
    MonitorLock lock(clockMonitor_);
    if (t == 0) {
        date = dateText_;
        time = timeText_;
        return;
    }
    const time_t seconds = static_cast<time_t>(t);
    struct tm local { };
    hxl_localtime(seconds, &local);
    char buffer[64];
    const String dateFormat = clock_->dateFormat();
    const String timeFormat = clock_->timeFormat();
    // The formats are the accepted layouts; an empty result leaves an empty text rather than stopping.
    size_t n = strftime(buffer, sizeof(buffer), dateFormat.c_str(), &local);
    if (n == 0)
        Err("strftime(buf, sizeof(buf), ra->get_date_fmt(), &cur_tm) gave nothing");
    date = String(n != 0 ? buffer : "");
    n = kstrftime(buffer, sizeof(buffer), timeFormat.c_str(), &local);
    if (n == 0)
        Err("kstrftime(buf, sizeof(buf), ra->get_time_fmt(), &cur_tm) gave nothing");
    time = String(n != 0 ? buffer : "");
}

}  // namespace KX
