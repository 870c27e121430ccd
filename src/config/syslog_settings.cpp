// The remote syslog server of the relay device, kept in the network section's settings.
#include "config/syslog_settings.h"

#include "config/kx_config_manager.h"
#include "config/section_guards.h"

KX::String net_syslog_config::server()
{
    net_config_RA guard;
    return KXConfigManager::instance()->net_config().syslog_srv_ip;
}

int net_syslog_config::port()
{
    net_config_RA guard;
    return KXConfigManager::instance()->net_config().syslog_srv_port;
}

void net_syslog_config::store(const char* server, int port)
{
    net_config_WA guard;
    net_config& net = KXConfigManager::instance()->net_config();
    net.syslog_srv_ip = server ? server : "";
    net.syslog_srv_port = port;
}
