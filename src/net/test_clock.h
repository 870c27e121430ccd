// A system clock for tests: time and frequency that only the test moves.
#pragma once

#include "net/system_clock.h"

// Stands in for the system clock from construction to destruction, then gives the process clock
// back. Time stays where the test or a set puts it, and the counters show how often the code under
// test changed time or frequency.
class Test_Clock : public KX::SystemClock {
public:
    Test_Clock() { KX::SystemClock::install(this); }
    ~Test_Clock() override { KX::SystemClock::install(nullptr); }

    int gettimeofday(timeval* tv) override
    {
        // A failed read leaves the caller's timeval untouched.
        if (fail_reads)
            return -1;
        *tv = now;
        return 0;
    }
    int settimeofday(const timeval* tv) override
    {
        now = *tv;
        ++sets;
        return 0;
    }
    int get_frequency(long* f) override
    {
        *f = frequency;
        return 0;
    }
    int set_frequency(long f) override
    {
        frequency = f;
        ++frequency_sets;
        return 0;
    }

    timeval now {1000000000, 250000};
    long frequency = 0;
    int sets = 0;
    int frequency_sets = 0;
    bool fail_reads = false;
};
