// Environment settings: "env.ini" section "System" and its typed readers.
#include "board/system_env.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "board/sys_utils.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_ini.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_string_list.h"

namespace {

const char* const keys[ENV_TOTAL] = {"System", "Simulator", "Poweroff", "WavRoot", "Sfs"};

struct Model_Text {
    const char* text;
    int code;
};

// In the order they are tried.
const Model_Text model_texts[] = {
    {"talonspruce", 0},
    {"talonmaple", 1},
    {"talonalder", 2},
    {"talonalder+", 5},
    {"talonrowan", 3},
    {"talonrowanP", 6},
    {"talonhazel", 7},
    {"skiff", 4},
};

const char* const model_names[] = {
    "talonspruce", "talonmaple", "talonalder", "talonrowan", "skiff", "talonalder+", "talonrowanp"};
const char* const model_titles[] = {
    "TalonSpruce", "TalonMaple", "TalonAlder", "TalonRowan", "Skiff", "TalonAlder+", "TalonRowanP"};

// Drops characters below '!' at both ends.
HXL_String trimmed(const HXL_String& s)
{
    const char* b = s.c_str();
    const char* e = b + strlen(b);
    while (b < e && static_cast<unsigned char>(*b) < '!')
        ++b;
    while (e > b && static_cast<unsigned char>(e[-1]) < '!')
        --e;
    return HXL_String(b, HXL_UINT32(e - b), 0);
}

SystemEnv* env() { return HXL_Singleton<SystemEnv>::instance(); }

}  // namespace

SystemEnv::SystemEnv()
{
    const HXL_String path = HXL_OS::dir_name(HXL_OS::exe_path().c_str()) + "/env.ini";
    load(path.c_str());
}

SystemEnv::SystemEnv(const char* path) { load(path); }

void SystemEnv::load(const char* path)
{
    HXL_String_List list;
    if (FILE* f = fopen(path, "r")) {
        std::vector<char> body(10240);
        const size_t n = ini_read_section(f, "System", body.data(), body.size());
        fclose(f);
        if (n > 0)
            list.assign_multi_string(body.data(), n + 1);
    }
    HXL_Guard<HXL_Mutex> guard(mutex_);
    for (int i = 0; i < ENV_TOTAL; ++i)
        values_[i] = trimmed(list.value_of(keys[i]));
}

HXL_String SystemEnv::value(int env)
{
    HXL_ASSERT(env >= 0 && env < ENV_TOTAL);
    HXL_Guard<HXL_Mutex> guard(mutex_);
    return values_[env];
}

const char* system_env_name(int env)
{
    HXL_ASSERT(env >= 0 && env < ENV_TOTAL);
    return keys[env];
}

int env_on_off(const HXL_String& value)
{
    if (value == "1" || value == "on" || value == "true")
        return 1;
    if (value == "0" || value == "off" || value == "false")
        return 0;
    return -1;
}

int pbx_model_of(SystemEnv& settings, int platform)
{
    const HXL_String system = settings.value(ENV_SYSTEM);
    for (const Model_Text& m : model_texts)
        if (system == m.text)
            return m.code;
    static const int by_platform[] = {0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 7};
    return platform >= 0 && platform <= 10 ? by_platform[platform] : 0;
}

bool env_poweroff_of(SystemEnv& settings, int platform)
{
    const int v = env_on_off(settings.value(ENV_POWEROFF));
    if (v >= 0)
        return v == 1;
    return platform >= 2 && platform <= 5;
}

int get_pbx_model() { return pbx_model_of(*env(), platform_code()); }

const char* pbx_model_name()
{
    const int code = get_pbx_model();
    return code >= 0 && code <= 6 ? model_names[code] : "talon (unknown)";
}

const char* pbx_model_title()
{
    const int code = get_pbx_model();
    return code >= 0 && code <= 6 ? model_titles[code] : "Talon (Unknown)";
}

bool env_simulator() { return env_on_off(env()->value(ENV_SIMULATOR)) == 1; }

bool env_poweroff() { return env_poweroff_of(*env(), platform_code()); }

bool env_sfs() { return env_on_off(env()->value(ENV_SFS)) == 1; }

int pbx_platform_class()
{
    const int p = platform_code();
    if (p == 1 || p == 4 || p == 7 || p == 8)
        return 1;
    if (p == 2 || p == 5)
        return 2;
    return 0;
}

int pbx_model_supported(int code) { return (code >= 0 && code <= 4) || code == 6 ? code : -1; }
