// The protected audio page (codec, encryption, distinctive ring, sound server) and the user audio page
// (rings, custom tones from the sound server, answer modes, tones).
#pragma once

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// The protected audio settings of audio_info and sip_config.
class AudioTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The user's sound settings of audio_info, with the sound server's files for custom rings.
class UAudioData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The custom file list of a ring: one option per cached sound file; while no list is known, the current
// file alone, or "not available" when there is none.
HXL_String writeCustomRingSelect(const HXL_String& name, const HXL_String& current, bool disabled);
// Forgets the cached sound-file list: the next user audio page fetches it again.
void releaseSoundFileList();
// Waits for a sound-file fetch under way (the web server's loop ends).
void stopSoundListFetch();

void pagePSettings_Audio(HTTP* http);
void formPSettings_Audio(HTTP* http);
void pageUSettings_Audio(HTTP* http);
void formUSettings_Audio(HTTP* http);
