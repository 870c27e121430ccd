// The ring tone and second-call tone menus, their listing client, and the audio settings menu.
#include "settings/ring_tones.h"

#include <cstdlib>
#include <typeinfo>

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "screens/volume_window.h"
#include "settings/option_menus.h"
#include "settings/settings_ports.h"

namespace KX {
namespace {

constexpr int kListLimit = 0x20000;
constexpr int kCustomMs = 30000;
constexpr int kCustom = 4;
constexpr int kOk = 13;
constexpr int kEsc = 27;

audio_info& audio() { return KXConfigManager::instance()->audio_info(); }

}  // namespace

// The listing client.

HttpClientHelper::HttpClientHelper()
{
    audio_info_RA guard;
    baseUrl_ = audio().sound_url;
    if (!baseUrl_.empty() && baseUrl_.c_str()[baseUrl_.length() - 1] != '/')
        baseUrl_ += "/";
}

HttpClientHelper::~HttpClientHelper() { releaseClient(); }

std::shared_ptr<SoundListing> HttpClientHelper::getClient()
{
    if (client_ && client_->poll() != 0)
        releaseClient();
    if (!client_)
        client_ = std::make_shared<SoundListing>(baseUrl_.c_str(), kListLimit);
    return client_;
}

void HttpClientHelper::releaseClient()
{
    if (!client_)
        return;
    client_->release();
    client_.reset();
}

// The common part of the tone menus.

ToneMenu::ToneMenu(Window* owner, int ring, int type)
    : ChildMenu(owner, "Menu")
    , ring_(ring)
    , type_(type)
    , customTimer_(this, false)
{
}

void ToneMenu::paint()
{
    ChildMenu::paint();
    tone_ = readTone();
    if (SubMenu* list = currentSubMenu())
        list->selectItem(tone_);
    subscribe(typeid(DialogEvent));
}

bool ToneMenu::handleEvent(KXEvent* event)
{
    if (customTimer_.is(event)) {
        releaseClient();
        return true;
    }
    if (auto* select = dynamic_cast<SelectMenuEvent*>(event)) {
        SubMenu* list = currentSubMenu();
        const char* key = list ? list->key(select->newIndex()) : nullptr;
        if (key != nullptr)
            previewTone(std::atoi(key));
        return true;
    }
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->key() == kOk && accepted_) {
            tone_ = kCustom;
            closeSubMenu();
            accepted_ = false;
            Debg("handleEvent: TKEY_ENTER commit selection");
            return true;
        }
        if (key->key() == kOk && customActive_) {
            restorePreviousTone();
            customActive_ = false;
        } else if (handleKey(key)) {
            return true;
        }
    }
    return ChildMenu::handleEvent(event);
}

void ToneMenu::onCommand(const char* key)
{
    const int tone = std::atoi(key);
    if (tone == kCustom) {
        startCustom();
        return;
    }
    tone_ = tone;
    closeSubMenu();
}

void ToneMenu::startCustom()
{
    if (!customActive_) {
        customActive_ = true;
        saveCurrentTone();
    }
    accepted_ = false;
    customTimer_.stop();
    customTimer_.start(kCustomMs);
    (new CustomRingTones(this, type_, getClient()))->push();
}

void ToneMenu::onNotify(KXEvent* event)
{
    auto* dialog = dynamic_cast<DialogEvent*>(event);
    if (dialog == nullptr)
        return;
    if (dialog->answer == 0) {
        accepted_ = true;
    } else if (dialog->answer == 1) {
        accepted_ = false;
        if (customActive_) {
            restorePreviousTone();
            customActive_ = false;
        }
    }
}

void ToneMenu::saveCurrentTone()
{
    GetSettingsAudio()->SaveTone(ring_);
    audio_info_RA guard;
    savedFile_ = customRingFile(type_);
}

void ToneMenu::restorePreviousTone()
{
    GetSettingsAudio()->RestoreTone(ring_);
    audio_info_WA guard;
    customRingFile(type_) = savedFile_;
}

void ToneMenu::onDestroy()
{
    customTimer_.stop();
    ChildMenu::onDestroy();
    writeTone(tone_);
}

// Ring tones.

RingTones::RingTones(Window* owner, bool internal, bool common)
    : ToneMenu(owner, internal ? 0 : 1, internal ? 0 : 1)
    , internal_(internal)
    , common_(common)
{
    MenuItems items;
    addMenuItem(items, "Menu", "", "",
        i18n(common        ? "Ring tone"
                : internal ? "Internal ring"
                           : "External ring")
            .c_str());
    addMenuItem(items, "Menu", i18n("ring pause").c_str(), "0", "");
    addMenuItem(items, "Menu", i18n("ring ring").c_str(), "1", "");
    addMenuItem(items, "Menu", i18n("short ring").c_str(), "2", "");
    addMenuItem(items, "Menu", i18n("bell bell").c_str(), "3", "");
    if (!baseUrl_.empty())
        addMenuItem(items, "Menu", i18n("custom").c_str(), "4", "");
    addItems(items, "$_");
}

int RingTones::readTone()
{
    audio_info_RA guard;
    return internal_ ? audio().int_ring_tone() : audio().ext_ring_tone();
}

void RingTones::writeTone(int tone)
{
    audio_info_WA guard;
    if (internal_)
        audio().set_int_ring_tone(tone);
    else
        audio().set_ext_ring_tone(tone);
}

void RingTones::previewTone(int tone)
{
    // A custom tone is heard only when it already is the ring in use.
    if (tone == kCustom && tone_ != kCustom)
        return;
    GetSettingsAudio()->SetRingType(internal_ ? 0 : 1, tone, nullptr, 0);
    GetSettingsAudio()->PlayOnce(0, 0, internal_ ? 0 : 1);
}

bool RingTones::handleKey(KeyEvent* key)
{
    if (key->key() == kEsc)
        accepted_ = false;
    if (customActive_ && key->key() != kOk) {
        restorePreviousTone();
        customActive_ = false;
        accepted_ = false;
    }
    return false;
}

void RingTones::onCommand(const char* key) { ToneMenu::onCommand(key); }

void RingTones::onNotify(KXEvent* event)
{
    ToneMenu::onNotify(event);
    auto* dialog = dynamic_cast<DialogEvent*>(event);
    if (dialog == nullptr || dialog->answer != 1)
        return;
    writeTone(tone_);
    GetSettingsAudio()->DiscDst(0, 0);
}

void RingTones::saveCurrentTone()
{
    ToneMenu::saveCurrentTone();
    Debg("handleEvent: save current tone: %s", savedFile_.c_str());
}

void RingTones::restorePreviousTone()
{
    ToneMenu::restorePreviousTone();
    Debg("handleEvent: TKEY_ESC restore previouse tone: %s", savedFile_.c_str());
}

void RingTones::onDestroy()
{
    customTimer_.stop();
    writeTone(tone_);
    GetSettingsAudio()->DiscDst(0, 0);
    ChildMenu::onDestroy();
}

// Second-call tone.

SecondCallTone::SecondCallTone(Window* owner)
    : ToneMenu(owner, 7, 2)
{
    MenuItems items;
    addMenuItem(items, "Menu", i18n("short high beep").c_str(), "0", i18n("Second call tone").c_str());
    addMenuItem(items, "Menu", i18n("long high beep").c_str(), "1", "");
    addMenuItem(items, "Menu", i18n("short low beep").c_str(), "2", "");
    addMenuItem(items, "Menu", i18n("long low beep").c_str(), "3", "");
    if (!baseUrl_.empty())
        addMenuItem(items, "Menu", i18n("custom").c_str(), "4", "");
    addMenuItem(items, "Menu", i18n("silent").c_str(), "5", "");
    addItems(items, "$_");
}

void SecondCallTone::paint()
{
    ChildMenu::paint();
    tone_ = readTone();
    if (SubMenu* list = currentSubMenu())
        for (int i = 0; i < list->itemCount(); ++i)
            if (list->key(i) != nullptr && std::atoi(list->key(i)) == tone_) {
                list->selectItem(i);
                break;
            }
    subscribe(typeid(DialogEvent));
}

int SecondCallTone::readTone()
{
    audio_info_RA guard;
    return audio().ring_tone2();
}

void SecondCallTone::writeTone(int tone)
{
    audio_info_WA guard;
    audio().set_ring_tone2(tone);
}

void SecondCallTone::previewTone(int tone)
{
    GetSettingsAudio()->SetSecondCallTone(tone, nullptr, 0);
    GetSettingsAudio()->PlayOnce(0, 0, 7);
}

bool SecondCallTone::handleKey(KeyEvent* key)
{
    if (key->key() != kEsc)
        return false;
    if (accepted_) {
        key->setButton(BN_ENTER);
        accepted_ = false;
    }
    if (customActive_) {
        restorePreviousTone();
        customActive_ = false;
    }
    return false;
}

void SecondCallTone::onCommand(const char* key)
{
    const int tone = std::atoi(key);
    if (tone < 0 || tone > 5) {
        Err("Unknown ring tone: %d", tone);
        closeSubMenu();
        return;
    }
    ToneMenu::onCommand(key);
}

void SecondCallTone::onNotify(KXEvent* event)
{
    ToneMenu::onNotify(event);
    if (dynamic_cast<DialogEvent*>(event) != nullptr)
        writeTone(tone_);
}

// The audio settings menu.

SettingsAudioMenu::SettingsAudioMenu(Window* owner)
    : ChildMenu(owner, "Menu")
{
    bool separate = true;
    {
        audio_info_RA guard;
        separate = audio().distinctive_ring;
    }
    MenuItems items;
    addMenuItem(items, "Menu", "", "", i18n("Settings | Audio").c_str());
    auto add = [&](const char* label, const char* key) { addMenuItem(items, "Menu", i18n(label).c_str(), key, ""); };
    if (!separate)
        add("ring tone", "ring");
    if (separate) {
        add("external ring", "ext_ring");
        add("internal ring", "int_ring");
    }
    add("extl call answ", "ecansw");
    add("intl call answ", "icansw");
    add("VIREO call answ", "vireocansw");
    add("call disconnect", "icd_disc");
    add("second call", "sct");
    add("hold reminder", "hldt");
    add("Stutter tone", "stut");
    add("key click", "kclk");
    add("startup tone", "strt");
    add("Paging volume", "pgvol");
    addItems(items, "$_");
}

void SettingsAudioMenu::onCommand(const char* key)
{
    const std::string k(key);
    Window* editor = nullptr;
    if (k == "ring")
        editor = new RingTones(this, true, true);
    else if (k == "int_ring")
        editor = new RingTones(this, true, false);
    else if (k == "ext_ring")
        editor = new RingTones(this, false, false);
    else if (k == "sct")
        editor = new SecondCallTone(this);
    else if (k == "ecansw")
        editor = new CallAnswer(this, 0);
    else if (k == "icansw")
        editor = new CallAnswer(this, 1);
    else if (k == "vireocansw")
        editor = new CallAnswer(this, 2);
    else if (k == "icd_disc")
        editor = new CallDisconnect(this);
    else if (k == "hldt")
        editor = new HoldTone(this);
    else if (k == "stut")
        editor = new StutterTone(this);
    else if (k == "kclk")
        editor = new KeyClicks(this);
    else if (k == "strt")
        editor = new StartupTone(this);
    else if (k == "pgvol")
        editor = new PagingVolume(this);
    if (editor != nullptr)
        editor->push();
}

}  // namespace KX
