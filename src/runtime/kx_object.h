// Root class of events and timer events, which knows its own class name.
#pragma once

namespace KX {

// Gives the class name of the dynamic type; derived classes declare their own (virtual) destructors.
class Object {
public:
    // The run-time type name after its last decimal digit: "SipEvent" for a class at global scope,
    // "StaticIntervalTimerEventE" for KX::StaticIntervalTimerEvent. Points into the type's name.
    virtual const char* name() const;

protected:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    ~Object() = default;
};

}  // namespace KX
