// Installed neighbour services of the configuration sections and their stand-in behaviour.
#include "config/config_ports.h"

#include <atomic>

#include "hxl/kx_string.h"

namespace {
std::atomic<ConfigAudioPort*> audio_port{nullptr};
std::atomic<ConfigLocalePort*> locale_port{nullptr};
std::atomic<ConfigClockPort*> clock_port{nullptr};
std::atomic<ConfigBoardPort*> board_port{nullptr};
}  // namespace

namespace config_ports {

void install(ConfigAudioPort* port) { audio_port.store(port); }
void install(ConfigLocalePort* port) { locale_port.store(port); }
void install(ConfigClockPort* port) { clock_port.store(port); }
void install(ConfigBoardPort* port) { board_port.store(port); }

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

}  // namespace config_ports
