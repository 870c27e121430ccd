// Key rules shared by the stored-text reader and the provisioning merge.
#pragma once

#include <cstdint>

#include "config/config_text.h"

class audio_info;
class sip_config;
class vlan_config;

// A 16-bit field's value: the decimal conversion, or the default when it does not fit 16 bits.
uint16_t get_u16(cfg_reader& r, const char* key, long def);
// Seconds in the text, milliseconds in the field: below low gives low, above high gives high.
int seconds_to_ms(long seconds, long low, long high);
// The locale a LANGUAGE value names: "English" in any letter case stands for the default locale.
KX::String locale_of(const KX::String& language);
// MODE, the eight slots and COS_SETTING. With keep_missing an absent key (or an empty MODE) keeps
// the current value; otherwise it takes the section's default. A membership text too short for
// the board's ports is logged and resets the whole section; no further slot is read. Without
// keep_missing (a store's text) two slots in use with one id are kept and logged as needing attention.
void read_vlan_keys(cfg_reader& r, vlan_config& s, bool keep_missing);
// PHONE_SIP_PORT and RTP_START_PORT; in unit-test mode the ports follow the instance number.
void read_sip_ports(cfg_reader& r, sip_config& s, uint16_t sip_default, uint16_t rtp_default);
// CODEC, then the SIP section's media description rebuilt from it under the SIP write guard.
void read_codec(cfg_reader& r, audio_info& s, long codec_default);
