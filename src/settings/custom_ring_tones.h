// Custom ring tones from the sound server: the shared listing, the list, file, download and
// confirmation windows, and the dialog answer the tone menus receive.
#pragma once

#include <memory>
#include <vector>

#include "net/http_client.h"
#include "screens/progress_window.h"
#include "ui/child_menu.h"
#include "ui/ui_event.h"
#include "ui/window_timer.h"

namespace KX {

// Ring types of the custom tone windows: 0 internal ring, 1 external ring, 2 second-call tone.
String ringTypeName(int type);
// The ring type's custom file name setting in audio_info (the caller holds the section's guard).
String& customRingFile(int type);
// The text shown for a failed listing (list) or download job's result code.
String httpResultText(int result, int type, bool list);
// A file name from the server that may be stored and appended to the server's address: not empty,
// no "/", "\", "..", nor control characters.
bool isPlainFileName(const char* name);
// The name with every byte but letters, digits and "-._~" written as %XX.
String percentEncode(const char* name);
// The listing's file names with extension WAV that are plain names, in page order.
std::vector<String> listedFiles(char* page);

// The sound server's listing job, shared by the tone menu that owns it and the list window that
// polls it. Once the owner releases it the job is cancelled and polling answers "failed".
class SoundListing {
public:
    SoundListing(const char* url, int limit);
    ~SoundListing();
    // 1 while the job runs, 0 when it finished (page filled; it stays available), 2 when it failed.
    int poll(String* page = nullptr);
    int result();
    void release();
    bool released() const { return client_ == nullptr; }

private:
    std::unique_ptr<HTTP_client> client_;
    int state_ = 1;
    std::string page_;
};

// The tone menus' answer of the confirmation: 0 the tone was accepted, 1 refused.
class DialogEvent : public UIEvent {
public:
    explicit DialogEvent(int value)
        : answer(value)
    {
    }
    int answer;
};

// Waits for the server's listing (at most 40 s) and then shows the files.
class CustomRingTones : public MenuTag, public ProgressWindow {
public:
    CustomRingTones(Window* parent, int type, std::shared_ptr<SoundListing> client);
    bool handleEvent(KXEvent* event) override;
    void onTick() override;
    void paint() override;
    void activate(Window* previous) override;
    void onDestroy() override;

private:
    Window* parent_;
    std::shared_ptr<SoundListing> client_;
    int type_;
    WindowTimer timeout_;
};

// The listed files; choosing one downloads it.
class SelectFile : public ChildMenu {
public:
    SelectFile(Window* parent, const std::vector<String>& names, int type);
    void paint() override;
    bool handleEvent(KXEvent* event) override;
    void onCommand(const char* key) override;

private:
    int type_;
    std::vector<String> labels_;
    std::vector<String> names_;
};

// Downloads one file (at most 40 s) and checks that the audio manager can play it.
class DownloadWindow : public MenuTag, public ProgressWindow {
public:
    DownloadWindow(Window* parent, const String& fileName, int type);
    ~DownloadWindow() override;
    void activate(Window* previous) override;
    void onDestroy() override;
    void paint() override;
    void onTick() override;
    bool handleEvent(KXEvent* event) override;

private:
    Window* parent_;
    std::unique_ptr<HTTP_client> client_;
    int type_;
    String fileName_;
    WindowTimer timeout_;
};

// "Accept tone?": plays the tone once; Yes stores the file name and answers 0, No answers 1.
class ToneConfirmWindow : public MenuTag, public UIWindow {
public:
    ToneConfirmWindow(Window* parent, const String& fileName, int type, unsigned char* data, int size);
    ~ToneConfirmWindow() override;
    void paint() override;
    void onDestroy() override;
    bool handleEvent(KXEvent* event) override;
    int choice() const { return choice_; }

private:
    void draw();

    Window* parent_;
    String fileName_;
    int type_;
    unsigned char* data_;
    int size_;
    int choice_ = 1;
};

}  // namespace KX
