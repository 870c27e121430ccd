// Key lines of each stored section as written to the configuration text.
#pragma once

#include "config/config_text.h"
#include "config/kx_config_info.h"

// Each writes the section's header and its keys in their stored order. The caller holds the
// section's read guard. A call list without records writes nothing.
void write_section(cfg_writer& out, const hw_config& s);
void write_section(cfg_writer& out, const vlan_config& s);
void write_section(cfg_writer& out, const net_config& s);
void write_section(cfg_writer& out, const sip_config& s);
void write_section(cfg_writer& out, const audio_info& s);
void write_section(cfg_writer& out, const general_info& s);
void write_section(cfg_writer& out, const address_book& s);
void write_section(cfg_writer& out, const misc_config& s);
void write_section(cfg_writer& out, const char* header, const number_list& s);
