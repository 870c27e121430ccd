// The web login record, its session identifiers and its logout timer.
#include "web/user_mode.h"

#include <cstring>
#include <mutex>

#include "hxl/hxl_exception.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"
#include "runtime/utils.h"
#include "web/web_debug_group.h"

namespace {

const char* const kMainPage = "kx7config?action=main";

// One-shot logout event that tells the record which event fired.
class LogoutTimerEvent : public KX::TimerEventT<UserMode> {
public:
    LogoutTimerEvent(uint32_t ms, UserMode* record)
        : KX::TimerEventT<UserMode>(ms, record, nullptr)
    {
    }
    void fire() override { object_->onLogoutTimer(id()); }
};

KX::QELTimer* installedTimer = nullptr;
std::mutex timerMutex;
UserMode* record = nullptr;

HXL_String randomHex()
{
    unsigned char bytes[16];
    if (!get_random_bytes(bytes, sizeof bytes))
        throw HXL_Exception("no random bytes for a web session");
    HXL_String text;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        char pair[2] = {digits[b >> 4], digits[b & 15]};
        text.append(pair, 2);
    }
    return text;
}

}  // namespace

void setWebTimer(KX::QELTimer* timer)
{
    std::lock_guard<std::mutex> lock(timerMutex);
    installedTimer = timer;
}

KX::QELTimer* webTimer()
{
    std::lock_guard<std::mutex> lock(timerMutex);
    if (!installedTimer) {
        // Lives to the end of the process, as the record does.
        static KX::Timer* own = [] {
            auto* t = new KX::Timer;
            t->start(1, "WebL");
            return t;
        }();
        installedTimer = own;
    }
    return installedTimer;
}

bool constantTimeEquals(const char* a, const char* b)
{
    const size_t la = std::strlen(a), lb = std::strlen(b);
    const size_t n = la > lb ? la : lb;
    unsigned diff = static_cast<unsigned>(la ^ lb);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

UserMode::UserMode()
    : returnPage_(kMainPage)
{
    setLoggedIn(false);
}

void UserMode::setLoggedIn(bool on)
{
    loggedIn_ = on;
    if (!on) {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        returnPage_ = kMainPage;
        sessionId_ = "";
        token_ = "";
    }
}

void UserMode::restartLogoutTimer()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    cancelLogoutTimer();
    if (loggedIn_) {
        long id = webTimer()->add(new LogoutTimerEvent(kLogoutMs, this));
        timerId_ = id > 0 ? id : 0;
    }
}

void UserMode::stopLogoutTimer()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    cancelLogoutTimer();
}

void UserMode::cancelLogoutTimer()
{
    if (timerId_ != 0)
        webTimer()->cancel(timerId_);
    timerId_ = 0;
}

void UserMode::onLogoutTimer(long firedId)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (firedId != timerId_)
        return;
    timerId_ = 0;
    setLoggedIn(false);
    WEBS_LOG(2, "Login timed out\n");
}

void UserMode::newSession()
{
    HXL_String id = randomHex(), token = randomHex();
    HXL_Guard<HXL_Mutex> guard(mutex_);
    sessionId_ = id;
    token_ = token;
}

HXL_String UserMode::returnPage()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return returnPage_;
}

void UserMode::setReturnPage(const HXL_String& page)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    returnPage_ = page;
}

HXL_String UserMode::sessionId()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return sessionId_;
}

HXL_String UserMode::token()
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return token_;
}

bool UserMode::sessionMatches(const char* cookie)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return cookie && !sessionId_.empty() && constantTimeEquals(cookie, sessionId_.c_str());
}

bool UserMode::tokenMatches(const char* token)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return token && !token_.empty() && constantTimeEquals(token, token_.c_str());
}

UserMode* webUserMode()
{
    if (!record)
        record = new UserMode;
    return record;
}

void webSetLoggedIn(bool on) { webUserMode()->setLoggedIn(on); }

HXL_String webReturnPage() { return webUserMode()->returnPage(); }

void webResetUserMode()
{
    if (record)
        record->stopLogoutTimer();
    delete record;
    record = nullptr;
}
