// Integer FIR filtering of G.711 frames.
#pragma once

#include <cstdint>

// A frame filter over G.711 codes.
class Filter {
public:
    virtual ~Filter() { }
    virtual void Process(const uint8_t* in, uint8_t* out, int n, int law) = 0;
    virtual int GetTaps() const { return -1; }
    virtual int GetCoefficient(int /*i*/) const { return 0; }
};

// Up to 256 taps of 16-bit fixed-point coefficients (1.0 = 32768); history carries over between frames.
class FIRFilter : public Filter {
public:
    FIRFilter(int n, const int32_t* coefficients);
    ~FIRFilter() override;
    FIRFilter(const FIRFilter&) = delete;
    FIRFilter& operator=(const FIRFilter&) = delete;

    // in and out may be the same buffer.
    void Process(const uint8_t* in, uint8_t* out, int n, int law) override;
    int GetTaps() const override { return taps_; }
    // Coefficient i with its low `shift` bits cleared; 0 outside the taps.
    int GetCoefficient(int i) const override;

private:
    int32_t taps_;
    int32_t* coefficients_;
    uint8_t position_ = 0;
    int32_t history_[256] = {};
    int32_t shift_;
};
