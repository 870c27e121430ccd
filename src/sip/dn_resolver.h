// Host-name resolver: lookups on worker threads, one per client, with progress events for the UI.
#pragma once

#include <cstdint>
#include <map>

#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"
#include "runtime/event.h"
#include "runtime/kx_monitor.h"
#include "runtime/log.h"
#include "runtime/timer.h"

// The "DnRes" debug group of the resolver.
class DnResDebugGroup : public HXL_Debug_Group {
public:
    DnResDebugGroup();
};

// Hands out client ids 1, 2, 3 ... (singleton).
class TKvClientsIDGen : public KX::Monitor {
public:
    int32_t NextId();

private:
    int32_t counter_ = 0;
};

// Base of every resolver client: its id, taken when it is constructed.
class TKvCbClient {
public:
    TKvCbClient();
    virtual ~TKvCbClient() = default;
    virtual int32_t GetId() const { return id_; }

private:
    int32_t id_;
};

// A client of one lookup: Resolve hands the request over and returns; the result arrives through
// ResolveCompleted (an empty address on failure or abort).
class TDnResolverClient : public KX::Monitor, public TKvCbClient {
public:
    ~TDnResolverClient() override = default;
    virtual bool Resolve(const KX::String& host);
    virtual void ResolveCompleted(bool success, const KX::String& address);
    virtual bool IsResolved();
    virtual KX::String GetResult();

protected:
    bool done_ = false;
    KX::String result_;
};

// A client whose Resolve waits for the answer, telling the UI when the lookup takes over 500 ms.
class TDnResolverClient_QelUI : public TDnResolverClient {
public:
    bool Resolve(const KX::String& host) override;
    void ResolveCompleted(bool success, const KX::String& address) override;
};

// The UI's news of a lookup: status 1 still running (text: the host), 0 finished (empty text).
class DnResolveEvent : public KXEvent {
public:
    DnResolveEvent(const KX::String& text, int32_t request_id, uint8_t status);
    const KX::String& getText() const { return text_; }
    int32_t getRequestId() const { return request_id_; }
    uint8_t getStatus() const { return status_; }

private:
    KX::String text_;
    int32_t request_id_;
    uint8_t status_;
};

// One lookup in progress: a timer event run at once by a resolver worker; exactly one of its end
// and an abort informs the client.
class TDnResolverProcWrapper : public KX::TimerEventT<TDnResolverProcWrapper> {
public:
    TDnResolverProcWrapper(const KX::String& host, TDnResolverClient* client);
    ~TDnResolverProcWrapper() override;
    virtual void Run();
    void Abort();
    int32_t GetClientId() const { return client_id_; }

private:
    KX::String host_;
    bool finished_ = false;
    TDnResolverClient* client_;
    int32_t client_id_;
    HXL_Mutex mutex_;
};

// The resolver (singleton): a table of lookups by client id, run on five "DnRes" workers.
class TDnResolver : public KX::Monitor, public KX::KLog {
public:
    TDnResolver();
    ~TDnResolver() override;

    void Initialize();
    // Aborts the lookups still waiting (their clients get an empty answer), then stops the workers.
    void Shutdown();
    bool AddRequest(const KX::String& host, TDnResolverClient* client, bool dump);
    bool AbortRequest(int32_t client_id, bool dump);
    void RequestCompleted(int32_t client_id, bool dump);
    // True while the client's lookup is listed: the worker takes the entry out just after it answered.
    bool IsListed(int32_t client_id);
    static bool IsIpAddress(const KX::String& host);
    void DumpTable();

    // Looks the host up (IPv4): its first address as dotted text, empty when it has none.
    static KX::String Lookup(const KX::String& host);
    // Replaces the lookup (null: the system's); for tests that need a slow or failing name server.
    using LookupFunction = KX::String (*)(const KX::String& host);
    static void SetLookup(LookupFunction lookup);

private:
    std::map<int32_t, TDnResolverProcWrapper*> table_;
    HXL_Mutex table_mutex_;
    KX::Timer timer_;
    bool started_ = false;
};
