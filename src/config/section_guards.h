// Read and write guards of the 14 configuration sections.
#pragma once

#include "config/config_ports.h"
#include "config/kx_config_manager.h"

// The change and restart tests a write guard applies to a section and its snapshot.
template <class Record> bool section_changed(const Record& now, const Record& snapshot) { return !(now == snapshot); }
inline bool section_changed(const dsp_cfg& now, const dsp_cfg& snapshot) { return !now.equals(snapshot); }
template <class Record> bool section_reboot(const Record& now, const Record& snapshot)
{
    return now.reboot_needed(snapshot);
}
inline bool section_reboot(const dsp_cfg&, const dsp_cfg&) { return dsp_cfg::reboot_on_change(); }

// Holds a section's read lock for the guard's lifetime.
template <class Access> class section_read_guard {
public:
    section_read_guard() { Access::get().rdlock(); }
    ~section_read_guard() { Access::get().unlock(); }
    section_read_guard(const section_read_guard&) = delete;
    section_read_guard& operator=(const section_read_guard&) = delete;
};

// Holds a section's store and write lock for the guard's lifetime. On closing, a section that
// differs from its snapshot marks its store changed, and a restart-relevant difference sets the
// section's reboot-pending flag, and the change listeners hear of it once the section is let go. A
// thread holding a guard of a section must not open a write guard of the same section. A guard of a
// change known to be one takes no snapshot and always marks the store; it is for sections that never
// need a restart.
template <class Access, bool KnownChange = false> class section_write_guard {
public:
    section_write_guard()
    {
        KXConfigManager* manager = KXConfigManager::instance();
        manager->Diag("***WA constructor:%s", Access::name);
        typename Access::record& section = Access::get();
        store_ = section.store();
        manager->LockSave(store_);
        section.wrlock();
        if constexpr (KnownChange)
            return;
        try {
            snapshot_ = section;
        } catch (...) {
            section.unlock();
            manager->UnlockSave(store_);
            throw;
        }
    }

    ~section_write_guard()
    {
        KXConfigManager* manager = KXConfigManager::instance();
        typename Access::record& section = Access::get();
        const bool changed = KnownChange || section_changed(section, snapshot_);
        if (changed) {
            manager->SetChanged(true, store_);
            if (!KnownChange && section_reboot(section, snapshot_))
                section.set_reboot();
        }
        section.unlock();
        manager->UnlockSave(store_);
        manager->Diag("***WA de-structor:%s", Access::name);
        if (changed)
            config_ports::notify_section_changed(Access::name);
    }

    section_write_guard(const section_write_guard&) = delete;
    section_write_guard& operator=(const section_write_guard&) = delete;

private:
    int store_ = -1;
    typename Access::record snapshot_;
};

#define KX_CONFIG_SECTION_GUARDS(section, record_type)                                                                 \
    struct section##_access {                                                                                          \
        using record = record_type;                                                                                    \
        static constexpr const char* name = #section;                                                                  \
        static record& get() { return KXConfigManager::instance()->section(); }                                        \
    };                                                                                                                 \
    class section##_RA : public section_read_guard<section##_access> { };                                              \
    class section##_WA : public section_write_guard<section##_access> { };

KX_CONFIG_SECTION_GUARDS(hw_config, ::hw_config)
KX_CONFIG_SECTION_GUARDS(vlan_config, ::vlan_config)
KX_CONFIG_SECTION_GUARDS(dsp_config, ::dsp_cfg)
KX_CONFIG_SECTION_GUARDS(net_config, ::net_config)
KX_CONFIG_SECTION_GUARDS(sip_config, ::sip_config)
KX_CONFIG_SECTION_GUARDS(audio_info, ::audio_info)
KX_CONFIG_SECTION_GUARDS(general_info, ::general_info)
KX_CONFIG_SECTION_GUARDS(country_info, ::country_info)
KX_CONFIG_SECTION_GUARDS(language_info, ::language_info)
KX_CONFIG_SECTION_GUARDS(locations, ::locations)
KX_CONFIG_SECTION_GUARDS(dialed_numbers, ::number_list)
KX_CONFIG_SECTION_GUARDS(recved_numbers, ::number_list)
KX_CONFIG_SECTION_GUARDS(address_book, ::address_book)
KX_CONFIG_SECTION_GUARDS(misc_config, ::misc_config)

#undef KX_CONFIG_SECTION_GUARDS

// A record added to a call list is a change: its guard copies and compares no list.
class dialed_numbers_CA : public section_write_guard<dialed_numbers_access, true> { };
class recved_numbers_CA : public section_write_guard<recved_numbers_access, true> { };
