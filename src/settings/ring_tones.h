// The ring tone and second-call tone menus with their previews and the custom tone selection, the
// sound server's listing client they share with the list window, and the audio settings menu.
#pragma once

#include <memory>

#include "settings/custom_ring_tones.h"
#include "ui/child_menu.h"
#include "ui/window_timer.h"

namespace KX {

// Holds the listing client of a tone menu on the sound server's address (SOUND_URL with a "/").
class HttpClientHelper {
public:
    HttpClientHelper();
    virtual ~HttpClientHelper();
    // The listing: a finished, successful one again; otherwise (running or failed) a new one.
    std::shared_ptr<SoundListing> getClient();
    // Lets the listing go: its job is cancelled and a window still holding it stops polling.
    void releaseClient();
    const String& baseUrl() const { return baseUrl_; }

protected:
    String baseUrl_;
    std::shared_ptr<SoundListing> client_;
};

// The common part of the two tone menus: a ring's tone number, its preview, and the custom tone
// selection through the custom ring tone windows.
class ToneMenu : public ChildMenu, public HttpClientHelper {
public:
    // ring: the audio manager's ring index (0 internal, 1 external, 7 second call); type: the custom
    // ring type (0 internal, 1 external, 2 second call).
    ToneMenu(Window* owner, int ring, int type);
    ~ToneMenu() override = default;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
    void onNotify(KXEvent* event) override;
    void onCommand(const char* key) override;

    virtual void saveCurrentTone();
    virtual void restorePreviousTone();

    int tone() const { return tone_; }
    bool accepted() const { return accepted_; }
    bool customActive() const { return customActive_; }

protected:
    virtual int readTone() = 0;
    virtual void writeTone(int tone) = 0;
    virtual void previewTone(int tone) = 0;
    // The menu's own key handling before the child menu's; true when it consumed the key.
    virtual bool handleKey(KeyEvent* key) = 0;
    void startCustom();

    int ring_;
    int type_;
    int tone_ = 0;
    bool accepted_ = false;
    WindowTimer customTimer_;
    bool customActive_ = false;
    String savedFile_;
};

// The external or internal ring.
class RingTones : public ToneMenu {
public:
    RingTones(Window* owner, bool internal, bool common);
    void onDestroy() override;
    void onNotify(KXEvent* event) override;
    void onCommand(const char* key) override;
    void saveCurrentTone() override;
    void restorePreviousTone() override;

protected:
    int readTone() override;
    void writeTone(int tone) override;
    void previewTone(int tone) override;
    bool handleKey(KeyEvent* key) override;

private:
    bool internal_;
    [[maybe_unused]] bool common_;
};

// The second-call tone (with "silent").
class SecondCallTone : public ToneMenu {
public:
    explicit SecondCallTone(Window* owner);
    void paint() override;
    void onNotify(KXEvent* event) override;
    void onCommand(const char* key) override;

protected:
    int readTone() override;
    void writeTone(int tone) override;
    void previewTone(int tone) override;
    bool handleKey(KeyEvent* key) override;
};

// "Settings | Audio": the ring, answering and sound options and the paging volume.
class SettingsAudioMenu : public ChildMenu {
public:
    explicit SettingsAudioMenu(Window* owner);
    void onCommand(const char* key) override;
};

}  // namespace KX
