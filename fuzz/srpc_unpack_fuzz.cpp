// Fuzz target: unpacking a received block into a bounded buffer, and packing the result back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "diag/srpc_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the room of the destination, as a caller's expected size would.
    int capacity = data[0] * 6;
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
    int n = VF_Srpc::SrpcUnpack(data + 1, static_cast<int>(size - 1), out.data(), capacity);
    if (n > capacity)
        abort();
    if (n > 0) {
        std::vector<uint8_t> packed(VF_Srpc::kPackedMax);
        int p = VF_Srpc::SrpcPack(out.data(), n, packed.data(), VF_Srpc::kPackedMax);
        if (p >= 0) {
            std::vector<uint8_t> again(static_cast<size_t>(n));
            if (VF_Srpc::SrpcUnpack(packed.data(), p, again.data(), n) != n ||
                again != std::vector<uint8_t>(out.begin(), out.begin() + n))
                abort();
        }
    }
    return 0;
}
