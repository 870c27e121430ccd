// Typed public members that can be locked against writing and tell their owner when assigned.
#pragma once

#include "hxl/hxl_exception.h"

class _child;

// Receives the changes of the members it owns; by default ignores them.
class _owner_notifier {
public:
    virtual ~_owner_notifier() = default;
    virtual void on_change(_child* member) { (void)member; }
};

// A member with an owner to notify and a write lock.
class _child {
public:
    _child() = default;
    _child(const _child&)
        : owner_(nullptr)
        , locked_(false)
    {
    }
    virtual ~_child()
    {
        owner_ = nullptr;
        locked_ = false;
    }
    _child& operator=(const _child&) { return *this; }

    virtual void set_owner(_owner_notifier* owner) { owner_ = owner; }
    virtual void lock(bool on) { locked_ = on; }
    virtual void notify()
    {
        if (owner_)
            owner_->on_change(this);
    }
    bool locked() const { return locked_; }

protected:
    // Throws when the member is locked for writing.
    void check_writable() const
    {
        if (locked_)
            throw HXL_Exception("The member is locked for writing");
    }

private:
    _owner_notifier* owner_ = nullptr;
    bool locked_ = false;
};

// A value member; every assignment notifies the owner, also one that keeps the value. The default
// constructor value-initialises (false or 0).
template <class T> class _property : public _child {
public:
    _property()
        : value_()
    {
    }
    explicit _property(T value)
        : value_(value)
    {
    }
    _property(const _property& other)
        : _child(other)
        , value_(other.value_)
    {
    }

    _property& operator=(const _property& other)
    {
        check_writable();
        value_ = other.value_;
        notify();
        return *this;
    }
    T get() const { return value_; }

private:
    T value_;
};

// A numeric member, 0 unless given.
template <class T> class _ordinal : public _property<T> {
public:
    _ordinal()
        : _property<T>(T(0))
    {
    }
    _ordinal(T value)
        : _property<T>(value)
    {
    }
    _ordinal(const _ordinal& other) = default;
    _ordinal& operator=(const _ordinal& other)
    {
        _property<T>::operator=(other);
        return *this;
    }
};
