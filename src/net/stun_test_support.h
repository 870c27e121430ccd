// Fixture of the STUN service tests: configured server, local address, a timer service on a manual clock.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <mutex>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/firewall.h"
#include "net/net_ports.h"
#include "net/net_test_support.h"
#include "net/stun_service.h"
#include "runtime/timer.h"

// A timer clock that moves only when told.
class Manual_Timer_Clock : public KX::TimerClock {
public:
    timeval now() override
    {
        std::lock_guard<std::mutex> g(mutex_);
        return now_;
    }
    uint32_t wait_slice(uint32_t ms) override { return ms < 2 ? ms : 2; }
    void advance(long ms)
    {
        std::lock_guard<std::mutex> g(mutex_);
        now_.tv_usec += ms * 1000;
        now_.tv_sec += now_.tv_usec / 1000000;
        now_.tv_usec %= 1000000;
    }

private:
    std::mutex mutex_;
    timeval now_ {1000, 0};
};

// The phone's address as the application would give it.
class Loopback_Address : public NetLocalAddressPort {
public:
    uint32_t GetLocalAddress() override { return address; }
    uint32_t address = 0x7F000001;
};

// The phone's address is 127.0.0.1; the timer service runs one worker on the manual clock.
class Stun_Test : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        trace_all("stun");
        KX::set_timer_clock(&timer_clock_);
        HXL_Singleton<KX::Timer>::instance()->start(1, "stun");
        net_ports::install(&local_address_);
    }
    void TearDown() override
    {
        HXL_Singleton<KX::Timer>::instance()->stop();
        net_ports::install(static_cast<NetLocalAddressPort*>(nullptr));
        Net_Test::TearDown();
        KX::set_timer_clock(nullptr);
    }

    static void set_server(const char* text, std::uint16_t port)
    {
        net_config_WA guard;
        ::net_config& net = KXConfigManager::instance()->net_config();
        net.stun_server = text;
        net.stun_server_port = port;
    }
    static bool timer_idle() { return HXL_Singleton<KX::Timer>::instance()->empty(); }

    Manual_Timer_Clock timer_clock_;
    Loopback_Address local_address_;
};
