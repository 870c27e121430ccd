// The DSP's debug commands over the phone's DSP manager; terminal words are checked before they reach the DSP.
#include "audio/dsp_commands.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "audio/qel_inca_dsp_mgr.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"

namespace {

QelIncaDspMgr* manager() { return HXL_Singleton<QelIncaDspMgr>::instance(); }

// A whole decimal number within [lo, hi] (optional sign), or false.
bool parse_int(const char* text, long lo, long hi, int* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

int dsp_reinit(int, char*[], KX::Command_Output& out)
{
    QelIncaDspMgr* m = manager();
    m->Shutdown();
    int r;
    try {
        r = m->Initialize();
    } catch (const HXL_Exception& e) {
        out.printf("failed: %s\n", e.what());
        return -1;
    }
    out.printf("done: %d\n", r);
    return 0;
}

int dsp_cmd(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2 || argc - 1 > IncaCmd::MAX_BLOCK) {
        out.printf("usage: dsp_cmd <byte hex dump> (1 to %d bytes)\n", IncaCmd::MAX_BLOCK);
        return -1;
    }
    uint8_t bytes[IncaCmd::MAX_BLOCK];
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long v = strtol(argv[i], &end, 16);
        if (end == argv[i] || *end || v < 0 || v > 0xFF) {
            out.printf("not a hexadecimal byte: %s\n", argv[i]);
            return -1;
        }
        bytes[i - 1] = uint8_t(v);
    }
    out.printf("done, res=%d\n", manager()->WriteCmd(bytes, argc - 1));
    return 0;
}

int dsp_close(int, char*[], KX::Command_Output& out)
{
    manager()->cmd()->Shutdown();
    out.printf("done\n");
    return 0;
}

// Modes are an analog path plus ten times a bank (0 .. 99); -1 is the current path.
constexpr long MAX_MODE = 99;

int dsp_set_param(int argc, char* argv[], KX::Command_Output& out)
{
    int mode;
    if (argc < 4 || !parse_int(argv[2], 0, MAX_MODE, &mode)) {
        out.printf("usage: dsp_set_param <name> <mode 0..%ld> <values>\n", MAX_MODE);
        return -1;
    }
    std::string text;
    for (int i = 3; i < argc; ++i) {
        if (i > 3)
            text += ",";
        text += argv[i];
    }
    manager()->SetParam(argv[1], mode, text.c_str());
    out.printf("done\n");
    return 0;
}

int dsp_get_param(int argc, char* argv[], KX::Command_Output& out)
{
    int mode, volume = -1;
    if (argc < 3 || !parse_int(argv[2], -1, MAX_MODE, &mode) || (argc > 3 && !parse_int(argv[3], -1, 20, &volume))) {
        out.printf("usage: dsp_get_param <name> <mode -1..%ld> [<volume 0..20>]\n", MAX_MODE);
        return -1;
    }
    QelIncaDspMgr* m = manager();
    const double f = m->GetFloatParam(argv[1], -1.0, volume, mode);
    const int n = m->GetIntParam(argv[1], -1, volume, mode);
    out.printf("done: %d  %f\n", n, f);
    return 0;
}

}  // namespace

const KX::Debug_Command dsp_commands[] = {
    {"dsp_reinit", dsp_reinit, "Reinitialize dsp.", nullptr},
    {"dsp_cmd", dsp_cmd, "Send dsp command. dsp_cmd <byte hex dump>", nullptr},
    {"dsp_close", dsp_close, "Close dsp command device.", nullptr},
    {"dsp_set_param", dsp_set_param, "Set dsp parameter. dsp_set_param <name> <mode> <values>", nullptr},
    {"dsp_get_param", dsp_get_param, "Get dsp parameter. dsp_get_param <name> <mode> [<volume>]", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
