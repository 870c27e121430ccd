// Writing a whole store's configuration text, or a restored one, and handing it to the storage.
#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "config/section_text.h"

namespace {

// Writes one section of the manager under its read guard.
template <class Guard, class Section> void write_guarded(cfg_writer& out, const Section& section)
{
    Guard guard;
    write_section(out, section);
}

template <class Guard> void write_list(cfg_writer& out, const char* header, const number_list& list)
{
    Guard guard;
    write_section(out, header, list);
}

}  // namespace

bool KXConfigManager::write_config_text(int store)
{
    if (store != 0 && store != 1)
        return false;
    HXL_Guard<HXL_Mutex> lock(text_mutex_);
    cfg_writer out(text_, TEXT_BUFFER_SIZE);
    const KXConfigManager& self = *this;
    if (store == 0) {
        write_guarded<hw_config_RA>(out, self.hw_config());
        if (config_ports::board_supports_vlan())
            write_guarded<vlan_config_RA>(out, self.vlan_config());
        {
            dsp_config_RA guard;
            out.append(self.dsp_config().to_text());
        }
        write_guarded<net_config_RA>(out, self.net_config());
        write_guarded<sip_config_RA>(out, self.sip_config());
        write_guarded<audio_info_RA>(out, self.audio_info());
        write_guarded<general_info_RA>(out, self.general_info());
        write_guarded<address_book_RA>(out, self.address_book());
        out.section("KX7_CONFIG");
    } else {
        write_guarded<misc_config_RA>(out, self.misc_config());
        write_list<dialed_numbers_RA>(out, "DIALED_NUMBERS", self.dialed_numbers());
        write_list<recved_numbers_RA>(out, "RECVED_NUMBERS", self.recved_numbers());
        out.section("KX7_CONFIG2");
    }
    out.put("SERIAL_NO", serial_for(store));
    if (out.overflow()) {
        Err("write_config_text: store %d does not fit in %d bytes, not saved", store,
            static_cast<int>(TEXT_BUFFER_SIZE));
        return false;
    }
    return SaveConfig(text_, out.length() + 1, store) > 0;
}

bool KXConfigManager::RestoreMainStore(const char* text, int length)
{
    if (length < 0)
        return false;
    SaveCfgThread* saver = savers_[0];
    // A pass that built its text before the restore must not save it after: the restore waits for it.
    saver->lock_when_idle();
    bool saved;
    {
        // Text and values go in together: a text built after this (the stop's pass, the debug terminal's
        // write) carries the restored values.
        HXL_Guard<HXL_Mutex> lock(text_mutex_);
        saved = SaveConfig(text, static_cast<uint32_t>(length) + 1, 0) > 0;
        if (saved)
            ApplyMainStoreText(text, length);
    }
    saver->unlock();
    return saved;
}
