// The protected and user audio pages and forms, and the cached list of the sound server's files.
#include "web/web_audio_pages.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_debug_group.h"
#include "web/web_sources.h"
#include "web/web_fields.h"

namespace {

const char* const kCodecList[] = {"G.711 u-law", "G.711 A-law", "G.729A", "G.729A with VAD", nullptr};
const char* const kLocalPreferenceList[] = {"Yes", "No", nullptr};
const char* const kEncryptionList[] = {"Normally On", "Normally Off", "Always On", "Never On", nullptr};
const char* const kDistinctiveList[] = {"Allow", "Do not allow", nullptr};

const char* const kRingList[] = {"ring pause", "ring ring", "short ring", "bell bell", "custom", nullptr};
const char* const kAnswerList[] = {"ring phone", "auto answer speaker", "auto answer hook", nullptr};
const char* const kDisconnectList[] = {"busy tone", "busy tone timeout", "silent", nullptr};
const char* const kRing2List[] = {
    "short high beep", "long high beep", "short low beep", "long low beep", "custom", "silence", nullptr};
const char* const kHoldList[] = {"off", "", "beep", "bleep", nullptr};
const char* const kClickList[] = {"off", "click", "beep", "bleep", nullptr};
const char* const kOnOffList[] = {"off", "on", nullptr};
const char* const kStartupList[] = {"off", "kring", "bleep bleep", "white noise", nullptr};

constexpr int kCustomTone = 4;

// The refusals of the last save of each audio form.
FormMessage protectedAudioMessage;
FormMessage userAudioMessage;

// Kept for the process's life (never destroyed at exit, when the string manager is gone).
std::vector<KX::String>* soundFiles = nullptr;

// The sound server's listing is fetched by the thread "SoundList", one fetch at a time, so that the web
// thread never waits on the server for more than a moment; the page shows what is known meanwhile.
struct SoundListFetch {
    std::mutex mutex;
    std::condition_variable ended;
    std::thread thread;
    bool running = false;
    bool done = false;
    std::string url;
    std::unique_ptr<std::vector<KX::String>> files;
};
SoundListFetch& soundListFetch()
{
    static SoundListFetch* fetch = new SoundListFetch;  // as the list: never destroyed at exit
    return *fetch;
}
constexpr auto kSoundListWait = std::chrono::milliseconds(500);

// Takes a finished fetch (the list when it is for url); starts one when no list is known and none runs,
// and waits a moment for it.
void takeSoundFileList(const KX::String& url)
{
    SoundListFetch& f = soundListFetch();
    std::unique_lock<std::mutex> lock(f.mutex);
    if (!soundFiles && !f.running) {
        f.running = true;
        f.done = false;
        f.url = url.c_str();
        f.thread = std::thread([&f, wanted = f.url] {
            pthread_setname_np(pthread_self(), "SoundList");
            std::unique_ptr<std::vector<KX::String>> files;
            try {
                files = webSources()->fetchSoundFiles(KX::String(wanted.c_str()));
            } catch (const std::exception& e) {
                WEBS_LOG(1, "Sound file list not fetched: %s\n", e.what());
            }
            std::lock_guard<std::mutex> guard(f.mutex);
            f.files = std::move(files);
            f.done = true;
            f.ended.notify_all();
        });
    }
    if (!f.running || !f.ended.wait_for(lock, kSoundListWait, [&] { return f.done; }))
        return;
    f.thread.join();
    f.running = false;
    if (f.files && !soundFiles && f.url == url.c_str())
        soundFiles = f.files.release();
    f.files.reset();
}

// One ring of the user audio form: its tone and custom file fields, setter and download type.
struct Ring {
    const char* toneField;
    const char* fileField;
    int downloadType;
    int (audio_info::*tone)() const;
    bool (audio_info::*setTone)(int, const unsigned char*, int);
    KX::String audio_info::*file;
};
const Ring kRings[] = {
    {"ext_ring_tone", "ext_cust_ring", 1, &audio_info::ext_ring_tone, &audio_info::set_ext_ring_tone,
        &audio_info::ext_cust_ring},
    {"int_ring_tone", "int_cust_ring", 0, &audio_info::int_ring_tone, &audio_info::set_int_ring_tone,
        &audio_info::int_cust_ring},
    {"ring_tone2", "cust_ring2", 7, &audio_info::ring_tone2, &audio_info::set_ring_tone2, &audio_info::cust_ring2},
};

}  // namespace

// ---- Protected audio ----

HXL_String AudioTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "PSettings_Audio");
    if (!value.empty())
        return value;
    audio_info_RA audio;
    sip_config_RA sip;
    KXConfigManager* m = KXConfigManager::instance();
    const ::audio_info& a = m->audio_info();
    if (name == "codec")
        return selectByIndexHtml(name, kCodecList, a.codec, false, "");
    if (name == "local_preferred")
        return selectByIndexHtml(name, kLocalPreferenceList, a.local_preferred ? 0 : 1, false, "");
    if (name == "encryption")
        return selectByIndexHtml(name, kEncryptionList, m->sip_config().encryption, false, "");
    if (name == "distinctive_ring")
        return selectByIndexHtml(name, kDistinctiveList, a.distinctive_ring ? 0 : 1, false, "");
    if (name == "sound_url")
        return textInputHtml(name, a.sound_url, false, int(webFieldLength("sound_url")), 40, false, "");
    if (name == "msg")
        return protectedAudioMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pagePSettings_Audio(HTTP* http)
{
    AudioTemplateData data;
    renderPage(http, "PSettings_Audio", &data);
    pageMemories().pSettings = 5;
}

void formPSettings_Audio(HTTP* http)
{
    traceFormQuery("formPSettings_Audio", http);
    if (formSaves(http)) {
        sip_config_WA sip;
        audio_info_WA audio;
        KXConfigManager* m = KXConfigManager::instance();
        ::audio_info& a = m->audio_info();
        const KX::String oldUrl = a.sound_url;
        PostedSettings posted(http, "AUDIO_INFO", protectedAudioMessage);
        PostedSettings sipPosted(http, "SIP_CONFIG", protectedAudioMessage);
        posted.number("codec", "CODEC", 0, a.codec);
        posted.selectedFlag("local_preferred", "LOCAL_PREFERRED", "0", "1", a.local_preferred);
        sipPosted.number("encryption", "ENCRYPTION", 0, m->sip_config().encryption);
        posted.selectedFlag("distinctive_ring", "DISTINCTIVE_RING", "0", "1", a.distinctive_ring);
        posted.text("sound_url", "SOUND_URL", a.sound_url);
        if (a.sound_url != oldUrl)
            releaseSoundFileList();
    }
    redirectNext(http);
}

// ---- User audio ----

void releaseSoundFileList()
{
    delete soundFiles;
    soundFiles = nullptr;
}

void stopSoundListFetch()
{
    SoundListFetch& f = soundListFetch();
    std::unique_lock<std::mutex> lock(f.mutex);
    if (!f.running)
        return;
    f.ended.wait(lock, [&] { return f.done; });
    f.thread.join();
    f.running = false;
    f.files.reset();
}

HXL_String writeCustomRingSelect(const HXL_String& name, const HXL_String& current, bool disabled)
{
    HtmlSelect select(name, disabled, "");
    if (soundFiles) {
        for (const KX::String& file : *soundFiles)
            select.addOption(file, file, file == current);
    } else if (!current.empty()) {
        select.addOption(current, current, true);
    } else {
        select.addOption("", "not available", true);
    }
    return select.close();
}

HXL_String UAudioData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "USettings_Audio");
    if (!value.empty())
        return value;
    const HXL_String style(" style='width:160'");
    HXL_String onChange("onChange='");
    onChange.append(name);
    onChange.append("_changed(this.selectedIndex);'");
    audio_info_RA guard;
    const ::audio_info& a = KXConfigManager::instance()->audio_info();
    for (const Ring& ring : kRings) {
        if (name == ring.toneField) {
            HXL_String extra(onChange);
            extra.append(style);
            return selectByIndexHtml(
                name, ring.toneField == kRings[2].toneField ? kRing2List : kRingList, (a.*ring.tone)(), false, extra);
        }
        if (name == ring.fileField)
            return writeCustomRingSelect(name, a.*ring.file, (a.*ring.tone)() != kCustomTone);
    }
    if (name == "int_call_answer")
        return selectByIndexHtml(name, kAnswerList, a.int_call_answer, false, style);
    if (name == "ext_call_answer")
        return selectByIndexHtml(name, kAnswerList, a.ext_call_answer, false, style);
    if (name == "vireo_call_answer")
        return selectByIndexHtml(name, kAnswerList, a.vireo_call_answer, false, style);
    if (name == "int_call_disc")
        return selectByIndexHtml(name, kDisconnectList, a.int_call_disconnect, false, style);
    if (name == "hold_tone")
        return selectByIndexHtml(name, kHoldList, a.hold_tone(), false, style);
    if (name == "key_click")
        return selectByIndexHtml(name, kClickList, a.key_click(), false, style);
    if (name == "stutter_tone")
        return selectByIndexHtml(name, kOnOffList, a.stutter_tone ? 1 : 0, false, style);
    if (name == "startup_tone")
        return selectByIndexHtml(name, kStartupList, a.startup_tone, false, style);
    if (name == "msg")
        return userAudioMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pageUSettings_Audio(HTTP* http)
{
    UAudioData data;
    if (!soundFiles) {
        KX::String url;
        {
            audio_info_RA guard;
            url = KXConfigManager::instance()->audio_info().sound_url;
        }
        takeSoundFileList(url);
    }
    bool distinctive;
    {
        audio_info_RA guard;
        distinctive = KXConfigManager::instance()->audio_info().distinctive_ring;
    }
    renderPage(http, distinctive ? "USettings_Audio" : "USettings_Audio1", &data);
    pageMemories().userSettings = 2;
}

void formUSettings_Audio(HTTP* http)
{
    traceFormQuery("formUSettings_Audio", http, " =");
    if (formSaves(http)) {
        audio_info_WA guard;
        ::audio_info& a = KXConfigManager::instance()->audio_info();
        const KX::String before[3] = {a.ext_cust_ring, a.int_cust_ring, a.cust_ring2};
        PostedSettings posted(http, "AUDIO_INFO", userAudioMessage);
        // A ring whose tone or file its rule refuses keeps both.
        const auto takeRing = [&](const Ring& ring, const char* toneKey, const char* fileKey) {
            int tone = 0;
            KX::String file;
            const bool toneOk = posted.number(ring.toneField, toneKey, 0, tone);
            if (posted.text(ring.fileField, fileKey, file) && toneOk) {
                a.*(ring.file) = file;
                (a.*(ring.setTone))(tone, nullptr, 0);
            }
        };
        const auto takeTone = [&](const char* field, const char* key, bool (audio_info::*set)(int)) {
            int tone = 0;
            if (posted.number(field, key, 0, tone))
                (a.*set)(tone);
        };
        // Without separate rings the external ring is not on the page.
        if (a.distinctive_ring)
            takeRing(kRings[0], "EXT_RING_TONE", "EXT_CUST_RING");
        takeRing(kRings[1], "INT_RING_TONE", "INT_CUST_RING");
        posted.number("int_call_answer", "INT_CALL_ANSWER", 0, a.int_call_answer);
        posted.number("ext_call_answer", "EXT_CALL_ANSWER", 0, a.ext_call_answer);
        posted.number("vireo_call_answer", "VIREO_CALL_ANSWER", 0, a.vireo_call_answer);
        posted.number("int_call_disc", "INT_CALL_DISCONNECT", 0, a.int_call_disconnect);
        takeRing(kRings[2], "RING_TONE2", "CUST_RING2");
        takeTone("hold_tone", "HOLD_TONE", &audio_info::set_hold_tone);
        takeTone("key_click", "KEY_CLICK", &audio_info::set_key_click);
        posted.selectedFlag("stutter_tone", "STUTTER_TONE", "1", "0", a.stutter_tone);
        posted.number("startup_tone", "STARTUP_TONE", 0, a.startup_tone);
        for (int i = 0; i < 3; ++i) {
            const Ring& ring = kRings[i];
            const KX::String& file = a.*(ring.file);
            if ((a.*(ring.tone))() == kCustomTone && file != before[i] &&
                !webSources()->downloadCustomTone(ring.downloadType, a.sound_url, file))
                (a.*(ring.setTone))(0, nullptr, 0);
        }
    }
    redirectNext(http);
}
