// The remote syslog server of the relay device, kept in the network section's settings.
#pragma once

#include "runtime/qel_log_device.h"

// SYSLOG_SRV_IP and SYSLOG_SRV_PORT of net_config, read and stored under the section's guards.
class net_syslog_config : public KX::Syslog_Config {
public:
    KX::String server() override;
    int port() override;
    void store(const char* server, int port) override;
};
