// The one web login: who is logged in, from where, with which session, and the 30-minute logout timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "hxl/hxl_string.h"
#include "hxl/hxl_sync_objects.h"

namespace KX {
class QELTimer;
}

// The web session record: login flag, bound address, session cookie and form token, return page,
// reboot flag, last internal error, and the inactivity timer that ends the login.
class UserMode {
public:
    static constexpr uint32_t kLogoutMs = 1800000;
    static constexpr uint32_t kNoAddress = 0xFFFFFFFF;

    UserMode();
    UserMode(const UserMode&) = delete;
    UserMode& operator=(const UserMode&) = delete;

    // Logging out also forgets the session and resets the return page.
    void setLoggedIn(bool on);
    bool loggedIn() const { return loggedIn_; }
    void restartLogoutTimer();
    void stopLogoutTimer();
    // The member the timer event calls with its own id; a timer that is no longer the current one
    // (restarted meanwhile) is ignored.
    void onLogoutTimer(long firedId);

    // A fresh random session identifier and form token for a new login.
    void newSession();
    HXL_String sessionId();
    HXL_String token();
    // Constant-time comparisons with the current session; false when there is none.
    bool sessionMatches(const char* cookie);
    bool tokenMatches(const char* token);

    HXL_String errorText_;
    std::atomic<uint32_t> clientIP_ {kNoAddress};
    // The address of the request being served, and whether its login form gave the right password.
    uint32_t requestIP_ = kNoAddress;
    bool loginAccepted_ = false;
    // A confirmed form sent the browser on to the restart: the next request may restart without a form.
    bool rebootAllowed_ = false;
    bool rebootPending_ = false;
    // Where the login form sends the browser; guarded, since a time-out resets it on a timer thread.
    HXL_String returnPage();
    void setReturnPage(const HXL_String& page);
    long timerId() const { return timerId_; }

private:
    void cancelLogoutTimer();

    std::atomic<bool> loggedIn_ {false};
    long timerId_ = 0;
    HXL_Mutex mutex_;
    HXL_String returnPage_;
    HXL_String sessionId_;
    HXL_String token_;
};

// The timer service the logout timer runs on (null: the web interface's own, started on first use).
void setWebTimer(KX::QELTimer* timer);
KX::QELTimer* webTimer();

// Texts equal, in time that depends only on their lengths.
bool constantTimeEquals(const char* a, const char* b);

// The record, created on first use.
UserMode* webUserMode();
void webSetLoggedIn(bool on);
HXL_String webReturnPage();
// Forgets the record (tests: a restart of the phone).
void webResetUserMode();
