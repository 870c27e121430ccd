// Configuration manager: construction, storage choice, save holds, restart decision, start, stop
// and the menu protocol.
#include "config/kx_config_manager.h"

#include <cstring>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_ports.h"
#include "config/config_secrets.h"
#include "config/config_text.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"

namespace {

// The application's start-up state before SIP registration begins (KX7_CUST_TONES_DOWNLOAD).
constexpr int last_state_before_sip_registration = 7;

// Clears a section's reboot-pending flag under its write guard; true when it was set.
template <class Guard, class Section> bool take_reboot_flag(Section& section)
{
    Guard guard;
    const bool set = section.need_reboot();
    section.clear_reboot();
    return set;
}

}  // namespace

KXConfigManager::KXConfigManager()
    : KX::KLog(HXL_Singleton<CfgMgrDebugGroup>::instance())
    , power_reset_(false)
    , mac_known_(true)
    , interface_name_("eth0")
    , cpuinfo_path_("/proc/cpuinfo")
    , savers_ {nullptr, nullptr}
    , use_flash_(false)
    , started_(false)
    , storage_(nullptr)
{
    savers_[0] = new SaveCfgThread(0);
    try {
        savers_[1] = new SaveCfgThread(1);
    } catch (...) {
        delete savers_[0];
        throw;
    }
}

KXConfigManager::~KXConfigManager()
{
    for (SaveCfgThread* saver : savers_)
        delete saver;
}

KXConfigManager* KXConfigManager::instance() { return HXL_Singleton<KXConfigManager>::instance(); }

void KXConfigManager::LockSave(int store)
{
    if (SaveCfgThread* s = saver(store))
        s->lock();
}

void KXConfigManager::UnlockSave(int store)
{
    if (SaveCfgThread* s = saver(store))
        s->unlock();
}

SaveCfgThread::Outcome KXConfigManager::UnlockSaveAndWait(int store)
{
    SaveCfgThread* s = saver(store);
    if (!s)
        return SaveCfgThread::Outcome::saved;
    // Without a running saver nobody would end the wait; with the store unchanged the pass has
    // nothing to write.
    if (!started_ || !IsChanged(store)) {
        s->unlock();
        return SaveCfgThread::Outcome::saved;
    }
    return s->unlock_and_wait(SAVE_WAIT_LIMIT_MS);
}

SaveCfgThread::Outcome KXConfigManager::WaitForSave(int store)
{
    SaveCfgThread* s = saver(store);
    return !s || !started_ ? SaveCfgThread::Outcome::saved : s->flush();
}

void KXConfigManager::WriteAllStores()
{
    write_config_text(0);
    write_config_text(1);
}

ConfigStorage& KXConfigManager::storage()
{
    if (storage_)
        return *storage_;
    if (use_flash_)
        return flash_storage_;
    return file_storage_;
}

int KXConfigManager::LoadConfig(char* buffer, uint32_t capacity, int store)
{
    if (capacity == 0 || (store != 0 && store != 1))
        return 0;
    const uint32_t n = storage().Load(store, buffer, capacity);
    // The text ends at its first NUL; a file keeps the NUL that ends it.
    const uint32_t length = static_cast<uint32_t>(strnlen(buffer, n < capacity ? n : capacity));
    if (length < capacity)
        buffer[length] = '\0';
    return static_cast<int>(length);
}

KX::String KXConfigManager::ReadStoredConfig()
{
    HXL_Guard<HXL_Mutex> lock(text_mutex_);
    const int length = LoadConfig(text_, TEXT_BUFFER_SIZE, 0);
    return config_text_masked(text_, static_cast<size_t>(length));
}

void KXConfigManager::LoadSection(cfg_reader& reader, config_section& section) { reader.load_section(section); }

int KXConfigManager::SaveConfig(const char* buffer, uint32_t length, int store)
{
    if (store != 0 && store != 1)
        return 0;
    return storage().Save(store, buffer, length) ? static_cast<int>(length) : 0;
}

void KXConfigManager::CleanFlashCfg()
{
    HXL_Guard<HXL_Mutex> lock(text_mutex_);
    flash_storage_.Clean();
}

bool KXConfigManager::CheckReboot()
{
    int count = 0;
    if (take_reboot_flag<hw_config_WA>(hw_config_)) {
        Info("CheckReboot: hw_config ***");
        ++count;
    }
    if (take_reboot_flag<net_config_WA>(net_config_)) {
        Info("CheckReboot: net_config ***");
        ++count;
    }
    // A SIP change counts only once SIP registration has begun; before, SIP starts with it anyway.
    if (take_reboot_flag<sip_config_WA>(sip_config_) &&
        config_ports::app_state() > last_state_before_sip_registration) {
        Info("CheckReboot: sip_config ***");
        ++count;
    }
    if (take_reboot_flag<general_info_WA>(general_info_)) {
        Info("CheckReboot: general_info ***");
        ++count;
    }
    if (take_reboot_flag<audio_info_WA>(audio_info_)) {
        Info("CheckReboot: audio_info ***");
        ++count;
    }
    return count > 0;
}

void KXConfigManager::Start()
{
    read_hw_identity();
    adopt_folder_identity();
    read_config_text();
    savers_[0]->start();
    savers_[1]->start();
    started_ = true;
}

void KXConfigManager::Stop()
{
    if (!started_)
        return;
    started_ = false;
    unsaved_at_stop_ = 0;
    for (SaveCfgThread* s : savers_) {
        s->stop_and_join();
        // The last pass has tried what was left: a change still marked is lost with the program. A factory
        // reset pending keeps nothing on purpose.
        const int store = s->store();
        if (IsChanged(store) && !IsResetPending()) {
            unsaved_at_stop_ |= 1u << store;
            Err("Stop: store %d (%s) could not be saved: its changes since the last save are lost", store,
                store == 0 ? "the settings" : "the call lists");
        }
    }
}

void KXConfigManager::MenuEnter()
{
    Diag("MenuEnter() called");
    {
        net_config_RA guard;
        last_tftp_server_ = net_config_.tftp_server_addr;
    }
    savers_[0]->lock_session();
    savers_[1]->lock_session();
}

bool KXConfigManager::MenuExit()
{
    if (IsResetPending()) {
        Info("MenuExit() ignored: reset to factory defaults is required.");
        return true;
    }
    Diag("MenuExit(): started");
    const bool restart = CheckReboot() && !config_ports::app_stopping();
    KX::String tftp_server;
    {
        net_config_RA guard;
        tftp_server = net_config_.tftp_server_addr;
    }
    if (tftp_server != last_tftp_server_) {
        last_tftp_server_ = tftp_server;
        config_ports::set_tftp_server_changed(true);
    }
    Diag("MenuExit(): waiting for save complete");
    bool saved = true;
    for (SaveCfgThread* s : savers_) {
        // Without a running saver nobody would end the wait: the hold is only released.
        if (started_)
            saved = s->unlock_session_and_wait() == SaveCfgThread::Outcome::saved && saved;
        else
            s->unlock_session();
    }
    if (!saved)
        Err("MenuExit(): the configuration could not be saved");
    if (restart) {
        Info("Rebooting phone");
        config_ports::reboot(false);
    }
    Diag("MenuExit(): returned");
    return saved;
}
