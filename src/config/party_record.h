// The record of a party of a call: number as entered, its digits, call time, name and call type.
#pragma once

#include <sys/time.h>

#include "hxl/kx_string.h"

// One party as stored in the call lists and the address book and as passed between modules.
// The digits-only form always follows the number: it is set only with the number.
class PartyRecord {
public:
    // Call types.
    enum { CT_MISSED = 0, CT_RECEIVED = 1, CT_DIALED = 2, CT_REJECTED = 3, CT_PARKED = 4, CT_UNKNOWN = 5 };

    PartyRecord();
    PartyRecord(const struct timeval* call_time, const char* number, int call_type, const char* name);
    PartyRecord(const PartyRecord& other) = default;
    PartyRecord& operator=(const PartyRecord& other) = default;
    ~PartyRecord() = default;

    KX::String number() const { return number_; }
    KX::String digits() const { return digits_; }
    void set_number(const KX::String& number);

    // Equal call time (both words), number, name and call type; the digits follow the number.
    bool operator==(const PartyRecord& other) const;
    bool operator!=(const PartyRecord& other) const { return !(*this == other); }

    // Digits-only form of a number: sip:/tel: skipped, separators dropped, the host part ignored;
    // empty when any other character occurs before the end or an at sign.
    static KX::String to_digits(const KX::String& text);

private:
    KX::String number_;
    KX::String digits_;

public:
    struct timeval call_time_;
    KX::String name_;
    int call_type_;
};
