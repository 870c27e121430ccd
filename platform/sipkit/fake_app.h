// Test stand-in for the application side of the kit: recorded callbacks, captured datagrams and
// timers on a virtual clock.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sipkit/sipkit.h"

namespace fake {

struct Sent {
    std::string text;
    std::string host;
    unsigned port = 0;
    uint64_t at = 0;  // virtual time of the send
};

struct Timer {
    uint64_t due = 0;
    sip_timeoutFuncPtr fn = nullptr;
    SipTimerKey* key = nullptr;
    SipTimerBuffer* buf = nullptr;
};

struct App {
    std::mutex m;
    std::vector<std::string> callbacks;  // names of the callbacks run, in order
    std::vector<Sent> sent;
    std::map<std::string, std::function<Sdf_ty_retVal(Sdf_st_callObject**)>> on;  // per-callback action
    uint64_t now = 0;
    std::vector<Timer> timers;
    std::vector<Sdf_st_eventContext*> timeouts;
    std::condition_variable timeoutCv;
    std::condition_variable sentCv;  // a datagram was sent
    bool forgiveContact = true;
};

App& app();
void reset();
// Runs due timers up to now + ms, in due order.
void advance(uint64_t ms);
// Waits (up to 2 s) until n time-outs were reported.
bool waitTimeouts(size_t n);
// Waits (up to 5 s) until n datagrams were sent.
bool waitSent(size_t n);
std::string lastSent();
std::string testdata(const std::string& file);

}  // namespace fake
