// The audio settings menu, its four protected choices and the sound URL editor.
#include "admin/audio_menu.h"

#include <cstdlib>
#include <cstring>

#include "admin/parameter.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "ui/psetting_user_mode.h"

namespace {

// Shows the audio settings as a menu and lets each be changed in a window of its own. The menu
// turns the chosen item's key into a new window and pushes it. The four choice lists share a base
// class: each hands it one function that reports the item to mark and one that stores the chosen
// key. The sound URL is a text form that stores only as it is destroyed, and only after Enter.
// Configuration is read and written under its section's guard.
audio_info& audio() { return KXConfigManager::instance()->audio_info(); }
sip_config& sip() { return KXConfigManager::instance()->sip_config(); }

// The display's micro sign.
const char kMicro[] = "\x83";

}  // namespace

namespace KX {

PSettingsAudioMenu::PSettingsAudioMenu(Window* opener)
    : ChildMenu(opener, "Menu")
{
    MenuItems items;
    // The nested codec list hangs under the plain start list, so that it is found in every language; the
    // entry that opens it shows its name in the shown language.
    const String codecs = String::format("Menu|%s", i18n("codec").c_str());
    // Both entries of the nested list need this same path, or they would land in different lists.
    // Only the first entry of a list carries its title.
    addMenuItem(items, codecs.c_str(), i18n("Preferred").c_str(), "codec", i18n("Audio | Codec").c_str());
    addMenuItem(items, codecs.c_str(), i18n("Local Preferred").c_str(), "loc_pref", "");
    addMenuItem(items, "Menu", i18n("encryption").c_str(), "encrypt", i18n("PSettings |Audio").c_str());
    addMenuItem(items, "Menu", i18n("separate rings").c_str(), "ring", "");
    addMenuItem(items, "Menu", i18n("sound URL").c_str(), "url", "");
    addItems(items, "$_");
}

PSettingsAudioMenu::~PSettingsAudioMenu() = default;

void PSettingsAudioMenu::onCommand(const char* key)
{
    Window* next = nullptr;
    if (std::strcmp(key, "codec") == 0) {
        next = new CodecsMenu(this);
    } else if (std::strcmp(key, "encrypt") == 0) {
        next = new EncryptionMenu(this);
    } else if (std::strcmp(key, "ring") == 0) {
        next = new RingsMenu(this);
    } else if (std::strcmp(key, "url") == 0) {
        next = new SoundURL(this);
    } else if (std::strcmp(key, "loc_pref") == 0) {
        next = new LocalPrefCodecMenu(this);
    }
    if (next != nullptr)
        next->push();
}

}  // namespace KX

// The label pointers can come from temporary strings in a derived class's initializer, which die
// once this constructor has returned, so entries must not be kept in a member.
AudioChoiceMenu::AudioChoiceMenu(KX::Window* opener, const char* title, const std::vector<Entry>& entries,
    std::function<int()> marked, std::function<void(const char* key)> store)
    : PChildMenu(opener, "Menu")
    , marked_(std::move(marked))
    , store_(std::move(store))
{
    KX::MenuItems items;
    bool first = true;
    for (const Entry& e : entries) {
        KX::addMenuItem(items, "Menu", e.label, e.key, first ? KX::i18n(title).c_str() : "");
        first = false;
    }
    addItems(items, "$_");
}

void AudioChoiceMenu::paint()
{
    MenuWindow::paint();
    // marked_ returns a position in the list, counted from 0, not a key. Asking at each paint
    // keeps the mark on the stored value.
    currentSubMenu()->selectItem(marked_());
}

void AudioChoiceMenu::onCommand(const char* key)
{
    store_(key);
    closeSubMenu();
}

// Keys equal positions here, so the stored number is also the position to mark: G.729A has key 2
// and is item 2. Reordering the items would break this.
CodecsMenu::CodecsMenu(KX::Window* opener)
    : AudioChoiceMenu(
          opener, "Codec|Preferred",
          {{KX::String::format(KX::i18n("G.711 %s law").c_str(), kMicro).c_str(), "0"},
              {KX::i18n("G.711 A law").c_str(), "1"}, {KX::i18n("G.729A").c_str(), "2"},
              {KX::i18n("G.729AB").c_str(), "3"}},
          [] {
              audio_info_RA guard;
              return audio().codec;
          },
          [](const char* key) {
              audio_info_WA guard;
              audio().codec = std::atoi(key);
          })
{
}

// Positions and keys run opposite ways: Yes is at position 1 but has key 0. Choosing it stores
// true, since "0" differs from "1", and the next paint turns true into position 1.
LocalPrefCodecMenu::LocalPrefCodecMenu(KX::Window* opener)
    : AudioChoiceMenu(
          opener, "Prefer local", {{KX::i18n("No").c_str(), "1"}, {KX::i18n("Yes").c_str(), "0"}},
          [] {
              audio_info_RA guard;
              return audio().local_preferred ? 1 : 0;
          },
          [](const char* key) {
              audio_info_WA guard;
              audio().local_preferred = std::strcmp(key, "1") != 0;
          })
{
}

EncryptionMenu::EncryptionMenu(KX::Window* opener)
    : AudioChoiceMenu(
          opener, "Audio | Encrypt",
          {{KX::i18n("normally on").c_str(), "0"}, {KX::i18n("normally off").c_str(), "1"},
              {KX::i18n("always on").c_str(), "2"}, {KX::i18n("never on").c_str(), "3"}},
          [] {
              sip_config_RA guard;
              return sip().encryption;
          },
          [](const char* key) {
              sip_config_WA guard;
              sip().encryption = std::atoi(key);
          })
{
}

// The first item has key 1, so a stored true marks position 0 and false marks position 1.
RingsMenu::RingsMenu(KX::Window* opener)
    : AudioChoiceMenu(
          opener, "Separate rings", {{KX::i18n("allow").c_str(), "1"}, {KX::i18n("do not allow").c_str(), "0"}},
          [] {
              audio_info_RA guard;
              return audio().distinctive_ring ? 0 : 1;
          },
          [](const char* key) {
              audio_info_WA guard;
              audio().distinctive_ring = std::atoi(key) != 0;
          })
{
}

SoundURL::SoundURL(KX::Window* opener)
    : DoubleLineEditForm(opener->getScreen(), 0, 0, 0, 1, 16, 3, -1)
    , MenuTag(true)
    , opener_(opener)
{
    setMaxLength(setting_max_length("AUDIO_INFO", "SOUND_URL"));
    Diag("SoundURL created");
}

SoundURL::~SoundURL() = default;

// The login state is asked on each call, so a logout while the form is open counts from the next
// call.
bool SoundURL::isReadOnly() { return !KX::PSettingUserMode::instance()->IsLoggedIn(); }

void SoundURL::paint()
{
    FormWindow::paint();
    {
        // The inner block releases the read guard before the title is translated and drawn.
        audio_info_RA guard;
        presetFieldText(audio().sound_url, -1);
    }
    printf(0, 0, "%s", KX::i18n("Sound URL").c_str());
    setFuncState(true);
}

bool SoundURL::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KX::KeyEvent*>(event)) {
        switch (key->key()) {
        case 27:
            close();
            return true;
        case 13:
            // The mark must be set before closing, because onDestroy stores only when it is set.
            // Keys 27 and 274 leave without it, which discards the edit.
            markHandled(true);
            close();
            return true;
        case 274:
            KX::leaveToOpener(this, opener_);
            return true;
        default:
            break;
        }
    }
    return FormWindow::handleEvent(event);
}

void SoundURL::onDestroy()
{
    // The field is read before the base class's onDestroy runs, and the write guard is released by
    // then too.
    if (isHandled()) {
        audio_info_WA guard;
        audio().sound_url = KX::String::trim(enteredText(-1).c_str());
    }
    FormWindow::onDestroy();
}
