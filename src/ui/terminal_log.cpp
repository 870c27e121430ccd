// Debug groups of the terminal layer.
#include "ui/terminal_log.h"

#include "hxl/hxl_object_manager.h"

namespace KX {

namespace {

// Builds three debug groups that differ only in name. The name is a template argument, so each
// group is a distinct type with its own HXL_Singleton instance, which the accessors at the end
// hand out.
template <const char* Name> class TerminalDebugGroup : public HXL_Debug_Group {
public:
    TerminalDebugGroup()
        : HXL_Debug_Group(Name, true, 1, 0x23)
    {
    }
};

constexpr char kTerm[] = "term";
constexpr char kAnsi[] = "ansi_drv";
constexpr char kRterm[] = "RTERM";

}  // namespace

HXL_Debug_Group* termDebugGroup() { return HXL_Singleton<TerminalDebugGroup<kTerm>>::instance(); }
HXL_Debug_Group* ansiDebugGroup() { return HXL_Singleton<TerminalDebugGroup<kAnsi>>::instance(); }
HXL_Debug_Group* rtermDebugGroup() { return HXL_Singleton<TerminalDebugGroup<kRterm>>::instance(); }

}  // namespace KX
