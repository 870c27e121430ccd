// Registration state of the primary and backup proxies: their candidate address lists (configured
// or found by DNS SRV), the outcome of each proxy's last REGISTER and the re-registration timers.
#pragma once

#include <cstdint>
#include <vector>

#include "hxl/kx_string.h"
#include "net/insrv.h"
#include "runtime/kx_monitor.h"

class KXSessionManager;

// The candidate addresses of one proxy, tried in order; filled from the configuration or by a DNS
// SRV lookup of the configured host name.
class ProxyList : public insrv_customer {
public:
    explicit ProxyList(bool primary)
        : primary_(primary)
    {
    }
    ProxyList(const ProxyList&) = delete;
    ProxyList& operator=(const ProxyList&) = delete;

    // Clears the list and fills it again; returns the number of entries.
    int Lookup();
    void Add(const char* host, uint16_t port);
    void add_server(const char* host, uint16_t port) override { Add(host, port); }
    // Moves to the next entry unless the list is at its end.
    void Next();
    bool AtEnd() const { return index_ >= entries_.size(); }
    // The current entry's host (null at the end) and port (0 at the end).
    const char* CurrentHost() const;
    uint16_t CurrentPort() const;
    void Clear();
    // Stores the current entry as the active primary proxy of the configuration's run-time fields.
    void SaveActiveProxy();
    size_t size() const { return entries_.size(); }
    bool primary() const { return primary_; }

private:
    struct Entry {
        KX::String host;
        uint16_t port;
    };
    bool primary_;
    std::vector<Entry> entries_;
    uint32_t index_ = 0;
};

// The outcome of a proxy's last REGISTER: a status, its text (at most 79 characters) and the server
// the last successful registration went through.
class SipRegistrationStatus {
public:
    enum {
        SIP_REGISTRATION_OK = 0,
        SIP_REGISTRATION_TIMEOUT = 1,
        SIP_REGISTRATION_ERROR = 2,
        SIP_REGISTRATION_SKIPPED = 3,
        SIP_INCORRECT_INTERVAL = 4,
        SIP_REGISTRATION_REJECTED = 5,
    };
    int GetStatus() const { return status_; }
    void SetStatus(int status) { status_ = status; }
    void SetText(const char* text);
    const char* GetText() const { return text_; }
    void SetServer(const char* server) { server_ = server ? server : ""; }
    // Null when empty.
    const char* GetServer() const { return server_.empty() ? nullptr : server_.c_str(); }
    const char* GetStatusName() const;

private:
    int status_ = SIP_REGISTRATION_ERROR;
    char text_[80] = {};
    KX::String server_;
};

// The primary proxy's re-registration timer: the id of its pending event on the session manager's
// timer queue (0 when none).
class PrimaryRegistrationTimer : public KX::Monitor {
public:
    explicit PrimaryRegistrationTimer(KXSessionManager& manager)
        : manager_(manager)
    {
    }
    // Cancels a pending event, then queues one due after ms.
    void Add(uint32_t ms);
    void Cancel();
    void Fired();
    long pending() const { return id_; }
    // The delay the pending event was queued with (ms).
    uint32_t interval() const { return ms_; }

protected:
    void Refire(bool primary);
    KXSessionManager& manager_;
    long id_ = 0;
    uint32_t ms_ = 0;
};

// The backup proxy's re-registration timer; the same as the primary's for the backup proxy.
class BackupRegistrationTimer : public PrimaryRegistrationTimer {
public:
    using PrimaryRegistrationTimer::PrimaryRegistrationTimer;
    void Add(uint32_t ms);
    void Fired();
};

// The re-registration interval in seconds for a granted expiry: half of it below 600 s, else five
// minutes before it runs out.
uint32_t RefreshInterval(uint32_t expires);
