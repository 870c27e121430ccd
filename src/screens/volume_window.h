// The volume screen (handset, speaker, ringer or paging level), its paging-level setting and the
// port to the hook controller, audio manager and hardware that it steps.
#pragma once

#include "screens/window_tags.h"
#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace KX {

// What the volume screen needs of call control, audio and the hardware; start-up installs the
// phone's own. The defaults do nothing (no set, level -1, no paging, analog port free).
class VolumePort {
public:
    virtual ~VolumePort() = default;
    // The hook controller's volume set: 0 handset, 2 speaker, 3 ringer.
    virtual int volumeMode() { return -1; }
    // The configured level of the current set (-1 for any other set).
    virtual int volume() { return -1; }
    // Sets the codec of the current set and stores the level in its setting.
    virtual void setVolume(int /*level*/) { }
    // Releases the ANALOG port 0 from its source.
    virtual void releaseAnalogPort() { }
    virtual bool isPagingActive() { return false; }
    // Whether the ANALOG port 0 has a source.
    virtual bool isAnalogConnected() { return false; }
    // Plays tone 0 (RingInt) once on the ANALOG port 0.
    virtual void playRingInt() { }
    // Sets one hardware codec (0 to 3) to a volume (0 to 20).
    virtual void setCodecVolume(int /*codec*/, int /*volume*/) { }
};

void SetVolumePort(VolumePort* port);
VolumePort* GetVolumePort();

// The volume screen: each Up/Down step is applied at once; any other key closes it and goes to the
// screen below; its time-out ends it as finished. It silences the key click and holds off saving
// the main configuration store while it lives.
class VolumeWindow : public UIWindow {
public:
    static constexpr int kMaxLevel = 20;
    static constexpr int kPagingCodec = 3;

    VolumeWindow(Window* parent, bool paging, int timeoutMs);
    ~VolumeWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;

    int level() const { return level_; }
    bool isPaging();
    // Cells of 0x8B in the bar for a level.
    static int barCells(int level);

protected:
    void draw();
    void apply();
    void restorePagingVolume();
    void restartTimer();

private:
    int level_ = 0;
    WindowTimer timer_;
    int saved_key_click_ = 0;
    bool paging_;
    int32_t timeout_;
    // paint took the key click and the save hold; onDestroy gives back only what was taken.
    bool taken_ = false;
};

// The paging-level setting of the settings menu: Up and Down step the level, OK stores it, Esc only
// closes, Menu closes and goes on to the opener; other keys are not its own.
class PagingVolume : public VolumeWindow, public MenuTag {
public:
    explicit PagingVolume(Window* parent);
    ~PagingVolume() override = default;
    bool handleEvent(KXEvent* event) override;

private:
    Window* owner_;
};

}  // namespace KX
