// Diffie-Hellman key agreement in the fixed 1536-bit MODP group of the MIKEY exchange.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtp/secure_random.h"

// Constant description of a Diffie-Hellman group.
struct DH_Group {
    const char* name;
    int bits;
    unsigned long generator;
    const char* prime;  // hexadecimal, groups of digits separated by blanks
};

// The one group of the system: RFC 3526's 1536-bit prime with generator 22.
extern const DH_Group MODP_Group;

// Width in bytes of a public value or shared secret on the wire.
constexpr size_t DH_VALUE_BYTES = 192;

// One multiple-precision integer; wiped and released when destroyed.
class DH_Number {
public:
    DH_Number();
    DH_Number(const DH_Number& other);
    DH_Number& operator=(const DH_Number& other);
    ~DH_Number();

    // Fixed-width big-endian form (zero bytes in front); false when it does not fit.
    bool to_bytes(uint8_t* out, size_t width) const;
    void from_bytes(const uint8_t* data, size_t n);
    void set_ui(unsigned long v);
    std::string to_hex() const;
    // Overwrites the digits in place and leaves the value 0.
    void wipe();
    bool operator==(const DH_Number& other) const;

    mpz_t value;
};

// The group's numbers and the source of private values of one association.
class DH_Context {
public:
    // Private values come from the given source (the kernel's by default).
    explicit DH_Context(const DH_Group& group, KX::RandomSource random = KX::secure_random_bytes);
    DH_Context(const DH_Context&) = delete;
    DH_Context& operator=(const DH_Context& other);  // copies p and g, keeps the source
    ~DH_Context();

    // A fresh private value (uniform in [2, p-2]) and its public value g^x mod p;
    // false when no random bytes could be had.
    bool generate_key_pair(DH_Number& private_value, DH_Number& public_value);

    // secret := peer^x mod p; false (secret untouched) when the peer's value is
    // outside [2, p-2].
    bool compute_shared_secret(const DH_Number& peer_public, const DH_Number& own_private, DH_Number& secret) const;

    bool is_valid_public_value(const DH_Number& value) const;
    const DH_Number& prime() const { return p_; }

private:
    DH_Number p_;
    DH_Number g_;
    KX::RandomSource random_;
};

// Five exchanges between two fresh key pairs; true when every shared secret agreed.
bool DH_SelfTest();
