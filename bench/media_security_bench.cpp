// Benchmarks of media security: SRTP protect and unprotect of one voice packet, and
// one complete MIKEY Diffie-Hellman exchange.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_string.h"
#include "rtp/mikey_sa.h"
#include "rtp/srtp_context.h"

namespace {

// Runs the support library (strings, debug groups, singletons) for the length of a benchmark.
struct LibraryScope {
  LibraryScope() { HXL_Object_Manager::start(); }
  ~LibraryScope() { HXL_Object_Manager::stop(); }
};

// One 20 ms G.711 packet (12-byte header, 160 bytes of payload) protected by the sender
// and unprotected by the receiver, sequence numbers advancing as in a call.
void BM_SrtpProtectUnprotect(benchmark::State& state) {
  LibraryScope library;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t salt[14] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
  const uint32_t ssrc = 0x01020304;
  KX::SRTP_Encryptor enc(key, salt);
  KX::SRTP_Decryptor dec(key, salt, ssrc);
  std::vector<uint8_t> packet(12 + 160, 0xFF);
  packet[0] = 0x80;
  packet[8] = 0x01, packet[9] = 0x02, packet[10] = 0x03, packet[11] = 0x04;
  uint16_t seq = 0;
  for (auto _ : state) {
    packet[2] = uint8_t(seq >> 8);
    packet[3] = uint8_t(seq);
    ++seq;
    uint8_t* out = nullptr;
    size_t len = 0;
    if (enc.encrypt(packet.data(), packet.size(), &out, &len) != 0) state.SkipWithError("encrypt");
    if (dec.decrypt(out, len, &out, &len, true) != 0) state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SrtpProtectUnprotect);

// Request, processing, response and processing between two associations: three
// 1536-bit exponentiations plus one on the initiator's side, two key derivations each.
void BM_MikeyDhExchange(benchmark::State& state) {
  LibraryScope library;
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
}
BENCHMARK(BM_MikeyDhExchange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
