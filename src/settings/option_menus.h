// The sound and answering option menus: one numbered option of the audio settings each, opened on
// the value in use and written when the menu closes (the chosen value after OK, else the one read).
#pragma once

#include <vector>

#include "ui/child_menu.h"

namespace KX {

// One entry of an option menu: its label and its value (the entry's key, in decimal).
struct OptionEntry {
    const char* label;
    const char* key;
};

// The family's frame: builds the list, places the cursor, previews, and writes on destruction.
class OptionMenu : public ChildMenu {
public:
    OptionMenu(Window* owner, const char* title, const std::vector<OptionEntry>& entries, bool cursorByKey);
    ~OptionMenu() override = default;

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
    void onCommand(const char* key) override;

    int value() const { return value_; }

protected:
    virtual int read() = 0;
    virtual void write(int value) = 0;
    // Plays the value under the cursor; false for the menus without a preview.
    virtual bool preview(int /*value*/) { return false; }

    int value_ = 0;

private:
    bool cursorByKey_;
};

// "Hold reminder": off, beep, bleep (sounds 0, 2, 3), previewed as the hold tone.
class HoldTone : public OptionMenu {
public:
    explicit HoldTone(Window* owner);

protected:
    int read() override;
    void write(int value) override;
    bool preview(int value) override;
};

// "Key click": off, click, beep, bleep, previewed as the click.
class KeyClicks : public OptionMenu {
public:
    explicit KeyClicks(Window* owner);

protected:
    int read() override;
    void write(int value) override;
    bool preview(int value) override;
};

// How calls of a kind (0 external, 1 internal, 2 from the desktop client) are answered.
class CallAnswer : public OptionMenu {
public:
    CallAnswer(Window* owner, int kind);

protected:
    int read() override;
    void write(int value) override;

private:
    int& field();
    int kind_;
};

// What the end of an internal call by the far end plays.
class CallDisconnect : public OptionMenu {
public:
    explicit CallDisconnect(Window* owner);

protected:
    int read() override;
    void write(int value) override;
};

// The tone played once at start-up.
class StartupTone : public OptionMenu {
public:
    explicit StartupTone(Window* owner);

protected:
    int read() override;
    void write(int value) override;
};

// The stutter dial tone while a voice message waits.
class StutterTone : public OptionMenu {
public:
    explicit StutterTone(Window* owner);

protected:
    int read() override;
    void write(int value) override;
};

}  // namespace KX
