// Installed neighbour services of the configuration sections and their stand-in behaviour.
#include "config/config_ports.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "hxl/kx_string.h"

namespace {
std::atomic<ConfigAudioPort*> audio_port {nullptr};
std::atomic<ConfigLocalePort*> locale_port {nullptr};
std::atomic<ConfigClockPort*> clock_port {nullptr};
std::atomic<ConfigBoardPort*> board_port {nullptr};
std::atomic<ConfigHardwarePort*> hardware_port {nullptr};
std::atomic<ConfigAppPort*> app_port {nullptr};

// Held while listeners are called, so a removed one is never called after; recursive, since a
// listener may itself change a section.
std::recursive_mutex listeners_mutex;
std::vector<ConfigChangeListener*> listeners;
}  // namespace

namespace config_ports {

void install(ConfigAudioPort* port) { audio_port.store(port); }
void install(ConfigLocalePort* port) { locale_port.store(port); }
void install(ConfigClockPort* port) { clock_port.store(port); }
void install(ConfigBoardPort* port) { board_port.store(port); }
void install(ConfigHardwarePort* port) { hardware_port.store(port); }
void install(ConfigAppPort* port) { app_port.store(port); }

void add_change_listener(ConfigChangeListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(listeners_mutex);
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void remove_change_listener(ConfigChangeListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(listeners_mutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void notify_section_changed(const char* section)
{
    std::lock_guard<std::recursive_mutex> lock(listeners_mutex);
    const std::vector<ConfigChangeListener*> now = listeners;
    for (ConfigChangeListener* listener : now)
        listener->SectionChanged(section);
}

bool SetRingType(int ring, int type, const unsigned char* data, int length)
{
    if (ConfigAudioPort* a = audio_port.load())
        return a->SetRingType(ring, type, data, length);
    return (ring == 0 || ring == 1) && type >= 0 && type <= 4;
}

bool SetSecondCallTone(int type, const unsigned char* data, int length)
{
    if (ConfigAudioPort* a = audio_port.load())
        return a->SetSecondCallTone(type, data, length);
    return type >= 0 && type <= 5;
}

bool SetClick(int type)
{
    if (ConfigAudioPort* a = audio_port.load())
        return a->SetClick(type);
    return type >= 0 && type <= 3;
}

bool SetHoldTone(int type)
{
    if (ConfigAudioPort* a = audio_port.load())
        return a->SetHoldTone(type);
    return type >= 0 && type <= 3;
}

void SetCountry(int tone_index)
{
    if (ConfigAudioPort* a = audio_port.load())
        a->SetCountry(tone_index);
}

KX::String i18n(const char* text)
{
    if (ConfigLocalePort* l = locale_port.load())
        return l->i18n(text);
    return KX::String(text);
}

int set_locale(const char* locale)
{
    if (ConfigLocalePort* l = locale_port.load())
        return l->set_locale(locale);
    return 0;
}

void time_of_day(struct timeval* tv)
{
    if (ConfigClockPort* c = clock_port.load()) {
        if (c->GetTimeOfDay(tv) == 0)
            return;
    }
    gettimeofday(tv, nullptr);
}

const char* board_name()
{
    if (ConfigBoardPort* b = board_port.load())
        return b->name();
    return "unknown";
}

bool board_supports_vlan()
{
    if (ConfigBoardPort* b = board_port.load())
        return b->supports_vlan();
    return true;
}

int board_eth_ports()
{
    if (ConfigBoardPort* b = board_port.load())
        return b->eth_ports();
    return 2;
}

bool power_on_reset()
{
    if (ConfigHardwarePort* h = hardware_port.load())
        return h->IsPowerOnReset();
    return false;
}

bool get_mac_address(const char* interface_name, unsigned char mac[6])
{
    if (ConfigHardwarePort* h = hardware_port.load())
        return h->get_mac_address(interface_name, mac);
    memset(mac, 0xFF, 6);
    const size_t n = strlen(interface_name);
    if (n == 0 || n >= IFNAMSIZ)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq req;
    memset(&req, 0, sizeof req);
    memcpy(req.ifr_name, interface_name, n);
    const bool ok = ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    close(fd);
    if (ok)
        memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return ok;
}

int app_state()
{
    if (ConfigAppPort* a = app_port.load())
        return a->GetState();
    return 0;
}

bool app_stopping()
{
    if (ConfigAppPort* a = app_port.load())
        return a->IsStopping();
    return false;
}

void set_tftp_server_changed(bool changed)
{
    if (ConfigAppPort* a = app_port.load())
        a->SetTftpServerChanged(changed);
}

void reboot(bool wait_for_idle)
{
    if (ConfigAppPort* a = app_port.load())
        a->Reboot(wait_for_idle);
}

void reset_to_defaults()
{
    if (ConfigAppPort* a = app_port.load())
        a->ResetToDefaults();
}

bool unit_test_mode()
{
    if (ConfigAppPort* a = app_port.load())
        return a->IsUnitTestMode();
    return false;
}

int instance_number()
{
    if (ConfigAppPort* a = app_port.load())
        return a->InstanceNumber();
    return 0;
}

bool test_tftp_server()
{
    if (ConfigAppPort* a = app_port.load())
        return a->HasTestTftpServer();
    return false;
}

}  // namespace config_ports
