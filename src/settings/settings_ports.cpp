// The settings screens' port to the layers above them, and its stand-ins.
#include "settings/settings_ports.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "audio/audio_manager.h"
#include "audio/tone_generator.h"
#include "board/board_ports.h"
#include "board/display_test.h"
#include "board/hardware_info.h"
#include "board/lcd_driver.h"
#include "board/led.h"
#include "config/section_guards.h"
#include "config/config_ports.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "ui/ui_manager_impl.h"

namespace KX {
namespace {

// LED patterns kept here, for a phone without an LED manager.
class OwnLeds : public InfoLedPort {
public:
    String getLed(int led) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return led >= 0 && led < kLeds ? String(patterns_[led]) : String();
    }
    void setLed(int led, const char* pattern, bool notify) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (led < 0 || led >= kLeds || !pattern)
            return;
        patterns_[led] = pattern;
        if (notify)
            for (Listener* listener : listeners_)
                listener->notify_led_color(led, pattern);
    }
    void addListener(Listener* listener) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.push_back(listener);
    }
    void removeListener(Listener* listener) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    }

private:
    static constexpr int kLeds = 6;
    std::mutex mutex_;
    String patterns_[kLeds] = {"OOOO", "OOOO", "OOOO", "OOOO", "OOOO", "OOOO"};
    std::vector<Listener*> listeners_;
};

// A test whose routine this phone lacks: says so and waits for a stop key.
void unavailable(SelfTestUI* ui, const char* title)
{
    ui->clearLine(-1);
    ui->printAt(0, 0, "%s", i18n(title).c_str());
    ui->printAt(0, 1, "%s", i18n("not available").c_str());
    for (;;) {
        const int key = ui->getKey(500);
        if (key == 27 || key == 13 || key == 274 || ui->isStopRequested())
            return;
    }
}

SettingsPort default_port;
std::atomic<SettingsPort*> installed {nullptr};
SettingsBoard default_board;
std::atomic<SettingsBoard*> installed_board {nullptr};

// Kept for the life of the process, like the LEDs above (a saved tone record holds strings).
SettingsAudio* default_audio = new SettingsAudio;
std::atomic<SettingsAudio*> installed_audio {nullptr};

TIpSwitch* ip_switch() { return HXL_Singleton<TIpSwitch>::instance(); }

}  // namespace

void SettingsPort::postHookEvent(HookEvent* event)
{
    if (event)
        event->release();
}

void SettingsPort::reboot() { KLog(uiDebugGroup()).Warn("restart asked for, but no application restarts the phone"); }

void SettingsPort::resetToDefaults()
{
    KLog(uiDebugGroup()).Warn("factory defaults asked for, but no application erases the stores");
}

bool SettingsPort::setLocation(const char* name)
{
    KLog(uiDebugGroup()).Warn("location %s chosen, but no application sets it", log_escape(name ? name : "").c_str());
    return false;
}

InfoLedPort* SettingsPort::leds()
{
    // Kept for the life of the process: its texts must not outlive the string manager at exit.
    static OwnLeds* leds = new OwnLeds;
    return leds;
}

void SettingsPort::ping_run(SelfTestUI* ui, const char* /*host*/) { unavailable(ui, "Ping"); }
void SettingsPort::audio_test(SelfTestUI* ui) { unavailable(ui, "Test | Audio"); }
void SettingsPort::audio_return_test(SelfTestUI* ui) { unavailable(ui, "Audio return"); }

void SetSettingsPort(SettingsPort* port) { installed.store(port); }

SettingsPort* GetSettingsPort()
{
    SettingsPort* port = installed.load();
    return port ? port : &default_port;
}

int SettingsBoard::model() { return HXL_Singleton<HardwareInfo>::instance()->model(); }

PortStatus SettingsBoard::portStatus(int port)
{
    try {
        return ip_switch()->GetPortStatus(port);
    } catch (const HXL_Exception&) {
        return PortStatus {0, 0, 0};
    }
}

bool SettingsBoard::readCounter(int port, int counter, uint32_t& value)
{
    return ip_switch()->ReadCounters(port, counter, value);
}

bool SettingsBoard::macAddress(const char* interface_name, unsigned char mac[6])
{
    return config_ports::get_mac_address(interface_name, mac);
}

void SettingsBoard::saveSwitchConfig() { ip_switch()->SaveConfig(); }
int SettingsBoard::setupLoopback(int port) { return ip_switch()->setup_loopback_test(port); }
int SettingsBoard::loopbackTest() { return ip_switch()->LoopbackTest(); }
void SettingsBoard::restoreSwitchConfig() { ip_switch()->restore_config(); }

void SettingsBoard::displayTest(SelfTestUI* ui, bool plant)
{
    if (plant)
        DisplayTest::instance()->Blink(ui);
    else
        DisplayTest::instance()->Run(ui);
}

void SettingsBoard::ledTest(SelfTestUI* ui) { led_test(HXL_Singleton<TLed>::instance(), ui); }

void SettingsBoard::resetDisplay(bool restoreContrast, const std::function<void()>& whileLocked)
{
    DisplayDriver* driver = DisplayDriver::instance();
    MonitorLock lock(*driver);
    KLog log(uiDebugGroup());
    log.Warn("Resetting LCD controller...");
    if (auto* lcd = dynamic_cast<LCD_SSD*>(driver))
        lcd->init_sequence();
    log.Warn("done\n");
    if (restoreContrast) {
        hw_config_RA guard;
        driver->contrast_ = KXConfigManager::instance()->hw_config().lcd_contrast;
    }
    whileLocked();
}

void SettingsBoard::setContrast(int step) { DisplayDriver::instance()->contrast_ = step < 0 ? 0 : step; }

void SetSettingsBoard(SettingsBoard* board) { installed_board.store(board); }

SettingsBoard* GetSettingsBoard()
{
    SettingsBoard* board = installed_board.load();
    return board ? board : &default_board;
}

int SettingsAudio::SetHoldTone(int type) { return AudioManager::instance()->SetHoldTone(type); }
int SettingsAudio::SetClick(int type) { return AudioManager::instance()->SetClick(type); }
bool SettingsAudio::SetRingType(int ring, int type, const unsigned char* data, int size)
{
    return AudioManager::instance()->SetRingType(ring, type, data, size);
}
bool SettingsAudio::SetSecondCallTone(int type, const unsigned char* data, int size)
{
    return AudioManager::instance()->SetSecondCallTone(type, data, size);
}
void SettingsAudio::PlayOnce(int type, int index, int tone) { AudioManager::instance()->PlayOnce(type, index, tone); }
void SettingsAudio::DiscDst(int type, int index) { AudioManager::instance()->DiscDst(type, index); }
bool SettingsAudio::CheckFormat(const unsigned char* data, int size)
{
    return AudioManager::instance()->CheckFormat(data, size);
}
void SettingsAudio::SaveTone(int index)
{
    auto record = std::make_shared<ToneList>();
    AudioManager::instance()->GetTone(index, *record);
    saved_[index] = record;
}
void SettingsAudio::RestoreTone(int index)
{
    auto it = saved_.find(index);
    if (it != saved_.end())
        AudioManager::instance()->SetTone(index, *it->second);
}

void SetSettingsAudio(SettingsAudio* audio) { installed_audio.store(audio); }

SettingsAudio* GetSettingsAudio()
{
    SettingsAudio* audio = installed_audio.load();
    return audio ? audio : default_audio;
}

}  // namespace KX
