// Hash map with reference-counted entries: a removed entry lives until its last holder lets go.
#pragma once

#include <cstdint>
#include <string>

#include "diag/srpc_os.h"

namespace _Lib_RchMap {

using VF_Srpc::Exception;
using VF_Srpc::Mutex;
using VF_Srpc::MutexGuard;

#define RCHMAP_CHECK(expr)                                                                                             \
    do {                                                                                                               \
        if (!(expr))                                                                                                   \
            throw Exception("Assert failed: \"%s\"", #expr);                                                           \
    } while (0)

// Entries are found, iterated and kept by reference; Remove only marks them.
template <class K, class V> class RchMap {
public:
    struct Entry {
        V value {};
        K key;
        bool removed = false;
        int refcount = 0;
        RchMap* map = nullptr;
        Entry* next = nullptr;
        Entry* prev = nullptr;
        Entry* gnext = nullptr;
        Entry* gprev = nullptr;
    };
    static constexpr unsigned kBuckets = 1024;

    RchMap()
        : lock_(false, true)
    {
    }
    virtual ~RchMap() { RemoveAll(); }
    RchMap(const RchMap&) = delete;
    RchMap& operator=(const RchMap&) = delete;

    virtual uint32_t Hash(const K& key) const = 0;
    virtual bool Equal(const K& a, const K& b) const = 0;
    virtual void OnRemove(Entry*) { }
    virtual void OnFree(Entry*) { }

    Entry* Find(const K& key, bool create)
    {
        unsigned index = Hash(key) % 1023u;
        MutexGuard guard(&lock_);
        Entry* e = heads_[index];
        while (e && !Equal(e->key, key))
            e = e->next;
        if (!e && create) {
            e = new Entry();
            e->key = key;
            e->map = this;
            Entry* hlh_ = heads_[index];
            if (hlh_)
                check_link(hlh_->prev == nullptr, "it_->next->prev == 0");
            if (gfirst_)
                check_link(gfirst_->gprev == nullptr, "it_->gnext->gprev == 0");
            e->next = hlh_;
            if (hlh_)
                hlh_->prev = e;
            heads_[index] = e;
            e->gnext = gfirst_;
            if (gfirst_)
                gfirst_->gprev = e;
            gfirst_ = e;
            ++count_;
        }
        if (e)
            ++e->refcount;
        return e;
    }

    Entry* First(bool include_removed)
    {
        MutexGuard guard(&lock_);
        Entry* e = gfirst_;
        while (e && e->removed && !include_removed)
            e = e->gnext;
        if (e)
            ++e->refcount;
        return e;
    }

    Entry* Next(Entry* entry, bool include_removed)
    {
        Entry* e;
        {
            MutexGuard guard(&lock_);
            e = entry->gnext;
            while (e && e->removed && !include_removed)
                e = e->gnext;
            if (e)
                ++e->refcount;
        }
        Release(entry);
        return e;
    }

    bool Release(Entry* entry)
    {
        {
            MutexGuard guard(&lock_);
            --entry->refcount;
            if (entry->refcount != 0 || !entry->removed)
                return false;
            unlink(entry);
        }
        OnFree(entry);
        delete entry;
        return true;
    }

    void Remove(Entry* entry)
    {
        bool was_removed;
        {
            MutexGuard guard(&lock_);
            if (!(entry->refcount > 0))
                throw Exception("Assert failed: \"%s\"", "refcount > 0");
            was_removed = entry->removed;
            entry->removed = true;
        }
        if (!was_removed)
            OnRemove(entry);
    }

    void RemoveAll()
    {
        Entry* e = First(false);
        while (e) {
            bool was_removed;
            {
                MutexGuard guard(&lock_);
                e->refcount = 1;
                was_removed = e->removed;
                e->removed = true;
            }
            if (!was_removed)
                OnRemove(e);
            e = Next(e, false);
        }
    }

    int Size()
    {
        MutexGuard guard(&lock_);
        return count_;
    }
    V& Value(Entry* entry)
    {
        MutexGuard guard(&lock_);
        return entry->value;
    }
    void SetValue(Entry* entry, V value)
    {
        MutexGuard guard(&lock_);
        entry->value = value;
    }
    bool IsRemoved(Entry* entry)
    {
        MutexGuard guard(&lock_);
        return entry->removed;
    }
    void AddRef(Entry* entry)
    {
        MutexGuard guard(&lock_);
        ++entry->refcount;
    }
    int RefCount(Entry* entry)
    {
        MutexGuard guard(&lock_);
        return entry->refcount;
    }

private:
    static void check_link(bool ok, const char* text)
    {
        if (!ok)
            throw Exception("Assert failed: \"%s\"", text);
    }
    void unlink(Entry* it_)
    {
        unsigned index = Hash(it_->key) % 1023u;
        Entry*& hlh_ = heads_[index];
        Entry*& gfirst = gfirst_;
        RCHMAP_CHECK(it_->map == this);
        if (!it_->prev)
            RCHMAP_CHECK(hlh_ == it_);
        if (!it_->gprev)
            RCHMAP_CHECK(gfirst == it_);
        if (it_->prev)
            it_->prev->next = it_->next;
        else
            hlh_ = it_->next;
        if (it_->next)
            it_->next->prev = it_->prev;
        if (it_->gprev)
            it_->gprev->gnext = it_->gnext;
        else
            gfirst = it_->gnext;
        if (it_->gnext)
            it_->gnext->gprev = it_->gprev;
        --count_;
    }

    Mutex lock_;
    Entry* heads_[kBuckets] = {};
    int count_ = 0;
    Entry* gfirst_ = nullptr;
};

}  // namespace _Lib_RchMap

namespace VF_Srpc {

class SrpcConn;

// A peer's IPv4 address (host order) and port; text "%s:%d".
struct SrpcCaddr {
    uint32_t address = 0;
    uint16_t port = 0;
    std::string Text() const;
};

// The endpoint's connections by peer address.
class SrpcCmap : public _Lib_RchMap::RchMap<SrpcCaddr, SrpcConn*> {
public:
    ~SrpcCmap() override;
    uint32_t Hash(const SrpcCaddr& key) const override { return (static_cast<uint32_t>(key.port) << 9) ^ key.address; }
    bool Equal(const SrpcCaddr& a, const SrpcCaddr& b) const override
    {
        return a.address == b.address && a.port == b.port;
    }
    void OnRemove(Entry* entry) override;
    void OnFree(Entry* entry) override;
};

}  // namespace VF_Srpc
