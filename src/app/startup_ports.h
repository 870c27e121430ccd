// The start-up's reach into the session manager and the audio manager: the application's session and
// audio roles over them.
#pragma once

namespace app {

// Installs the session role (call activity, the SIP layer's start, the registration timers and statuses,
// the release of all calls) and the audio role (start, stored volumes, ring-tone format and
// installation, the start-up tone's playback).
void install_startup_ports();

}  // namespace app
