// Debug commands of the audio path: connections, echo canceller, codec selection and volume, silence
// threshold, audio log, marker blocks and test tones, the test-tone detector settings.
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag/tterm_commands.h"
#include "diag/utm_link.h"

std::atomic<int> ut_tone_mode {0};
std::atomic<int> ut_tone_threshold {0};
std::atomic<int> ut_tone_channel {0};

namespace {

TTerm_Audio_Port* audio_port(KX::Command_Output& out)
{
    TTerm_Audio_Port* port = tterm_ports().audio;
    if (!port) {
        auto* context = dynamic_cast<Shell_Cmnd_Context*>(&out);
        out.printf("%s: not available\n", context ? context->row.name : "audio");
    }
    return port;
}

// The port kind a word names (-1 for none); "tone" is a source only.
int port_kind(const char* word, bool source)
{
    if (std::strcmp(word, "codec") == 0)
        return 0;
    if (std::strcmp(word, "mixer") == 0)
        return 2;
    if (std::strcmp(word, "rtp") == 0)
        return 6;
    if (source && std::strcmp(word, "tone") == 0)
        return 9;
    return -1;
}

const char* const codec_names[4] = {"HANDSET", "HEADSET", "SPEAKER", "RINGER"};

}  // namespace

int tterm_alog(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 2) {
        tterm_usage(out);
        return 0;
    }
    const bool clear = std::strcmp(argv[1], "clear") == 0;
    const bool on = std::strcmp(argv[1], "on") == 0;
    if (!clear && !on && std::strcmp(argv[1], "off") != 0) {
        tterm_usage(out);
        return 0;
    }
    if (TTerm_Audio_Port* port = audio_port(out)) {
        if (clear)
            port->alog_clear();
        else
            port->alog_enable(on);
    }
    return 0;
}

int tterm_acal(int, char*[], KX::Command_Output& out)
{
    if (TTerm_Audio_Port* port = audio_port(out))
        port->calibrate_aec();
    return 0;
}

int tterm_adcon(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 5) {
        tterm_usage(out);
        return 0;
    }
    const int source = port_kind(argv[1], true);
    if (source < 0) {
        out.printf("Unknown source %s\n", argv[1]);
        return 0;
    }
    const int destination = port_kind(argv[3], false);
    if (destination < 0) {
        out.printf("Unknown dst %s\n", argv[3]);
        return 0;
    }
    if (TTerm_Audio_Port* port = audio_port(out))
        port->connect(source, std::atoi(argv[2]), destination, std::atoi(argv[4]));
    return 0;
}

int tterm_adprint(int argc, char* argv[], KX::Command_Output& out)
{
    TTerm_Audio_Port* port = audio_port(out);
    if (!port)
        return 0;
    const KX::String description = port->describe_connections();
    if (argc == 1) {
        out.printf("%s\n", description.c_str());
    } else if (::strcasecmp(argv[1], "CheckIdle") == 0) {
        const bool idle = std::strncmp(description.c_str(), "No connections", 14) == 0;
        if (utm_link_active())
            UTLog(44, "AUDIO:%s", idle ? "Idle" : "Active");
    }
    return 0;
}

int tterm_aec(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 3) {
        tterm_usage(out);
        return 0;
    }
    int device = -1;
    if (::strcasecmp(argv[1], "handset") == 0)
        device = 0;
    else if (::strcasecmp(argv[1], "headset") == 0)
        device = 1;
    else if (::strcasecmp(argv[1], "speaker") == 0)
        device = 2;
    if (device < 0)
        return 0;
    const bool on = ::strcasecmp(argv[2], "on") == 0;
    if (!on && ::strcasecmp(argv[2], "off") != 0) {
        tterm_usage(out);
        return 0;
    }
    if (TTerm_Audio_Port* port = audio_port(out))
        port->set_aec(device, on);
    return 0;
}

int tterm_codec(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        tterm_usage(out);
        return 0;
    }
    TTerm_Audio_Port* port = audio_port(out);
    if (!port)
        return 0;
    if (std::strcmp(argv[1], "?") == 0) {
        if (utm_link_active()) {
            UTLog(44, "HEADSET:%s", port->headset_on() ? "on" : "off");
            const int codec = port->selected_codec();
            UTLog(44, "CODEC:%s", codec >= 0 && codec <= 3 ? codec_names[codec] : "");
        }
        return 0;
    }
    port->codec_select(std::atoi(argv[1]));
    return 0;
}

int tterm_codvol(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 3) {
        tterm_usage(out);
        return 0;
    }
    if (TTerm_Audio_Port* port = audio_port(out))
        port->codec_volume(std::atoi(argv[1]), std::atoi(argv[2]));
    return 0;
}

int tterm_cm_trs(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        tterm_usage(out);
        return 0;
    }
    const int codec = std::atoi(argv[1]);
    if (codec < 0 || codec > 3) {
        out.printf("Invalid codec\n");
        return 0;
    }
    TTerm_Audio_Port* port = audio_port(out);
    if (!port)
        return 0;
    if (argc >= 3)
        port->set_threshold(codec, std::atoi(argv[2]));
    out.printf("Threshold value: %d\n", port->threshold(codec));
    return 0;
}

int tterm_msend(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2 || argc > 3) {
        tterm_usage(out);
        return 0;
    }
    if (TTerm_Audio_Port* port = audio_port(out))
        port->set_marker(std::atoi(argv[1]), argc == 3 ? std::atoi(argv[2]) : 0);
    return 0;
}

int tterm_stone(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2 || argc > 3) {
        tterm_usage(out);
        return 0;
    }
    const long packets = argc == 3 ? (std::atol(argv[2]) * 8 + 159) / 160 : 10;
    if (TTerm_Audio_Port* port = audio_port(out))
        port->send_test_tone(std::atoi(argv[1]), static_cast<int>(packets));
    return 0;
}

// A threshold at or below 0 is a level in decibels relative to 104000.
int ut_tone_level(int t)
{
    if (t > 0)
        return t;
    return static_cast<int>(104000.0 * std::pow(10.0, t * 0.1));
}

int tterm_ut_tone(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2 || argc > 4) {
        tterm_usage(out);
        return 0;
    }
    if (std::strcmp(argv[1], "off") == 0) {
        ut_tone_mode = 0;
        return 0;
    }
    ut_tone_threshold = argc >= 3 ? ut_tone_level(std::atoi(argv[2])) : 13000;
    ut_tone_channel = argc == 4 ? std::atoi(argv[3]) : 0;
    if (std::strcmp(argv[1], "on") == 0)
        ut_tone_mode = 1;
    else if (std::strcmp(argv[1], "debug") == 0)
        ut_tone_mode = 2;
    else
        tterm_usage(out);
    return 0;
}
