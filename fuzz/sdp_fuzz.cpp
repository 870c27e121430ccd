// Fuzz target: an SDP body parsed, walked media by media, and written again.
#include <cstdint>

#include "sipkit/null_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SdpMessage* sdp = nullptr;
    Sdf_st_error e;
    if (!sdp_parseSdpMessage(reinterpret_cast<const char*>(data), (Sdf_ty_u32bit)size, &sdp, &e))
        return 0;
    Sdf_ty_u32bit n = 0;
    sdp_getMediaCount(sdp, &n, &e);
    for (Sdf_ty_u32bit i = 0; i < n; ++i) {
        SdpMedia* m = nullptr;
        if (sdp_getMediaAtIndex(sdp, &m, i, &e))
            sip_freeSdpMedia(m);
    }
    char* text = nullptr;
    if (sdp_formSdpMessage(sdp, &text, &e))
        sdf_memfree(text);
    sip_freeSdpMessage(sdp);
    return 0;
}
