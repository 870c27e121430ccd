// SIP kit benchmarks: receiving an INVITE (decode, key comparison, dispatch) and answering it
// with a 200 carrying SDP (form and serialise).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "sipkit/null_hooks.h"

namespace {

const char* kSdp =
    "v=0\r\no=kx 0 0 IN IP4 127.0.0.1\r\ns=korvan media\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 1962 RTP/AVP 0 8 18 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";

std::string invite(long n) {
  std::string sdp = "v=0\r\no=peer 1 1 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
  return "INVITE sip:100@127.0.0.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK" + std::to_string(n) +
         "\r\nFrom: \"Peer\" <sip:200@10.0.0.5>;tag=abc\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: bench-" + std::to_string(n) +
         "@10.0.0.5\r\nCSeq: 1 INVITE\r\nContact: <sip:200@10.0.0.5>\r\nMax-Forwards: 70\r\nUser-Agent: bench\r\nAllow: INVITE, ACK, BYE\r\n"
         "Content-Type: application/sdp\r\nContent-Length: " +
         std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

Sdf_st_initData* profile() {
  static Sdf_st_initData* p = [] {
    Sdf_st_initData* d = nullptr;
    Sdf_st_error e;
    sdf_ivk_uaInitInitData(&d, &e);
    sdf_ivk_uaSetDefaultFrom(d, "\"Phone\"", "100@127.0.0.1", 5062, "sip", &e);
    sdf_ivk_uaAddDefaultContact(d, "100", "100@127.0.0.1", 5062, "sip", &e);
    sdf_ivk_uaSetDefaultTransport(d, "127.0.0.1", 5062, &e);
    sdf_ivk_uaAddDefaultHeader(d, "Allow", "INVITE, BYE, CANCEL, ACK, OPTIONS", 1, &e);
    SipMsgBody* b = nullptr;
    sdf_ivk_uaCreateMessageBodyFromBuffer(&b, "application/sdp", kSdp, (Sdf_ty_u32bit)std::strlen(kSdp), &e);
    sdf_ivk_uaAddDefaultMsgBody(d, b, &e);
    sip_freeSipMsgBody(b);
    return d;
  }();
  return p;
}

void BM_ReceiveInvite(benchmark::State& state) {
  Sdf_st_error e;
  std::string first = invite(0);
  Sdf_st_callObject* stored = nullptr;
  sdf_ivk_uaInitCall(&stored, &e);
  sdf_ivk_uaDecodeMessage(stored, first.data(), (Sdf_ty_u32bit)first.size(), 0x20, nullptr, &e);
  static long n = 1;  // fresh branches across the runs of this function
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = invite(n++);
    state.ResumeTiming();
    Sdf_st_callObject* co = nullptr;
    sdf_ivk_uaInitCall(&co, &e);
    if (sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &e) != Sdf_en_valid) {
      state.SkipWithError(e.ErrMsg);
      sdf_ivk_uaFreeCallObject(&co);
      break;
    }
    sdf_ivk_uaSetInitDataInCallObject(co, profile(), &e);
    Sdf_ty_u8bit r = 0;
    sdf_ivk_uaCompareCallObjectKeys(stored, co, nullptr, &r, &e);
    if (!sdf_ivk_uaHandleCall(&co, nullptr, &e)) {
      state.SkipWithError(e.ErrMsg);
      sdf_ivk_uaFreeCallObject(&co);
      break;
    }
    benchmark::DoNotOptimize(r);
    sdf_ivk_uaFreeCallObject(&co);
  }
  sdf_ivk_uaFreeCallObject(&stored);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveInvite)->Unit(benchmark::kMicrosecond);

void BM_Form200WithSdp(benchmark::State& state) {
  Sdf_st_error e;
  std::string text = invite(0);
  Sdf_st_callObject* co = nullptr;
  sdf_ivk_uaInitCall(&co, &e);
  sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &e);
  sdf_ivk_uaSetInitDataInCallObject(co, profile(), &e);
  for (auto _ : state) {
    if (!sdf_ivk_uaFormResponse(200, "INVITE", co, &e)) state.SkipWithError("form");
    sdf_listDeleteAll(&co->pUasTransaction->slMsgBodyList, &e);
    sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, co->pUasTransaction, &e);
    sdf_ivk_uaSetAllMsgBody(co->pUasTransaction, &e);
    char* out = nullptr;
    Sdf_ty_u32bit len = 0;
    if (!sip_formMessage(co->pUasTransaction->pSipMsg, &out, &len, &e)) state.SkipWithError("serialise");
    benchmark::DoNotOptimize(len);
    sdf_memfree(out);
  }
  sdf_ivk_uaFreeCallObject(&co);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Form200WithSdp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
