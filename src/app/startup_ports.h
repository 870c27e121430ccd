// The start-up's reach into registration, call control and audio: the application ports that the
// run's defaults fill from the session manager and the audio manager.
#pragma once

#include "app/app_ports.h"

namespace app {

// Fills the registration timers and statuses, the SIP bring-up, the release of all calls and the audio ports
// (stored volumes, ring-tone format and installation, the start-up tone's playback).
void install_startup_ports(Ports& p);

}  // namespace app
