// SIP kit benchmarks beside plain libosip2: decoding an INVITE with SDP (against
// osip_message_parse + sdp_message_parse), decoding it and answering 200 with SDP (against the
// same done by hand with libosip2), receiving it (decode, key comparison, dispatch) and forming
// the 200 alone. The ratios kit / libosip2 are printed at the end.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench_main.h"
#include "sipkit/null_hooks.h"
#include "sipkit/osip_memory.h"

namespace {

const char* kSdp =
    "v=0\r\no=kx 0 0 IN IP4 127.0.0.1\r\ns=korvan media\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 1962 RTP/AVP 0 8 18 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";

std::string invite(long n)
{
    std::string sdp = "v=0\r\no=peer 1 1 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\nm=audio 4000 RTP/AVP "
                      "0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    return "INVITE sip:100@127.0.0.1:5062 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK" +
        std::to_string(n) +
        "\r\nFrom: \"Peer\" <sip:200@10.0.0.5>;tag=abc\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: bench-" +
        std::to_string(n) +
        "@10.0.0.5\r\nCSeq: 1 INVITE\r\nContact: <sip:200@10.0.0.5>\r\nMax-Forwards: 70\r\nUser-Agent: bench\r\nAllow: "
        "INVITE, ACK, BYE\r\n"
        "Content-Type: application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

Sdf_st_initData* profile()
{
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

void BM_ReceiveInvite(benchmark::State& state)
{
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

void BM_Form200WithSdp(benchmark::State& state)
{
    Sdf_st_error e;
    std::string text = invite(0);
    Sdf_st_callObject* co = nullptr;
    sdf_ivk_uaInitCall(&co, &e);
    sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &e);
    sdf_ivk_uaSetInitDataInCallObject(co, profile(), &e);
    for (auto _ : state) {
        if (!sdf_ivk_uaFormResponse(200, "INVITE", co, &e))
            state.SkipWithError("form");
        sdf_listDeleteAll(&co->pUasTransaction->slMsgBodyList, &e);
        sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, co->pUasTransaction, &e);
        sdf_ivk_uaSetAllMsgBody(co->pUasTransaction, &e);
        char* out = nullptr;
        Sdf_ty_u32bit len = 0;
        if (!sip_formMessage(co->pUasTransaction->pSipMsg, &out, &len, &e))
            state.SkipWithError("serialise");
        benchmark::DoNotOptimize(len);
        sdf_memfree(out);
    }
    sdf_ivk_uaFreeCallObject(&co);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Form200WithSdp)->Unit(benchmark::kMicrosecond);

// A call that rings and is cancelled, as the phone answers it: 100, 180 and 487 formed and sent on the
// received INVITE (each written, recorded for retransmitted requests, the 487 retransmitted until its
// ACK). Receiving the INVITE and freeing the call are not timed.
void BM_RingAndCancelAnswers(benchmark::State& state)
{
    Sdf_st_error e;
    static long n = 1 << 20;  // branches of their own
    long since_reset = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Answered transactions stay recorded for 32 s, by a timer the benchmark never runs.
        if (++since_reset == 4096) {
            since_reset = 0;
            sdf_ivk_uaCloseToolkit(&e);
            sdf_ivk_uaInitToolkit(&e);
        }
        std::string text = invite(n++);
        Sdf_st_callObject* co = nullptr;
        sdf_ivk_uaInitCall(&co, &e);
        sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &e);
        sdf_ivk_uaSetInitDataInCallObject(co, profile(), &e);
        if (!sdf_ivk_uaHandleCall(&co, nullptr, &e)) {
            state.SkipWithError(e.ErrMsg);
            sdf_ivk_uaFreeCallObject(&co);
            break;
        }
        state.ResumeTiming();
        for (Sdf_ty_u16bit code : {100, 180, 487})
            if (!sdf_ivk_uaFormResponse(code, "INVITE", co, &e) ||
                !sdf_ivk_uaSendCallToPeer(co, co->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &e))
                state.SkipWithError(e.ErrMsg);
        state.PauseTiming();
        sdf_ivk_uaFreeCallObject(&co);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingAndCancelAnswers)->Unit(benchmark::kMicrosecond);

// ---- libosip2 by hand: the baselines ----

const std::string& benchInvite()
{
    static const std::string text = invite(7);
    return text;
}

// The message and its SDP body parsed by libosip2.
osip_message_t* osipParse(benchmark::State& state, const std::string& text, sdp_message_t** sdp)
{
    osip_message_t* o = nullptr;
    osip_message_init(&o);
    if (osip_message_parse(o, text.data(), text.size()) != 0)
        state.SkipWithError("parse");
    osip_body_t* body = static_cast<osip_body_t*>(osip_list_get(&o->bodies, 0));
    sdp_message_init(sdp);
    if (body == nullptr || sdp_message_parse(*sdp, body->body) != 0)
        state.SkipWithError("sdp");
    return o;
}

// The message decoded by the kit into a new call object.
Sdf_st_callObject* kitDecode(benchmark::State& state, const std::string& text)
{
    Sdf_st_error e;
    Sdf_st_callObject* co = nullptr;
    sdf_ivk_uaInitCall(&co, &e);
    if (sdf_ivk_uaDecodeMessage(co, text.data(), (Sdf_ty_u32bit)text.size(), 0x20, nullptr, &e) != Sdf_en_valid)
        state.SkipWithError(e.ErrMsg);
    return co;
}

// Parses the INVITE and its SDP body.
void BM_OsipParse(benchmark::State& state)
{
    const std::string& text = benchInvite();
    for (auto _ : state) {
        sdp_message_t* sdp = nullptr;
        osip_message_t* o = osipParse(state, text, &sdp);
        sdp_message_free(sdp);
        osip_message_free(o);
    }
}
BENCHMARK(BM_OsipParse)->Unit(benchmark::kMicrosecond);

// Parses the INVITE and its SDP, then forms and writes a 200 with a To tag, Contact and SDP.
void BM_OsipParseAnd200(benchmark::State& state)
{
    const std::string& text = benchInvite();
    sdp_message_t* mine = nullptr;
    sdp_message_init(&mine);
    sdp_message_parse(mine, kSdp);
    for (auto _ : state) {
        sdp_message_t* sdp = nullptr;
        osip_message_t* o = osipParse(state, text, &sdp);
        osip_message_t* r = nullptr;
        osip_message_init(&r);
        osip_message_set_version(r, osip_strdup("SIP/2.0"));
        osip_message_set_status_code(r, 200);
        osip_message_set_reason_phrase(r, osip_strdup("OK"));
        for (int i = 0; i < osip_list_size(&o->vias); ++i) {
            osip_via_t* v = nullptr;
            osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&o->vias, i)), &v);
            osip_list_add(&r->vias, v, -1);
        }
        osip_from_clone(o->from, &r->from);
        osip_to_clone(o->to, &r->to);
        osip_to_set_tag(r->to, osip_strdup("a6c85cf"));
        osip_call_id_clone(o->call_id, &r->call_id);
        osip_cseq_clone(o->cseq, &r->cseq);
        osip_message_set_contact(r, "<sip:100@127.0.0.1:5062>");
        osip_message_set_content_type(r, "application/sdp");
        char* sdpText = nullptr;
        sdp_message_to_str(mine, &sdpText);
        osip_message_set_body(r, sdpText, std::strlen(sdpText));
        osip_free(sdpText);
        char* out = nullptr;
        size_t len = 0;
        if (osip_message_to_str(r, &out, &len) != 0)
            state.SkipWithError("write");
        benchmark::DoNotOptimize(len);
        osip_free(out);
        osip_message_free(r);
        sdp_message_free(sdp);
        osip_message_free(o);
    }
    sdp_message_free(mine);
}
BENCHMARK(BM_OsipParseAnd200)->Unit(benchmark::kMicrosecond);

// ---- the kit on the same work ----

// Decodes the INVITE into a call object (headers, bodies, SDP, key, transaction).
void BM_KitDecode(benchmark::State& state)
{
    const std::string& text = benchInvite();
    for (auto _ : state) {
        Sdf_st_callObject* co = kitDecode(state, text);
        sdf_ivk_uaFreeCallObject(&co);
    }
}
BENCHMARK(BM_KitDecode)->Unit(benchmark::kMicrosecond);

// The same decode with libosip2's blocks from glibc's malloc and its thread cache.
void BM_KitDecodeGlibcMemory(benchmark::State& state)
{
    const std::string& text = benchInvite();
    osip_set_allocators(std::malloc, std::realloc, std::free);
    for (auto _ : state) {
        Sdf_st_callObject* co = kitDecode(state, text);
        sdf_ivk_uaFreeCallObject(&co);
    }
    osip_set_allocators(sipkit::osipAllocate, sipkit::osipResize, sipkit::osipRelease);
}
BENCHMARK(BM_KitDecodeGlibcMemory)->Unit(benchmark::kMicrosecond);

// Decodes the INVITE and forms and writes the 200 with the profile's SDP.
void BM_KitDecodeAnd200(benchmark::State& state)
{
    const std::string& text = benchInvite();
    Sdf_st_error e;
    for (auto _ : state) {
        Sdf_st_callObject* co = kitDecode(state, text);
        sdf_ivk_uaSetInitDataInCallObject(co, profile(), &e);
        if (!sdf_ivk_uaFormResponse(200, "INVITE", co, &e))
            state.SkipWithError("form");
        sdf_ivk_uaFillDefaultSdpInMsgBodyList(co, co->pUasTransaction, &e);
        sdf_ivk_uaSetAllMsgBody(co->pUasTransaction, &e);
        char* out = nullptr;
        Sdf_ty_u32bit len = 0;
        if (!sip_formMessage(co->pUasTransaction->pSipMsg, &out, &len, &e))
            state.SkipWithError("serialise");
        benchmark::DoNotOptimize(len);
        sdf_memfree(out);
        sdf_ivk_uaFreeCallObject(&co);
    }
}
BENCHMARK(BM_KitDecodeAnd200)->Unit(benchmark::kMicrosecond);

// Console output as usual, with each run's time per iteration kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;  // CPU time: the median of repetitions when there are any
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                ns[name] = r.GetAdjustedCPUTime() * 1000.0;
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && r.repetitions <= 1)
                ns[name] = r.GetAdjustedCPUTime() * 1000.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    sipkit::keepOsipBlocksOnThisThread();  // the benchmarks run here, as the phone parses on its dispatch thread
    RatioReporter reporter;
    return kx_bench::run(argc, argv, &reporter, [&] {
        auto ratio = [&](const char* what, const char* kit_name, const char* kit, const std::string& base_name,
                         const std::string& base) {
            auto k = reporter.ns.find(kit), b = reporter.ns.find(base);
            if (k == reporter.ns.end() || b == reporter.ns.end() || b->second <= 0) {
                kx_bench::fail(std::string("no ratio for ") + what + ": a run is missing");
                return;
            }
            std::printf("%-34s %s %8.2f us  %s %8.2f us  ratio %.2f\n", what, kit_name, k->second / 1000,
                base_name.c_str(), b->second / 1000, k->second / b->second);
        };
        ratio("decode INVITE+SDP", "kit", "BM_KitDecode", "libosip2", "BM_OsipParse");
        ratio("decode INVITE+SDP and form 200+SDP", "kit", "BM_KitDecodeAnd200", "libosip2", "BM_OsipParseAnd200");
        ratio("decode INVITE+SDP, osip memory", "cached", "BM_KitDecode", "glibc", "BM_KitDecodeGlibcMemory");
    });
}
