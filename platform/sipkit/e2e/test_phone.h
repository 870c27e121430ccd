// A minimal phone application over the SIP kit for the end-to-end tests: a UDP socket, a receive
// thread, a timer thread behind the timer hooks, a table of calls, and callbacks that answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sipkit/sipkit.h"

namespace e2e {

class TestPhone {
public:
    TestPhone(unsigned short port, const std::string& user, const std::string& password);
    ~TestPhone();

    unsigned short port() const { return port_; }
    Sdf_st_initData* profile() { return profile_; }
    std::recursive_mutex& lock() { return lock_; }

    // Sends a REGISTER (expires in seconds) to the registrar; the answer comes as an event.
    bool Register(const std::string& registrarHost, unsigned short registrarPort, unsigned expires);
    // Calls user@host:port with the default SDP (and a text/plain part when text is given); the
    // call is answered with ACK and left up.
    Sdf_st_callObject* Call(const std::string& target, unsigned short port, const std::string& text = {});
    bool Bye(Sdf_st_callObject* call);
    bool Cancel(Sdf_st_callObject* call);
    // Hold and resume: re-INVITEs with the call's current SDP, connection address 0.0.0.0 or the
    // phone's own.
    bool Hold(Sdf_st_callObject* call) { return Reinvite(call, "0.0.0.0"); }
    bool Resume(Sdf_st_callObject* call) { return Reinvite(call, "127.0.0.1"); }
    // REFER of the call's peer to the target URI.
    bool Refer(Sdf_st_callObject* call, const std::string& target);
    // NOTIFY of the "refer" event carrying a sipfrag ("SIP/2.0 100 Trying").
    bool Notify(Sdf_st_callObject* call, const std::string& fragment);
    // Requests go to this outbound proxy.
    void UseProxy(const std::string& host, unsigned short port);
    // The last call that came in.
    Sdf_st_callObject* Incoming();
    // Incoming calls are answered at once (true) or only ring (false).
    bool autoAnswer = true;

    // The datagrams the kit sent, with their start lines and the monotonic time of sending.
    struct Sent {
        std::string line, text;
        std::chrono::steady_clock::time_point at;
    };
    void RecordSent(const std::string& text);
    std::vector<Sent> SentLines();

    // Events the callbacks record ("register 200", "accepted", "ack", "bye", "timeout", ...).
    void Note(const std::string& event);
    // Waits until the event was noted `times` times.
    bool WaitFor(const std::string& event, int ms, size_t times = 1);
    std::vector<std::string> Events();

    // Table of calls by Call-ID; Add takes in an incoming call.
    void Add(Sdf_st_callObject* call);
    void Remove(Sdf_st_callObject* call);
    Sdf_st_callObject* Find(const std::string& callId);

    void SendTo(const std::string& text, const std::string& host, unsigned short port);
    int socket() const { return fd_; }

    // Answers a challenge on the call's UAC transaction (Digest); false when refused.
    bool Authenticate(Sdf_st_callObject* call, const char* method);

private:
    bool Reinvite(Sdf_st_callObject* call, const char* address);
    // Forms an in-dialog request, lets fill() add to it, sends it and ends the transaction.
    bool SendInDialog(
        Sdf_st_callObject* call, const char* method, const std::function<bool(Sdf_st_transaction*)>& fill);

    void ReceiveLoop();
    void Dispatch(const std::string& datagram, const SipTranspAddr& sender);

    unsigned short port_;
    std::string user_, password_;
    int fd_ = -1;
    Sdf_st_initData* profile_ = nullptr;
    std::recursive_mutex lock_;
    std::map<std::string, Sdf_st_callObject*> calls_;
    std::mutex eventMutex_;
    std::condition_variable eventCv_;
    std::vector<std::string> events_;
    std::vector<Sent> sent_;
    std::string incoming_;  // Call-ID of the last incoming call
    bool stop_ = false;
    std::thread receiver_;
};

// The phone the hooks and callbacks talk to.
TestPhone* phone();

}  // namespace e2e
