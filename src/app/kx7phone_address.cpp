// The phone's own IPv4 address: the "-hip" option, else the address of its network interface.
#include <arpa/inet.h>

#include "app/kx7phone.h"
#include "app/program_options.h"
#include "config/kx_config_manager.h"
#include "net/net_setup.h"

uint32_t KX7phone::GetLocalAddress() const
{
    KX::String hip;
    if (find_option("-hip", &hip)) {
        in_addr_t a = inet_addr(hip.c_str());
        return a == INADDR_NONE ? 0 : ntohl(a);
    }
    KXConfigManager* manager = KXConfigManager::instance();
    KX::String name = manager ? manager->GetInterfaceName() : KX::String("eth0");
    uint32_t address = get_if_addr(name.empty() ? "eth0" : name.c_str());
    return address == 0xFFFFFFFFu ? 0 : address;
}
