// Installed neighbour services of the configuration sections and their stand-in behaviour.
#include "config/config_links.h"

#include <atomic>

#include "hxl/kx_string.h"

namespace {
std::atomic<ConfigAudioLink*> audio_link{nullptr};
std::atomic<ConfigLocaleLink*> locale_link{nullptr};
std::atomic<ConfigClockLink*> clock_link{nullptr};
std::atomic<ConfigBoardLink*> board_link{nullptr};
}  // namespace

namespace config_links {

void install(ConfigAudioLink* link) { audio_link.store(link); }
void install(ConfigLocaleLink* link) { locale_link.store(link); }
void install(ConfigClockLink* link) { clock_link.store(link); }
void install(ConfigBoardLink* link) { board_link.store(link); }

bool SetRingType(int ring, int type, const unsigned char* data, int length)
{
    if (ConfigAudioLink* a = audio_link.load())
        return a->SetRingType(ring, type, data, length);
    return (ring == 0 || ring == 1) && type >= 0 && type <= 4;
}

bool SetSecondCallTone(int type, const unsigned char* data, int length)
{
    if (ConfigAudioLink* a = audio_link.load())
        return a->SetSecondCallTone(type, data, length);
    return type >= 0 && type <= 5;
}

bool SetClick(int type)
{
    if (ConfigAudioLink* a = audio_link.load())
        return a->SetClick(type);
    return type >= 0 && type <= 3;
}

bool SetHoldTone(int type)
{
    if (ConfigAudioLink* a = audio_link.load())
        return a->SetHoldTone(type);
    return type >= 0 && type <= 3;
}

void SetCountry(int tone_index)
{
    if (ConfigAudioLink* a = audio_link.load())
        a->SetCountry(tone_index);
}

KX::String i18n(const char* text)
{
    if (ConfigLocaleLink* l = locale_link.load())
        return l->i18n(text);
    return KX::String(text);
}

int set_locale(const char* locale)
{
    if (ConfigLocaleLink* l = locale_link.load())
        return l->set_locale(locale);
    return 0;
}

void time_of_day(struct timeval* tv)
{
    if (ConfigClockLink* c = clock_link.load()) {
        if (c->GetTimeOfDay(tv) == 0)
            return;
    }
    gettimeofday(tv, nullptr);
}

const char* board_name()
{
    if (ConfigBoardLink* b = board_link.load())
        return b->name();
    return "unknown";
}

bool board_supports_vlan()
{
    if (ConfigBoardLink* b = board_link.load())
        return b->supports_vlan();
    return true;
}

int board_eth_ports()
{
    if (ConfigBoardLink* b = board_link.load())
        return b->eth_ports();
    return 2;
}

}  // namespace config_links
