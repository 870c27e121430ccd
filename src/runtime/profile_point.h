// Measuring point of the profiler and the reset that gives a new point empty statistics.
#pragma once

#include <cstdint>

// Where a measurement starts or ends in the source.
struct Profile_Position {
    const char* file;
    int line;
};

// One measuring point: its identity (start and end position), then its statistics words.
struct Profile_Point {
    Profile_Position start;
    Profile_Position end;
    std::uint32_t count;
    std::uint32_t min;
    std::uint32_t max;
    std::uint32_t average;
    std::uint32_t min2;
    std::uint32_t max2;
    // acc[1] is the total of the measured times, acc[3] the sum of their squares.
    std::uint32_t acc[4];
};

// Empties the statistics: both minimums all ones, every other word 0; the identity stays.
void profile_point_reset(Profile_Point& point);
