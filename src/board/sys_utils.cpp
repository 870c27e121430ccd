// System utilities over the Linux system interface.
#include "board/sys_utils.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/build_info.h"
#include "board/kernel_settings.h"
#include "hxl/hxl_debug_manager.h"
#include "hxl/hxl_ini.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_string_list.h"
#include "hxl/hxl_time_zone.h"
#include "net/if_info.h"
#include "net/net_setup.h"
#include "runtime/errno_text.h"
#include "runtime/signals.h"
#include "sim/sim_board.h"

namespace {

constexpr uint32_t NONE = 0xFFFFFFFFu;

// Scans the default routes of the routing table; calls take(interface, gateway) until it answers true.
template <class Take> void scan_default_routes(Take take)
{
    FILE* f = fopen("/proc/net/route", "r");
    if (!f)
        return;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        char name[64], destination[64], gateway[64];
        if (sscanf(line, "%63s %63s %63s", name, destination, gateway) != 3)
            continue;
        char* end = nullptr;
        const unsigned long d = strtoul(destination, &end, 16);
        if (end == destination || *end || d != 0)
            continue;
        if (take(name, uint32_t(strtoul(gateway, nullptr, 16))))
            break;
    }
    fclose(f);
}

HXL_String lower_case(const char* text)
{
    HXL_String s(text);
    char* p = const_cast<char*>(s.c_str());
    for (; *p; ++p)
        *p = char(tolower(static_cast<unsigned char>(*p)));
    return s;
}

}  // namespace

uint32_t if_ioctl_addr(const char* name, unsigned long request, uint32_t fallback)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fallback;
    ifreq req;
    memset(&req, 0, sizeof req);
    strncpy(req.ifr_name, name ? name : "", IFNAMSIZ - 1);
    uint32_t address = fallback;
    if (ioctl(fd, request, &req) == 0 && req.ifr_addr.sa_family == AF_INET) {
        sockaddr_in sin;
        memcpy(&sin, &req.ifr_addr, sizeof sin);
        address = ntohl(sin.sin_addr.s_addr);
    }
    close(fd);
    return address;
}

uint32_t get_if_dstaddr(const char* name) { return if_ioctl_addr(name, SIOCGIFDSTADDR, NONE); }

uint32_t get_if_broadaddr(const char* name) { return if_ioctl_addr(name, SIOCGIFBRDADDR, NONE); }

uint32_t get_if_netmask(const char* name) { return if_ioctl_addr(name, SIOCGIFNETMASK, 0); }

uint32_t get_local_ip()
{
    if (!platform_uses_vlan_if())
        return get_if_addr("eth0");
    const uint32_t a = get_if_addr("eth0");
    return a != NONE ? a : get_if_addr("eth0.4000");
}

NetInterfaceConfig::NetInterfaceConfig()
    : eth0_addr(get_if_addr("eth0"))
    , selected_addr(eth0_addr)
{
    if (!platform_uses_vlan_if())
        return;
    const HXL_String path = HXL_OS::dir_name(HXL_OS::exe_path().c_str()) + "/config.ini";
    HXL_Ini ini(path.c_str());
    if (HXL_Ini_Section* net = ini.find_section("Net")) {
        HXL_String value = net->values.value_of("EnablePCINet");
        value.trim();
        if (value == "1")
            selected_addr = get_if_addr("pci0");
    }
}

uint32_t get_net_interface_addr() { return HXL_Singleton<NetInterfaceConfig>::instance()->selected_addr; }

int platform_code() { return HXL_Singleton<UtilsConstants>::instance()->platform; }

const char* platform_name_of(int code)
{
    static const char* const names[] = {"Unknown", "TalonSpruce", "TalonMaple", "TalonAlder", "TalonRowan", "Skiff",
        "TalonAlder+", "TalonRowanP", "SIMULATOR", "Unknown", "TalonHazel"};
    return code >= 0 && code <= 10 ? names[code] : "Unknown";
}

const char* platform_name() { return platform_name_of(platform_code()); }

bool platform_is_talonmaple() { return platform_code() == 2; }

bool platform_is_skiff() { return platform_code() == 5; }

bool platform_uses_vlan_if() { return platform_is_talonmaple() || platform_is_skiff(); }

int platform_field1() { return HXL_Singleton<UtilsConstants>::instance()->field1; }

int platform_field2() { return HXL_Singleton<UtilsConstants>::instance()->field2; }

int system_exec(const char* const argv[])
{
    static const char* const probe[] = {"/bin/true", nullptr};
    if (!argv)
        return system_exec(probe) == 0;
    if (!argv[0] || argv[0][0] != '/')
        return -1;
    sigset_t all, old;
    sigemptyset(&all);
    sigaddset(&all, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const int limit = max_open_files();
    const pid_t pid = fork();
    if (pid == 0) {
        if (close_range(3, ~0u, 0) != 0)
            for (int fd = 3; fd < limit; ++fd)
                close(fd);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = -1;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return status;
}

const char* get_log_path()
{
    const char* path = getenv("TALON_LOG_PATH");
    return path ? path : "/tmp/";
}

const char* get_log_path_cached()
{
    static char cached[4096];
    static std::once_flag once;
    std::call_once(once, [] { snprintf(cached, sizeof cached, "%s", get_log_path()); });
    return cached;
}

void print_version_banner()
{
    const bool tty = isatty(STDOUT_FILENO);
    const char* green = tty ? "\033[01;32m" : "";
    const char* yellow = tty ? "\033[01;33m" : "";
    const char* reset = tty ? "\033[0m" : "";
    printf(
        "\n%sTalon %s v%s (build %s)%s\n", green, current_app_name(), get_build_version(), get_build_number(), reset);
    char year[5] = "";
    snprintf(year, sizeof year, "%s", get_build_date());
    printf("%sCopyright (C) 2002-%s. All rights reserved.%s\n", green, year, reset);
    printf(
        "Build date: %s%s%s, build host: %s%s%s\n\n", yellow, get_build_date(), reset, yellow, get_build_host(), reset);
    fflush(stdout);
}

unsigned long debug_clock_ms()
{
    const unsigned now = HXL_OS::current_time_ms();
    HXL_Debug_Manager* manager = HXL_Debug_Manager::instance();
    if (!manager || manager->global_time())
        return now;
    return now - manager->start_time();
}

void utils_startup() { }

void get_default_route_if(HXL_String& name)
{
    name = "";
    scan_default_routes([&](const char* interface, uint32_t) {
        name = interface;
        return true;
    });
}

uint32_t get_default_gateway(const char* prefix)
{
    uint32_t gateway = 0;
    const size_t n = prefix ? strlen(prefix) : 0;
    scan_default_routes([&](const char* interface, uint32_t g) {
        if (strncmp(interface, prefix ? prefix : "", n) != 0)
            return false;
        gateway = g;
        return true;
    });
    return gateway;
}

void get_local_if_name(HXL_String& name) { name = get_if_addr("eth0") != NONE ? "eth0" : "eth0.4000"; }

bool parse_mac(unsigned char mac[6], const char* text)
{
    unsigned v[6];
    if (text && sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        for (int i = 0; i < 6; ++i)
            mac[i] = static_cast<unsigned char>(v[i]);
        return true;
    }
    memset(mac, 0, 6);
    return false;
}

bool get_hostname(HXL_String& name)
{
    FILE* f = fopen("/etc/hostname", "r");
    if (!f)
        return false;
    char word[64] = "";
    if (fscanf(f, "%63s", word) != 1)
        word[0] = '\0';
    fclose(f);
    name = word;
    return word[0] != '\0';
}

uint32_t get_pbx_host_addr()
{
    HXL_ASSERT(HXL_Object_Manager::active());
    HXL_Guard<HXL_Mutex> guard(HXL_Object_Manager::instance()->mutex());
    uint32_t address = NONE;
    sethostent(1);
    while (hostent* h = gethostent()) {
        if (h->h_name && strcmp(h->h_name, "talonspruce_sc") == 0 && h->h_length == 4 && h->h_addr_list[0]) {
            uint32_t a;
            memcpy(&a, h->h_addr_list[0], 4);
            address = ntohl(a);
            break;
        }
    }
    endhostent();
    return address;
}

uint32_t get_nfs_server_addr()
{
    FILE* f = setmntent("/proc/mounts", "r");
    if (!f) {
        fprintf(stderr, "Cannot open /proc/mounts\n");
        return NONE;
    }
    uint32_t address = NONE;
    mntent entry;
    char buffer[400];
    while (getmntent_r(f, &entry, buffer, sizeof buffer)) {
        if (strcmp(entry.mnt_dir, "/") != 0 || strcmp(entry.mnt_type, "nfs") != 0)
            continue;
        if (const char* a = strstr(entry.mnt_opts, "addr=")) {
            in_addr in;
            char text[16] = "";
            sscanf(a + 5, "%15[0-9.]", text);
            if (inet_aton(text, &in))
                address = ntohl(in.s_addr);
        }
        break;
    }
    endmntent(f);
    return address;
}

uint32_t get_pbx_addr()
{
    uint32_t address = NONE;
    if (const char* text = getenv("TALONSPRUCE_SC")) {
        in_addr in;
        if (inet_aton(text, &in))
            address = ntohl(in.s_addr);
    }
    if (address == NONE)
        address = get_pbx_host_addr();
    if (address == NONE)
        address = get_nfs_server_addr();
    return address == NONE ? 0x7f000001u : address;
}

void pid_file_path(HXL_String& path)
{
    const char* login = getenv("LOGNAME");
    HXL_String user(login ? login : "unknown");
    // The login name becomes part of a file name: no folder separators.
    for (char* p = const_cast<char*>(user.c_str()); *p; ++p)
        if (*p == '/')
            *p = '_';
    const HXL_String folder = HXL_OS::dir_name(HXL_OS::exe_path().c_str());
    path.format("%s/%s.%s.pid", folder.c_str(), lower_case(current_app_name()).c_str(), user.c_str());
}

void pid_file_backup_path(HXL_String& path)
{
    pid_file_path(path);
    path += ".bkp";
}

void create_pid_file()
{
    HXL_String path, backup;
    pid_file_path(path);
    pid_file_backup_path(backup);
    if (access(path.c_str(), F_OK) == 0) {
        if (unlink(backup.c_str()) != 0 && errno != ENOENT)
            fprintf(stderr, "Cannot delete bkp pid file: %s\n", backup.c_str());
        rename(path.c_str(), backup.c_str());
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        fprintf(stderr, "Cannot create '%s'\n", path.c_str());
        return;
    }
    fprintf(f, "%d\n", int(getpid()));
    fclose(f);
}

void remove_pid_file()
{
    HXL_String path, backup;
    pid_file_path(path);
    pid_file_backup_path(backup);
    unlink(path.c_str());
    if (access(backup.c_str(), F_OK) == 0)
        rename(backup.c_str(), path.c_str());
}

bool set_arp_entry(uint32_t ip, const unsigned char mac[6], int sock, bool permanent)
{
    const int fd = sock > 0 ? sock : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    arpreq req;
    memset(&req, 0, sizeof req);
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(ip);
    memcpy(&req.arp_pa, &sin, sizeof sin);
    req.arp_ha.sa_family = ARPHRD_ETHER;
    memcpy(req.arp_ha.sa_data, mac, 6);
    req.arp_flags = permanent ? (ATF_COM | ATF_PERM) : ATF_COM;
    int result;
    int err;
    {
        RootPrivilegeGuard root;
        result = ioctl(fd, SIOCSARP, &req);
        err = errno;
    }
    if (result != 0)
        fprintf(stderr, "Cannot create ARP entry for %08x, errno = %d (%s)\n", ip, err, errno_text(err));
    if (fd != sock)
        close(fd);
    return result == 0;
}

int get_runlevel()
{
    setutent();
    utmp query;
    memset(&query, 0, sizeof query);
    query.ut_type = RUN_LVL;
    const utmp* record = getutid(&query);
    const int level = record ? (record->ut_pid % 256) - '0' : -1;
    endutent();
    return level;
}

bool is_digits_only(const char* text)
{
    for (; text && *text; ++text)
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

bool is_process_running(const char* name)
{
    DIR* d = opendir("/proc");
    if (!d)
        return false;
    char wanted[1100];
    snprintf(wanted, sizeof wanted, "(%s)", name);
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (!is_digits_only(e->d_name))
            continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE* f = fopen(path, "r");
        if (!f)
            continue;
        int pid;
        char comm[1024];
        const bool match = fscanf(f, "%d %1023s ", &pid, comm) == 2 && strcmp(comm, wanted) == 0;
        fclose(f);
        if (match) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

long tz_utc_offset(const char* tz) { return hxl_zone_offset(tz, time(nullptr)); }

void tz_probe(const char* tz) { (void)tz_utc_offset(tz); }

int open_device(const char* path, int flags, int major, int minor)
{
    (void)major;
    (void)minor;
    RootPrivilegeGuard root;
    return dev_open(path, flags);
}

void get_mem_info(unsigned long* available, unsigned long* total)
{
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f)
        return;
    char line[256];
    unsigned long t = 0, used = 0, free_ = 0, shared = 0, buffers = 0, cached = 0;
    bool classic = false;
    unsigned long kb_total = 0, kb_free = 0, kb_buffers = 0, kb_cached = 0;
    int kb_found = 0;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "Mem:  %lu %lu %lu %lu %lu %lu", &t, &used, &free_, &shared, &buffers, &cached) == 6) {
            classic = true;
            break;
        }
        kb_found += sscanf(line, "MemTotal: %lu", &kb_total) + sscanf(line, "MemFree: %lu", &kb_free) +
            sscanf(line, "Buffers: %lu", &kb_buffers) + sscanf(line, "Cached: %lu", &kb_cached);
    }
    fclose(f);
    // Kernels since 2.6 give only the kB lines: the same sums from them, in bytes.
    if (!classic) {
        if (kb_found < 4)
            return;
        t = kb_total * 1024;
        free_ = kb_free * 1024;
        buffers = kb_buffers * 1024;
        cached = kb_cached * 1024;
    }
    if (total)
        *total = t;
    if (available)
        *available = free_ + buffers + cached;
}

bool str_to_long(const char* text, long* out)
{
    const int saved = errno;
    errno = 0;
    char* end = nullptr;
    const long v = text ? strtol(text, &end, 0) : 0;
    const bool ok = text && *text && errno == 0 && *end == '\0';
    errno = saved;
    if (ok)
        *out = v;
    return ok;
}

bool str_to_int64(const char* text, int64_t* out)
{
    const int saved = errno;
    errno = 0;
    char* end = nullptr;
    const long long v = text ? strtoll(text, &end, 0) : 0;
    const bool ok = text && *text && errno == 0 && *end == '\0';
    errno = saved;
    if (ok)
        *out = v;
    return ok;
}

int max_open_files()
{
    rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return 1024;
    return r.rlim_cur > 1u << 20 ? 1 << 20 : int(r.rlim_cur);
}

int set_process_priority(int nice)
{
    RootPrivilegeGuard root;
    return setpriority(PRIO_PROCESS, 0, nice);
}

void hex_encode(const unsigned char* data, unsigned count, char* out)
{
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < count; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    out[2 * count] = '\0';
}

uint32_t mac_host_id()
{
    static uint32_t id;
    static std::once_flag once;
    std::call_once(once, [] {
        uint8_t mac[6];
        get_mac_address("eth0", mac);
        id = uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    });
    return id;
}
