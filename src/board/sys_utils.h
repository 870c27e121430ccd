// System utilities shared by the whole program: interface addresses, platform code, processes and
// paths, the version banner, routes, pid files, and small conversions.
#pragma once

#include <cstdint>

#include "hxl/hxl_string.h"

// ---- Interface addresses (IPv4, host byte order; 0xFFFFFFFF means none). get_if_addr and
// get_mac_address come from the network services.
uint32_t if_ioctl_addr(const char* name, unsigned long request, uint32_t fallback);
uint32_t get_if_dstaddr(const char* name);
uint32_t get_if_broadaddr(const char* name);
uint32_t get_if_netmask(const char* name);  // 0 when none
uint32_t get_local_ip();
uint32_t get_net_interface_addr();

// The platform constants (code 8, then 0 and 6), made on first use.
class UtilsConstants {
public:
    UtilsConstants() = default;
    int platform = 8;
    int field1 = 0;
    int field2 = 6;
};

// The Ethernet interface's address and the selected interface's, taken once at creation.
class NetInterfaceConfig {
public:
    NetInterfaceConfig();
    uint32_t eth0_addr;
    uint32_t selected_addr;
};

int platform_code();
const char* platform_name();
const char* platform_name_of(int code);
bool platform_is_talonmaple();
bool platform_is_skiff();
bool platform_uses_vlan_if();
int platform_field1();
int platform_field2();

// ---- Processes and paths.
// Runs the program argv[0] (an absolute path) with the arguments, no shell, and returns its wait
// status, -1 when it cannot be started. Null argv answers whether a child program can run at all.
int system_exec(const char* const argv[]);
const char* get_log_path();
const char* get_log_path_cached();
void print_version_banner();
unsigned long debug_clock_ms();
void utils_startup();

// ---- Functions kept with the library.
void get_default_route_if(HXL_String& name);
uint32_t get_default_gateway(const char* prefix);
void get_local_if_name(HXL_String& name);
bool parse_mac(unsigned char mac[6], const char* text);
bool get_hostname(HXL_String& name);
uint32_t get_pbx_addr();
uint32_t get_pbx_host_addr();
uint32_t get_nfs_server_addr();
// Pid files live in the program's own folder, never in a shared one: "<folder>/<app>.<LOGNAME>.pid".
void pid_file_path(HXL_String& path);
void pid_file_backup_path(HXL_String& path);
void create_pid_file();
void remove_pid_file();
bool set_arp_entry(uint32_t ip, const unsigned char mac[6], int socket, bool permanent);
int get_runlevel();
bool is_digits_only(const char* text);
bool is_process_running(const char* name);
long tz_utc_offset(const char* tz);
void tz_probe(const char* tz);
// Opens a board device (root only around the open); a missing node is an error, never created.
int open_device(const char* path, int flags, int major, int minor);
void get_mem_info(unsigned long* available, unsigned long* total);
bool str_to_long(const char* text, long* out);
bool str_to_int64(const char* text, int64_t* out);
int max_open_files();
int set_process_priority(int nice);
void hex_encode(const unsigned char* data, unsigned count, char* out);
uint32_t mac_host_id();
