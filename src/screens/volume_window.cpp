// The volume screen and the paging-level setting.
#include "screens/volume_window.h"

#include <cmath>

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"

namespace KX {

namespace {
// Shows a level from 0 to 20 as a label and a bar, and sends each step to the installed port at
// once. The constructor takes the level from the paging setting or the port; a step key then
// changes it and runs draw(), apply() and restartTimer(). The first paint() silences the key click
// and holds off saving, and onDestroy() undoes both. Whether the window is marked handled by then
// decides if a paging level is stored.
VolumePort g_default_port;
VolumePort* g_port = &g_default_port;

constexpr int kBarCells = 16;
constexpr char kBarChar = static_cast<char>(0x8B);
constexpr int kUIStateVolume = 7;
constexpr int kMainStore = 0;
}  // namespace

// Null brings back the default port, so g_port can be used without a check. The port is not owned
// and must outlive its use here.
void SetVolumePort(VolumePort* port) { g_port = port != nullptr ? port : &g_default_port; }
VolumePort* GetVolumePort() { return g_port; }

int VolumeWindow::barCells(int level)
{
    // Rounds to the nearest cell: level 10 gives 8.5, cut to 8, and level 19 gives 15.7, cut to
    // 15. The clamp keeps the result within the bar's buffer.
    const int cells = static_cast<int>(std::trunc(kBarCells * level / 20.0 + 0.5));
    return cells < 0 ? 0 : cells > kBarCells ? kBarCells : cells;
}

VolumeWindow::VolumeWindow(Window* parent, bool paging, int timeoutMs)
    : UIWindow(parent->getScreen(), 0, 0, 16, 3)
    , timer_(this, false)
    , timeout_(timeoutMs)
{
    paging_ = paging ? true : g_port->isPagingActive();
    if (paging_) {
        hw_config_RA guard;
        level_ = KXConfigManager::instance()->hw_config().paging_volume;
    } else {
        level_ = g_port->volume();
    }
    draw();
    Diag("VolumeWindow created");
}

bool VolumeWindow::isPaging() { return paging_ || g_port->isPagingActive(); }

void VolumeWindow::draw()
{
    clear();
    print(0, 0, i18n("Volume:").c_str());
    if (isPaging()) {
        // The translated text serves as the print format, so a translation must keep exactly one
        // integer conversion.
        printf(0, 1, i18n("Paging %-2d").c_str(), level_);
    } else {
        // Stays null for any other set, such as -1 from the default port, and the row remains
        // blank.
        const char* format = nullptr;
        switch (g_port->volumeMode()) {
        case 0:
            format = "Handset %-2d";
            break;
        case 2:
            format = "Speaker %-2d";
            break;
        case 3:
            format = "Ringer %-2d";
            break;
        default:
            break;
        }
        if (format != nullptr)
            printf(0, 1, i18n(format).c_str(), level_);
    }
    char bar[kBarCells + 1];
    const int cells = barCells(level_);
    for (int i = 0; i < kBarCells; ++i)
        bar[i] = i < cells ? kBarChar : ' ';
    bar[kBarCells] = '\0';
    print(0, 2, bar);
    refresh(false);
}

void VolumeWindow::apply()
{
    // The tone is skipped while the analog port has a source, so it does not cut into a call.
    if (!g_port->isAnalogConnected())
        g_port->playRingInt();
    if (isPaging())
        g_port->setCodecVolume(kPagingCodec, level_);
    else
        g_port->setVolume(level_);
}

void VolumeWindow::restartTimer()
{
    // Zero means no time-out, as in the paging setting.
    if (timeout_ <= 0)
        return;
    timer_.stop();
    timer_.start(timeout_);
}

bool VolumeWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        switch (key->getButton()) {
        case BN_UP:
        case BN_UP2:
            // At a limit the level stays, but it is still drawn and applied and the time-out
            // restarts.
            if (level_ < kMaxLevel)
                ++level_;
            break;
        case BN_DOWN:
        case BN_DOWN2:
            if (level_ > 0)
                --level_;
            break;
        default: {
            // Closing comes first so that the active window is the one below. The check against
            // this keeps the key from coming back here endlessly.
            close();
            Window* below = getScreen()->getActiveWindow();
            return below != nullptr && below != this ? below->handleEvent(event) : false;
        }
        }
        draw();
        apply();
        restartTimer();
        return true;
    }
    if (timer_.is(event)) {
        // Marked before closing, because onDestroy() reads the mark. If covered, the window is
        // only marked and activate() closes it later.
        markHandled(true);
        Diag("VolumeWindow: input timeout");
        if (isActive())
            close();
        return true;
    }
    return false;
}

void VolumeWindow::paint()
{
    // Only the first paint takes these; a second would save the silenced 0 as the user's key
    // click.
    if (!taken_) {
        KXConfigManager::instance()->LockSave(kMainStore);
        {
            audio_info_WA guard;
            ::audio_info& audio = KXConfigManager::instance()->audio_info();
            saved_key_click_ = audio.key_click();
            audio.set_key_click(0);
        }
        taken_ = true;
    }
    UIWindow::paint();
}

void VolumeWindow::activate(Window* previous)
{
    Diag("VolumeWindow activated");
    if (isHandled()) {
        close();
        return;
    }
    UIManager::instance()->SetUIState(kUIStateVolume);
    hideCursor();
    if (timeout_ > 0)
        timer_.start(timeout_);
    (void)previous;
}

void VolumeWindow::deactivate()
{
    timer_.stop();
    UIWindow::deactivate();
    g_port->releaseAnalogPort();
    Diag("VolumeWindow deactivated");
}

void VolumeWindow::restorePagingVolume()
{
    int ring = 0;
    {
        hw_config_RA guard;
        ring = KXConfigManager::instance()->hw_config().ring_volume;
    }
    g_port->setCodecVolume(kPagingCodec, ring);
}

void VolumeWindow::onDestroy()
{
    if (taken_) {
        audio_info_WA guard;
        KXConfigManager::instance()->audio_info().set_key_click(saved_key_click_);
    }
    UIWindow::onDestroy();
    // While a page is still running, the codec keeps the paging level.
    if (paging_ && !g_port->isPagingActive())
        restorePagingVolume();
    if (paging_ && isHandled()) {
        hw_config_WA guard;
        KXConfigManager::instance()->hw_config().paging_volume = level_;
    }
    // The hold ends last, when the key click and the paging level are both in place to be saved.
    if (taken_) {
        taken_ = false;
        KXConfigManager::instance()->UnlockSave(kMainStore);
    }
}

PagingVolume::PagingVolume(Window* parent)
    : VolumeWindow(parent, true, 0)
    , MenuTag(true)
    , owner_(parent)
{
    Diag("PagingVolume created");
}

bool PagingVolume::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return VolumeWindow::handleEvent(event);
    switch (key->key()) {
    case 258:
    case 259:
        return VolumeWindow::handleEvent(event);
    case 13:
        // The mark makes onDestroy() store the level; Esc closes without it, so the old setting
        // stays.
        markHandled(true);
        close();
        return true;
    case 27:
        close();
        return true;
    case 274: {
        close();
        KeyEvent menu(274, BN_MENU);
        owner_->handleEvent(&menu);
        return true;
    }
    default:
        // Unlike in the base class, other keys leave the window open.
        return false;
    }
}

}  // namespace KX
