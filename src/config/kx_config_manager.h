// The configuration manager: owner of the sections, the store text buffer and the two savers.
#pragma once

#include <cstdint>

#include "config/kx_config_info.h"
#include "config/save_cfg_thread.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/kx_string.h"
#include "runtime/log.h"

// Where the text of a store is kept (flash partition or file); installed on the manager.
class ConfigStorage {
public:
    virtual ~ConfigStorage() = default;
    // Places at most capacity bytes of the store's text in the buffer; the number of bytes placed.
    virtual uint32_t Load(int store, char* buffer, uint32_t capacity) = 0;
    // Replaces the store's text by length bytes; false when the store could not be written.
    virtual bool Save(int store, const char* buffer, uint32_t length) = 0;
};

// Every persistent setting of the phone, reached through a section accessor while the section's
// read guard (const accessor) or write guard (mutable accessor) is held.
class KXConfigManager : public KX::KLog, public KXConfigInfo {
public:
    enum { TEXT_BUFFER_SIZE = 0x10000 };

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

    // MAC address of the phone as 12 upper-case hexadecimal digits, and the software version.
    const KX::String& GetMacAddress() const { return mac_address_; }
    const KX::String& GetSoftwareVersion() const { return software_version_; }
    void SetMacAddress(const unsigned char mac[6]);

    // Holds off (and releases) the background save of a store; nothing for store -1.
    void LockSave(int store);
    void UnlockSave(int store);
    SaveCfgThread* saver(int store) { return (store == 0 || store == 1) ? savers_[store] : nullptr; }

    // Builds the whole text of store 0 or 1 in the text buffer and saves it; a text that does not
    // fit the buffer is refused and logged, never saved cut. False when nothing was saved.
    bool write_config_text(int store);
    bool SaveConfig(const char* buffer, uint32_t length, int store);
    void SetStorage(ConfigStorage* storage) { storage_ = storage; }

protected:
    KX::String mac_address_;
    KX::String software_version_;
    char text_[TEXT_BUFFER_SIZE];
    HXL_Mutex text_mutex_;
    SaveCfgThread* savers_[2];
    ConfigStorage* storage_;
};
