// The configuration manager: owner of the sections, the store text buffer and the two savers.
#pragma once

#include <cstdint>

#include "config/config_storage.h"
#include "config/kx_config_info.h"
#include "config/save_cfg_thread.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"
#include "runtime/log.h"

class cfg_reader;

// Every persistent setting of the phone, reached through a section accessor while the section's
// read guard (const accessor) or write guard (mutable accessor) is held.
class KXConfigManager : public KX::KLog, public KXConfigInfo {
public:
    enum { TEXT_BUFFER_SIZE = 0x10000 };
    // The longest a waited save waits while changes under way keep its write off (a web form's answer).
    enum { SAVE_WAIT_LIMIT_MS = 5000 };

    KXConfigManager();
    ~KXConfigManager() override;

    static KXConfigManager* instance();

    const ::hw_config& hw_config() const { return hw_config_; }
    ::hw_config& hw_config() { return hw_config_; }
    const ::vlan_config& vlan_config() const { return vlan_config_; }
    ::vlan_config& vlan_config() { return vlan_config_; }
    const ::dsp_cfg& dsp_config() const { return dsp_config_; }
    ::dsp_cfg& dsp_config() { return dsp_config_; }
    const ::net_config& net_config() const { return net_config_; }
    ::net_config& net_config() { return net_config_; }
    const ::sip_config& sip_config() const { return sip_config_; }
    ::sip_config& sip_config() { return sip_config_; }
    const ::audio_info& audio_info() const { return audio_info_; }
    ::audio_info& audio_info() { return audio_info_; }
    const ::general_info& general_info() const { return general_info_; }
    ::general_info& general_info() { return general_info_; }
    const ::country_info& country_info() const { return country_info_; }
    ::country_info& country_info() { return country_info_; }
    const ::language_info& language_info() const { return language_info_; }
    ::language_info& language_info() { return language_info_; }
    const ::locations& locations() const { return locations_; }
    ::locations& locations() { return locations_; }
    const ::number_list& dialed_numbers() const { return dialed_numbers_; }
    ::number_list& dialed_numbers() { return dialed_numbers_; }
    const ::number_list& recved_numbers() const { return recved_numbers_; }
    ::number_list& recved_numbers() { return recved_numbers_; }
    const ::address_book& address_book() const { return address_book_; }
    ::address_book& address_book() { return address_book_; }
    const ::misc_config& misc_config() const { return misc_config_; }
    ::misc_config& misc_config() { return misc_config_; }

    // Identity of the phone, read once by Start: the MAC address as 12 upper-case hexadecimal
    // digits, the board name, the versions and the manufacturing date from the CPU information.
    const KX::String& GetMacAddress() const { return mac_address_; }
    const KX::String& GetBoardName() const { return board_name_; }
    const KX::String& GetSoftwareVersion() const { return software_version_; }
    const KX::String& GetBootVersion() const { return boot_version_; }
    const KX::String& GetHardwareVersion() const { return hardware_version_; }
    const KX::String& GetManufDate() const { return manuf_date_; }
    bool IsPowerReset() const { return power_reset_; }
    void SetMacAddress(const unsigned char mac[6]);

    // The network interface whose hardware address is the phone's identity ("eth0"); when it
    // cannot be read, the interface of the default route is tried. Set before Start.
    void SetInterfaceName(const char* name) { interface_name_ = name; }
    const KX::String& GetInterfaceName() const { return interface_name_; }
    // The CPU information file the identity texts come from ("/proc/cpuinfo"). Set before Start.
    void SetCpuInfoPath(const char* path) { cpuinfo_path_ = path; }
    // Fills the identity texts; false when the CPU information could not be read.
    bool read_hw_identity();
    // On a PC the identity belongs to the data folder: the file that keeps it (empty, the default:
    // the hardware address is the identity). Set before Start.
    void SetIdentityFile(const char* path) { identity_file_ = path ? path : ""; }
    // Takes the identity kept in the identity file, or keeps the first one found there: the store
    // already in the folder names it, else the hardware address, else a made-up local address.
    // Logs when the host's address differs. Called by Start after read_hw_identity.
    void adopt_folder_identity();

    // True when a change made since the last call needs a restart; clears what it reports.
    bool CheckReboot();

    // Brings the manager into use: identity, both stores loaded, savers started.
    void Start();
    // Ends both savers after their last pass; called last at shutdown. A store still marked changed
    // after that pass (its write failed) is logged as lost.
    void Stop();
    // The stores (bit 0: store 0, bit 1: store 1) whose changes the last Stop could not save.
    unsigned UnsavedAtStop() const { return unsaved_at_stop_; }
    // A settings menu holds both stores from MenuEnter to MenuExit, as a session (its changes gathered
    // into one write, SaveCfgThread); MenuExit waits until both are saved and asks for a restart when the
    // changes need one. False when a store could not be written: the change is in effect but not stored.
    void MenuEnter();
    bool MenuExit();

    // Holds off (and releases) the background save of a store; nothing for store -1.
    void LockSave(int store);
    void UnlockSave(int store);
    // Releases a hold and, while the savers run and the store is marked changed, waits for the pass that
    // carries the change: ahead of an open menu's release, after every other change under way, for
    // SAVE_WAIT_LIMIT_MS at most (pending then: the write follows).
    SaveCfgThread::Outcome UnlockSaveAndWait(int store);
    // While the savers run: returns once a save of the store in progress has ended and, when the
    // store is marked changed, once it is written; pending while a change is under way.
    SaveCfgThread::Outcome WaitForSave(int store);
    SaveCfgThread* saver(int store) { return (store == 0 || store == 1) ? savers_[store] : nullptr; }
    // Writes store 0, then store 1, now and in the calling thread, changed or not.
    void WriteAllStores();

    // Builds the whole text of store 0 or 1 in the text buffer and saves it; a text that does not
    // fit the buffer is refused and logged, never saved cut. False when nothing was saved.
    bool write_config_text(int store);
    // Loads both stores and applies them to the sections; called once by Start.
    bool read_config_text();
    // Stores a whole main store's text (a restored backup: length bytes and their NUL) in place of the
    // store and, once stored, applies it (ApplyMainStoreText). A save of the store under way ends first and
    // no pass begins before the text and its values are in place, so the text is the store's until a change
    // is saved, which writes the same values and that change. False, with nothing applied, when the storage
    // could not take it: the store is then as it was. Waits on storage; never on the call path.
    bool RestoreMainStore(const char* text, int length);
    // A main store's text that has just been stored (a restored backup): the sections take its values
    // as the next start reads them, so that no later save writes older ones back. The proxy that DNS
    // SRV chose stays; a section the text lacks takes its defaults. Marks the store changed and the
    // sections whose change needs a restart.
    void ApplyMainStoreText(const char* text, int length);

    // The stores live in the flash partitions (true) or in files ("-nfs", false, the default).
    void SetUseFlash(bool use_flash) { use_flash_ = use_flash; }
    bool UseFlash() const { return use_flash_; }
    // A storage that replaces both media (tests, tools); null returns to the use-flash choice.
    void SetStorage(ConfigStorage* storage) { storage_ = storage; }
    // The store's text into the buffer: its length (up to the first NUL), 0 when nothing loaded.
    int LoadConfig(char* buffer, uint32_t capacity, int store);
    // The stored text of the main store (store 0) as the debug terminal shows it: loaded into the
    // text buffer under the text mutex and copied, every password value shown as "********".
    KX::String ReadStoredConfig();
    // Hands the reader's lines of the section's own name to the free section.
    void LoadSection(cfg_reader& reader, config_section& section);
    // Stores length bytes as the store's content; the bytes stored, 0 on failure.
    int SaveConfig(const char* buffer, uint32_t length, int store);
    // Erases both flash partitions, whatever medium is in use.
    void CleanFlashCfg();

private:
    ConfigStorage& storage();
    // The SERIAL_NO a store is written with: the MAC address text, or the one found in the
    // store when the hardware address could not be read.
    KX::String serial_for(int store) const;
    bool store_accepted(cfg_reader& reader, int store);
    // Reads the main store's sections, each under its write guard: at the start, or while running.
    void read_main_sections(cfg_reader& reader, bool at_start);

    KX::String mac_address_;
    KX::String board_name_;
    KX::String software_version_;
    KX::String boot_version_;
    KX::String hardware_version_;
    KX::String manuf_date_;
    bool power_reset_;
    bool mac_known_;
    KX::String interface_name_;
    KX::String cpuinfo_path_;
    KX::String identity_file_;
    // A store written while the identity was unknown (SERIAL_NO FFFFFFFFFFFF) is the folder's own:
    // taken once, when the folder's identity is first kept.
    bool accept_unknown_serial_ = false;
    char text_[TEXT_BUFFER_SIZE];
    HXL_Mutex text_mutex_;
    SaveCfgThread* savers_[2];
    bool use_flash_;
    bool started_;
    unsigned unsaved_at_stop_ = 0;
    KX::String last_tftp_server_;
    KX::String stored_serial_[2];
    ConfigStorage* storage_;
    FlashConfigStorage flash_storage_;
    FileConfigStorage file_storage_;
};
