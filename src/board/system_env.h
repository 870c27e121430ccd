// Platform settings from "env.ini" beside the executable, and the typed answers built on them.
#pragma once

#include "hxl/hxl_string.h"
#include "hxl/hxl_sync_objects.h"

enum { ENV_SYSTEM = 0, ENV_SIMULATOR = 1, ENV_POWEROFF = 2, ENV_WAVROOT = 3, ENV_SFS = 4, ENV_TOTAL = 5 };

// PBX model codes.
enum PbxModel {
    PBX_TALONSPRUCE = 0,
    PBX_TALONMAPLE = 1,
    PBX_TALONALDER = 2,
    PBX_TALONROWAN = 3,
    PBX_SKIFF = 4,
    PBX_TALONALDER_PLUS = 5,
    PBX_TALONROWANP = 6,
    PBX_TALONHAZEL = 7,
};

// The five settings of section "System", read once on first use (keys found without regard to case,
// values trimmed); reached through HXL_Singleton<SystemEnv>::instance().
class SystemEnv {
public:
    SystemEnv();
    // Reads the file at path instead (the executable's "env.ini" by default).
    explicit SystemEnv(const char* path);
    HXL_String value(int env);

private:
    void load(const char* path);

    HXL_Mutex mutex_;
    HXL_String values_[ENV_TOTAL];
};

const char* system_env_name(int env);
int get_pbx_model();
const char* pbx_model_name();
const char* pbx_model_title();
bool env_simulator();
bool env_poweroff();
bool env_sfs();
int pbx_platform_class();
int pbx_model_supported(int code);

// The same answers from a given settings object and platform code.
int pbx_model_of(SystemEnv& env, int platform);
bool env_poweroff_of(SystemEnv& env, int platform);
// 1 on, 0 off, -1 neither.
int env_on_off(const HXL_String& value);
