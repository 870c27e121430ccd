// Benchmarks of media security: SRTP protect and unprotect of one voice packet and the creation
// of a context, each beside libsrtp2's AES-CM/HMAC-SHA1-80 in the same run, with the ratio printed;
// the floor of that work (OpenSSL's AES-128-CTR and HMAC-SHA1 on the same packet, contexts kept)
// beside both, since Debian's libsrtp2 is built on NSS; and one complete MIKEY Diffie-Hellman exchange.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_string.h"
#include "rtp/mikey_sa.h"
#include "rtp/srtp_context.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kSalt[14] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
constexpr uint32_t kSsrc = 0x01020304;
// One packet per iteration, each with a new index: the receivers' replay windows accept them all.
constexpr int kPackets = 1 << 17;

// A 20 ms G.711 packet: 12-byte header, 160 bytes of payload.
std::vector<uint8_t> voice_packet(uint32_t n)
{
    std::vector<uint8_t> p(12 + 160, 0xD5);
    p[0] = 0x80;
    p[2] = uint8_t(n >> 8), p[3] = uint8_t(n);
    p[4] = uint8_t(n >> 17), p[5] = uint8_t(n >> 9), p[6] = uint8_t(n << 7 >> 8), p[7] = 0;
    p[8] = 0x01, p[9] = 0x02, p[10] = 0x03, p[11] = 0x04;
    return p;
}

// The library's session with the default RTP and RTCP policies (AES-CM, HMAC-SHA1 80-bit tag).
struct LibSrtp {
    srtp_t session = nullptr;
    explicit LibSrtp(srtp_ssrc_type_t type)
    {
        uint8_t key[30];
        std::memcpy(key, kKey, 16);
        std::memcpy(key + 16, kSalt, 14);
        srtp_policy_t policy {};
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = type;
        policy.key = key;
        policy.window_size = 128;
        if (srtp_create(&session, &policy) != srtp_err_status_ok)
            session = nullptr;
    }
    ~LibSrtp()
    {
        if (session)
            srtp_dealloc(session);
    }
};

void BM_Protect_Kx7(benchmark::State& state)
{
    KX::SRTP_Encryptor enc(kKey, kSalt);
    std::vector<uint8_t> packet = voice_packet(0);
    uint32_t n = 0;
    for (auto _ : state) {
        ++n;
        packet[2] = uint8_t(n >> 8), packet[3] = uint8_t(n);
        uint8_t* out = nullptr;
        size_t len = 0;
        if (enc.encrypt(packet.data(), packet.size(), &out, &len) != 0)
            state.SkipWithError("encrypt");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Protect_Kx7)->Iterations(kPackets);

void BM_Protect_LibSrtp2(benchmark::State& state)
{
    LibSrtp lib(ssrc_any_outbound);
    std::vector<uint8_t> packet = voice_packet(0);
    uint8_t buffer[256];
    uint32_t n = 0;
    for (auto _ : state) {
        ++n;
        packet[2] = uint8_t(n >> 8), packet[3] = uint8_t(n);
        std::memcpy(buffer, packet.data(), packet.size());  // the system's contexts copy too
        int len = int(packet.size());
        if (srtp_protect(lib.session, buffer, &len) != srtp_err_status_ok)
            state.SkipWithError("srtp_protect");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Protect_LibSrtp2)->Iterations(kPackets);

// What protecting one packet costs at the least: the payload enciphered with AES-128-CTR from a
// per-packet counter block, then HMAC-SHA1 over header, payload and roll-over counter, truncated to
// 80 bits. Both contexts are made once and only re-keyed with their kept key, as a stream would.
struct OpenSslFloor {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* mac_kind = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = mac_kind ? EVP_MAC_CTX_new(mac_kind) : nullptr;
    bool ready = false;
    OpenSslFloor()
    {
        const uint8_t auth_key[20] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
        ready = cipher && mac && EVP_EncryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, kKey, nullptr) == 1 &&
            EVP_MAC_init(mac, auth_key, sizeof auth_key, params) == 1;
    }
    ~OpenSslFloor()
    {
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(mac_kind);
        EVP_CIPHER_CTX_free(cipher);
    }
    // Protects the 172-byte packet in place into out (182 bytes); false on a library failure.
    bool protect(const uint8_t* packet, size_t len, uint32_t index, uint8_t* out)
    {
        uint8_t iv[16] = {};
        std::memcpy(iv, kSalt, 14);
        iv[4] ^= uint8_t(kSsrc >> 24), iv[5] ^= uint8_t(kSsrc >> 16), iv[6] ^= uint8_t(kSsrc >> 8),
            iv[7] ^= uint8_t(kSsrc);
        iv[10] ^= uint8_t(index >> 24), iv[11] ^= uint8_t(index >> 16), iv[12] ^= uint8_t(index >> 8),
            iv[13] ^= uint8_t(index);
        std::memcpy(out, packet, 12);
        int n = 0;
        if (EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv) != 1 ||
            EVP_EncryptUpdate(cipher, out + 12, &n, packet + 12, int(len - 12)) != 1)
            return false;
        const uint8_t roc[4] = {0, 0, 0, uint8_t(index >> 16)};
        uint8_t tag[20];
        size_t tag_len = 0;
        if (EVP_MAC_init(mac, nullptr, 0, nullptr) != 1 || EVP_MAC_update(mac, out, len) != 1 ||
            EVP_MAC_update(mac, roc, sizeof roc) != 1 || EVP_MAC_final(mac, tag, &tag_len, sizeof tag) != 1)
            return false;
        std::memcpy(out + len, tag, 10);
        return true;
    }
};

void BM_Protect_OpenSslFloor(benchmark::State& state)
{
    OpenSslFloor floor;
    if (!floor.ready)
        state.SkipWithError("OpenSSL contexts");
    std::vector<uint8_t> packet = voice_packet(0);
    uint8_t buffer[256];
    uint32_t n = 0;
    for (auto _ : state) {
        ++n;
        packet[2] = uint8_t(n >> 8), packet[3] = uint8_t(n);
        if (!floor.protect(packet.data(), packet.size(), n, buffer))
            state.SkipWithError("protect");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Protect_OpenSslFloor)->Iterations(kPackets);

// Protected packets of a stream, made before the timed loop.
template <typename Protect> std::vector<std::vector<uint8_t>> protected_stream(Protect protect)
{
    std::vector<std::vector<uint8_t>> out;
    out.reserve(kPackets);
    for (uint32_t n = 1; n <= uint32_t(kPackets); ++n)
        out.push_back(protect(voice_packet(n)));
    return out;
}

void BM_Unprotect_Kx7(benchmark::State& state)
{
    KX::SRTP_Encryptor enc(kKey, kSalt);
    const auto wire = protected_stream([&](const std::vector<uint8_t>& p) {
        uint8_t* out = nullptr;
        size_t len = 0;
        enc.encrypt(p.data(), p.size(), &out, &len);
        return std::vector<uint8_t>(out, out + len);
    });
    KX::SRTP_Decryptor dec(kKey, kSalt, kSsrc);
    size_t i = 0;
    for (auto _ : state) {
        uint8_t* out = nullptr;
        size_t len = 0;
        if (dec.decrypt(wire[i].data(), wire[i].size(), &out, &len, true) != 0)
            state.SkipWithError("decrypt");
        ++i;
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Unprotect_Kx7)->Iterations(kPackets);

void BM_Unprotect_LibSrtp2(benchmark::State& state)
{
    LibSrtp sender(ssrc_any_outbound);
    const auto wire = protected_stream([&](std::vector<uint8_t> p) {
        p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
        int len = 172;
        srtp_protect(sender.session, p.data(), &len);
        p.resize(size_t(len));
        return p;
    });
    LibSrtp receiver(ssrc_any_inbound);
    uint8_t buffer[256];
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(buffer, wire[i].data(), wire[i].size());
        int len = int(wire[i].size());
        if (srtp_unprotect(receiver.session, buffer, &len) != srtp_err_status_ok)
            state.SkipWithError("srtp_unprotect");
        ++i;
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Unprotect_LibSrtp2)->Iterations(kPackets);

void BM_CreateContext_Kx7(benchmark::State& state)
{
    for (auto _ : state) {
        KX::SRTP_Encryptor enc(kKey, kSalt);
        benchmark::DoNotOptimize(&enc);
    }
}
BENCHMARK(BM_CreateContext_Kx7);

void BM_CreateContext_LibSrtp2(benchmark::State& state)
{
    for (auto _ : state) {
        LibSrtp lib(ssrc_any_outbound);
        benchmark::DoNotOptimize(lib.session);
    }
}
BENCHMARK(BM_CreateContext_LibSrtp2);

// Request, processing, response and processing between two associations: three
// 1536-bit exponentiations plus one on the initiator's side, two key derivations each.
void BM_MikeyDhExchange(benchmark::State& state)
{
    MIKEY_SA a, b;
    a.init("alice@192.0.2.1");
    b.init("bob@192.0.2.2");
    HXL_String request, response;
    for (auto _ : state) {
        if (a.create_request(1, 2, request) != 0 || b.process_message(request.c_str()) != 0 ||
            b.create_response(3, 4, response) != 0 || a.process_message(response.c_str()) != 0 ||
            std::memcmp(a.get_key(), b.get_key(), 16) != 0)
            state.SkipWithError("exchange failed");
    }
}
BENCHMARK(BM_MikeyDhExchange)->Unit(benchmark::kMillisecond);

// Console output, keeping each run's time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            ns[run.benchmark_name()] = run.GetAdjustedRealTime() *
                (run.time_unit == benchmark::kMillisecond          ? 1e6
                        : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                                   : 1.0);
        ConsoleReporter::ReportRuns(runs);
    }
    // Time per iteration of the first run whose name begins with prefix; 0 when there is none.
    double time_of(const std::string& prefix) const
    {
        for (const auto& [name, value] : ns)
            if (name.rfind(prefix, 0) == 0)
                return value;
        return 0;
    }
};

// Each of ours beside libsrtp2's, and the floor.
void print_ratios(const RatioReporter& reporter)
{
    std::printf("\nper 172-byte packet     kx7 (OpenSSL AES-CTR, TMMH)   libsrtp2 (AES-CM, HMAC-SHA1-80)   ratio\n");
    for (const char* what : {"Protect", "Unprotect", "CreateContext"}) {
        const double ours = reporter.time_of(std::string("BM_") + what + "_Kx7");
        const double theirs = reporter.time_of(std::string("BM_") + what + "_LibSrtp2");
        if (ours <= 0 || theirs <= 0) {
            kx_bench::fail(std::string("no ratio for ") + what + ": a run is missing");
            continue;
        }
        std::printf("%-22s  %12.1f ns                 %12.1f ns                      %.3g\n", what, ours, theirs,
            ours / theirs);
    }
    // libsrtp2 here is NSS-backed: the floor says how far either is from what the work needs.
    const double floor = reporter.time_of("BM_Protect_OpenSslFloor");
    if (floor <= 0)
        kx_bench::fail("no floor for Protect: its run is missing");
    else {
        std::printf("Protect floor (OpenSSL AES-128-CTR + HMAC-SHA1-80, kept contexts): %.1f ns\n", floor);
        for (const char* who : {"Kx7", "LibSrtp2"}) {
            const double t = reporter.time_of(std::string("BM_Protect_") + who);
            if (t > 0)
                std::printf("  %-8s / floor: %.3g\n", who, t / floor);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    HXL_Object_Manager::start();
    srtp_init();
    RatioReporter reporter;
    const int status = kx_bench::run(argc, argv, &reporter, [&] { print_ratios(reporter); });
    srtp_shutdown();
    HXL_Object_Manager::stop();
    return status;
}
