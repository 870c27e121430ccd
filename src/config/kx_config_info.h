// Holder of the 14 configuration sections and of the per-store changed and save-suppressed flags.
#pragma once

#include <atomic>

#include "config/audio_info.h"
#include "config/config_section.h"
#include "config/country_info.h"
#include "config/hw_config.h"
#include "config/misc_config.h"
#include "config/number_list.h"
#include "config/sip_config.h"

// The sections in their fixed order, the changed flag of store 0 and store 1 and the flag that
// stops every save after a factory reset.
class KXConfigInfo {
public:
    KXConfigInfo();
    KXConfigInfo(const KXConfigInfo&) = delete;
    KXConfigInfo& operator=(const KXConfigInfo&) = delete;

    bool IsChanged(int store) const;
    void SetChanged(bool changed, int store);
    // The factory-reset-pending flag: while it is set nothing is saved.
    void SetResetPending(bool pending) { save_suppressed_.store(pending); }
    bool IsResetPending() const { return save_suppressed_.load(); }
    void SetSaveSuppressed(bool suppressed) { SetResetPending(suppressed); }
    bool IsSaveSuppressed() const { return IsResetPending(); }

protected:
    std::atomic<bool> changed_[2];
    ::hw_config hw_config_;
    ::vlan_config vlan_config_;
    ::dsp_cfg dsp_config_;
    ::net_config net_config_;
    ::sip_config sip_config_;
    ::audio_info audio_info_;
    ::general_info general_info_;
    ::country_info country_info_;
    ::language_info language_info_;
    ::locations locations_;
    ::number_list dialed_numbers_;
    ::number_list recved_numbers_;
    ::address_book address_book_;
    ::misc_config misc_config_;
    std::atomic<bool> save_suppressed_;
};
