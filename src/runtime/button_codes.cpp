// Names of the button codes.
#include "runtime/button_codes.h"

namespace {

// Maps a button code to its name by direct index, so the order of this table must follow the
// numeric codes; button_name() checks the range first and returns string literals, which the
// caller must not free or change.
const char* const kButtonNames[KX_BUTTON_COUNT] = {"BN_ONE", "BN_TWO", "BN_THREE", "BN_FOUR", "BN_FIVE", "BN_SIX",
    "BN_SEVEN", "BN_EIGHT", "BN_NINE", "BN_ZERO", "BN_STAR", "BN_POUND", "BN_HOOK", "BN_HOOK2", "BN_REDIAL",
    "BN_SPEAKER", "BN_CALL1", "BN_CALL2", "BN_CALL3", "BN_CALL4", "BN_SEND", "BN_SOFT_HOOK", "BN_FUNC", "BN_DOWN",
    "BN_UP", "BN_HOLD", "BN_TRANS", "BN_CONF", "BN_MENU", "BN_ESC", "BN_UP2", "BN_DOWN2", "BN_ENTER", "BN_MSG",
    "BN_DND", "BN_MEM", "BN_PARK", "BN_MUTE", "BN_M01", "BN_M02", "BN_M03", "BN_M04", "BN_M05", "BN_CAMP", "BN_PICKUP",
    "BN_FWD", "BN_PAGE", "BN_ENCRYPT", "BN_CALC", "BN_SUM", "BN_SUB", "BN_MUL", "BN_DIV", "BN_ALL_CLEAR", "BN_CLEAR",
    "BN_RESULT", "BN_NONE"};

}  // namespace

const char* button_name(int code)
{
    if (code < 0 || code >= KX_BUTTON_COUNT)
        return "UNKNOWN";
    // The array has a fixed size, so a code added without a name would yield a null pointer here.
    return kButtonNames[code];
}
