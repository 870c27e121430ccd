// The audio settings menu: codec, local codec preference, media encryption, separate rings, sound URL.
#pragma once

#include "admin/login.h"
#include "ui/double_line_edit_form.h"

namespace KX {

// "PSettings |Audio" with the nested list "codec" ("Audio | Codec"). List names are built from the
// untranslated words, so the lists are found in every language; only labels and titles are translated.
class PSettingsAudioMenu : public ChildMenu {
public:
    explicit PSettingsAudioMenu(Window* opener);
    ~PSettingsAudioMenu() override;
    void onCommand(const char* key) override;
};

}  // namespace KX

// A protected choice of one number: the stored value's item is marked at paint, the chosen key stored.
class AudioChoiceMenu : public KX::PChildMenu {
public:
    struct Entry {
        const char* label;
        const char* key;
    };
    AudioChoiceMenu(KX::Window* opener, const char* title, const std::vector<Entry>& entries,
        std::function<int()> marked, std::function<void(const char* key)> store);
    void paint() override;
    void onCommand(const char* key) override;

private:
    std::function<int()> marked_;
    std::function<void(const char*)> store_;
};

class CodecsMenu : public AudioChoiceMenu {
public:
    explicit CodecsMenu(KX::Window* opener);
};
class LocalPrefCodecMenu : public AudioChoiceMenu {
public:
    explicit LocalPrefCodecMenu(KX::Window* opener);
};
class EncryptionMenu : public AudioChoiceMenu {
public:
    explicit EncryptionMenu(KX::Window* opener);
};
class RingsMenu : public AudioChoiceMenu {
public:
    explicit RingsMenu(KX::Window* opener);
};

// The sound server's address on two rows; editable only while the administrator is logged in.
class SoundURL : public KX::DoubleLineEditForm, public KX::MenuTag {
public:
    explicit SoundURL(KX::Window* opener);
    ~SoundURL() override;
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
    bool isReadOnly() override;

private:
    KX::Window* opener_;
};
