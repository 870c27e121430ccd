// Fuzz target: SRTP and SRTCP unprotect with a fixed key, and protect-then-unprotect round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hxl/hxl_object_manager.h"
#include "rtp/srtp_context.h"

namespace {

const uint8_t kKey[16] = {
    0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0, 0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39};
const uint8_t kSalt[14] = {0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Object_Manager::start();
    return 0;
}

// First byte: bit 0 selects SRTCP, bit 1 a round trip (the rest is protected first and must come
// back unchanged), bit 2 the SSRC check of the SRTP decryptor. The rest is one datagram, or
// several separated by the byte pair "\xff\x00" through one context.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool rtcp = data[0] & 1, round_trip = data[0] & 2, check_ssrc = data[0] & 4;
    KX::SRTP_Encryptor rtp_enc(kKey, kSalt);
    KX::SRTP_Decryptor rtp_dec(kKey, kSalt, 0x11223344);
    KX::SRTCP_Encryptor rtcp_enc(kKey, kSalt);
    KX::SRTCP_Decryptor rtcp_dec(kKey, kSalt);
    for (size_t start = 1; start <= size;) {
        size_t stop = start;
        while (stop + 1 < size && !(data[stop] == 0xff && data[stop + 1] == 0x00))
            ++stop;
        if (stop + 1 >= size)
            stop = size;
        const uint8_t* packet = data + start;
        const size_t length = stop - start;
        uint8_t* out = nullptr;
        size_t out_length = 0;
        if (!round_trip) {
            if (rtcp)
                rtcp_dec.srtcp_unprotect(packet, length, &out, &out_length);
            else
                rtp_dec.decrypt(packet, length, &out, &out_length, check_ssrc);
        } else {
            uint8_t* wire = nullptr;
            size_t wire_length = 0;
            const int status = rtcp ? rtcp_enc.srtcp_protect(packet, length, &wire, &wire_length)
                                    : rtp_enc.encrypt(packet, length, &wire, &wire_length);
            if (status == 0) {
                const int back = rtcp ? rtcp_dec.srtcp_unprotect(wire, wire_length, &out, &out_length)
                                      : rtp_dec.decrypt(wire, wire_length, &out, &out_length, false);
                // A packet protected once comes back as it was.
                if (back != 0 || out_length != length || std::memcmp(out, packet, length) != 0)
                    std::abort();
            }
        }
        start = stop + 2;
    }
    return 0;
}
