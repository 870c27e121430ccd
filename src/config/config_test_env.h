// Test fixture for the configuration sections: the support library and neighbour stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "config/config_ports.h"
#include "hxl/kx_string.h"
#include "runtime/runtime_test_library.h"
#include "runtime/upper_ports.h"

// Audio manager stand-in that refuses the listed values and records what it was given.
class FakeAudio : public ConfigAudioPort {
public:
    bool SetRingType(int ring, int type, const unsigned char*, int) override
    {
        calls.push_back(ring * 100 + type);
        return type != refused;
    }
    bool SetSecondCallTone(int type, const unsigned char*, int) override { return type != refused; }
    bool SetClick(int type) override { return type != refused; }
    bool SetHoldTone(int type) override { return type != refused; }
    void SetCountry(int tone_index) override { countries.push_back(tone_index); }

    int refused = -1000;
    std::vector<int> calls;
    std::vector<int> countries;
};

// Runs the support library for each test, with debug output captured (output()); the
// configuration manager singleton is created on first use and destroyed at the stop.
class ConfigTest : public Runtime_Test {
protected:
    void TearDown() override
    {
        config_ports::install(static_cast<ConfigAudioPort*>(nullptr));
        KX::SetUIPort(nullptr);
        config_ports::install(static_cast<ConfigLocalePort*>(nullptr));
        config_ports::install(static_cast<ConfigClockPort*>(nullptr));
        config_ports::install(static_cast<ConfigBoardPort*>(nullptr));
        Runtime_Test::TearDown();
    }
};
