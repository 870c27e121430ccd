// Cost of the voice path: one frame of a two-way G.711 call through the packet pump's slots and the phone's
// audio manager beside the plain copies of the same frames, and the CPU share of the pump's and the
// switching thread over a paced call through the simulated DSP.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "audio/audio_bindings.h"
#include "audio/inca_cmd.h"
#include "audio/qel_audio_manager.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "sim/sim_board.h"
#include "sim/sim_dsp.h"
#include "sim/sim_voice.h"
#include "board/taudio.h"
#include "hxl/hxl_object_manager.h"
#include "paired_reporter.h"

namespace {

// A DSP whose channels always hold a packet and whose decoders take every packet.
class LoopDsp : public TAudioDsp {
public:
    int ReadAudioPacket(int, uint8_t* buffer, int, int) override
    {
        memcpy(buffer, mic_, 160);
        return 160;
    }
    int WriteAudioPacket(int, const uint8_t* data, int length) override
    {
        memcpy(speaker_, data, size_t(length));
        return length;
    }
    int VoiceFd(int) override { return -1; }
    int SetEncoderCodecType(int, int) override { return 0; }
    int ActivateEncoder(int) override { return 0; }
    int SetDecoderCodecType(int, int) override { return 0; }
    int GetEncoderCodecType(int) override { return 3; }
    int GetDecoderCodecType(int) override { return 3; }
    int SetEncoderPacketDurationMS(int, int) override { return 0; }
    int SetSilenceCompression(int, bool) override { return 0; }
    bool mic_on(int) override { return true; }
    bool GetPathState(int) override { return true; }
    void ulaw_to_alaw(uint8_t*, int) override { }
    void alaw_to_ulaw(uint8_t*, int) override { }
    void ProcessFrame() override { }
    bool IsIdle() override { return false; }

private:
    uint8_t mic_[160] = {0x55};
    uint8_t speaker_[160];
};

// The pump for the voice channels, an RTP slot that echoes the last frame written to it.
class BenchDevices : public AudioDevices {
public:
    explicit BenchDevices(TAudio* pump)
        : pump_(pump)
    {
    }
    void StartPump() override { }
    void StopPump() override { }
    int SetEncoder(int ch, int type) override { return pump_->SetEncoder(ch, type); }
    int SetDecoder(int ch, int type) override { return pump_->SetDecoder(ch, type); }
    int GetEncoderType(int ch) override { return pump_->GetEncoderType(ch); }
    int GetDecoderType(int ch) override { return pump_->GetDecoderType(ch); }
    int Read(uint8_t* buffer, uint8_t* header, int ch) override { return pump_->Read(buffer, header, ch); }
    bool Write(const uint8_t* buffer, int length, const uint8_t* header, int ch) override
    {
        return pump_->Write(buffer, length, header, ch);
    }
    int RtpRead(int, uint8_t* buffer, int, uint8_t* header) override
    {
        memcpy(buffer, rtp_, 160);
        memset(header, 0, 12);
        return 160;
    }
    int RtpWrite(int, const uint8_t* data, int length, const uint8_t*) override
    {
        if (data && length > 0)  // a frame of nothing writes nothing; a longer one keeps its first 160 bytes
            memcpy(rtp_, data, std::min(sizeof rtp_, size_t(length)));
        return 1;
    }
    int RtpPayloadType(int) override { return 0; }

private:
    TAudio* pump_;
    uint8_t rtp_[160] = {};
};

LoopDsp loop_dsp;

// The pump and the manager's pump binding; the RTP slot echoes the last frame written to it.
class EchoRtp : public PumpAudioDevices {
public:
    int RtpRead(int, uint8_t* buffer, int, uint8_t* header) override
    {
        memcpy(buffer, rtp_, 160);
        memset(header, 0, 12);
        return 160;
    }
    int RtpWrite(int, const uint8_t* data, int length, const uint8_t*) override
    {
        if (length == 160)
            memcpy(rtp_, data, 160);
        return 1;
    }
    int RtpPayloadType(int) override { return 0; }

private:
    uint8_t rtp_[160] = {};
};

// One 20 ms frame of a call on line 1: the pump's receive step, then the manager's cycle.
void BM_kx_call_frame(benchmark::State& state)
{
    TAudio::install(&loop_dsp);
    TAudio pump;
    BenchDevices devices(&pump);
    install_audio_devices(&devices);
    QelAudioManager manager;
    manager.Initialize();
    {
        AudioManager::ChangeLock guard(&manager);
        manager.ConnectRtpToAnalog(0);
        manager.ConnectAnalogToRtp(0);
    }
    for (auto _ : state) {
        pump.Receive(0);
        manager.Sync();
    }
    manager.Shutdown();
    install_audio_devices(nullptr);
    TAudio::install(static_cast<TAudioDsp*>(nullptr));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_kx_call_frame)->Name("kx/call_frame");

// The same frames moved by plain copies: two channel reads into slots, the slot reads, and the writes.
void BM_base_call_frame(benchmark::State& state)
{
    uint8_t mic[160] = {0x55}, slot[2][160], analog[160], rtp[160] = {}, out[160], speaker[160];
    for (auto _ : state) {
        memcpy(slot[0], mic, 160);
        memcpy(slot[1], mic, 160);
        memcpy(analog, slot[0], 160);
        memcpy(out, rtp, 160);
        memcpy(rtp, analog, 160);
        memcpy(speaker, out, 160);
        benchmark::DoNotOptimize(speaker);
        benchmark::DoNotOptimize(rtp);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_base_call_frame)->Name("base/call_frame");

// Prints what one second of call (50 frames) costs of one core.
class ShareReporter : public Paired_Reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        Paired_Reporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.benchmark_name() == "kx/call_frame")
                share_ = run.GetAdjustedCPUTime() * 50 / 1e9 * 100;
    }
    void Finalize() override
    {
        Paired_Reporter::Finalize();
        std::printf("\npump and audio manager per second of a two-way call: %.4f %% of one core\n", share_);
    }

private:
    double share_ = 0;
};

// CPU time (utime + stime, in clock ticks) of this process's threads with that name.
long thread_ticks(const char* name)
{
    long ticks = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
            continue;
        // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::atol(field.c_str());
            if (i == 15)
                stime = std::atol(field.c_str());
        }
        ticks += utime + stime;
    }
    closedir(d);
    return ticks;
}

// A paced call of `seconds` through the simulated DSP (a tone on the microphone, the speaker decoded), the
// pump's thread and the manager's switching thread; the RTP side echoes. Prints their CPU share.
void paced_call(int seconds)
{
    char folder[] = "/tmp/kx7_am_bench_XXXXXX";
    if (!mkdtemp(folder))
        return;
    sim::set_board_root(folder);
    if (!sim::add_dsp_devices())
        return;
    IncaCmd::firmware_file = std::string(folder) + "/inca_dsp.bin";
    std::ofstream(IncaCmd::firmware_file) << "fw";
    HXL_Singleton<QelIncaDspMgr>::instance()->Initialize();
    sim::voice_set_source(0, sim::voice_tone(1000, -10));
    sim::voice_set_source(1, sim::voice_silence());
    sim::voice_set_sink(0, [](const uint8_t*, size_t, int) {});
    EchoRtp devices;
    install_audio_devices(&devices);
    AudioManager* manager = AudioManager::instance();
    manager->Initialize();
    {
        AudioManager::ChangeLock guard(manager);
        manager->ConnectRtpToAnalog(0);
        manager->ConnectAnalogToRtp(0);
    }
    const long before = thread_ticks("audio") + thread_ticks("am_switch");
    timespec run {seconds, 0};
    while (nanosleep(&run, &run) != 0) { }
    const long after = thread_ticks("audio") + thread_ticks("am_switch");
    manager->Shutdown();
    sim::voice_set_source(0, nullptr);
    sim::voice_set_source(1, nullptr);
    sim::voice_set_sink(0, nullptr);
    install_audio_devices(nullptr);
    const double share = double(after - before) / double(sysconf(_SC_CLK_TCK)) / seconds * 100;
    std::printf("paced call of %d s: pump and switching threads used %.3f %% of one core (%ld ticks)\n", seconds, share,
        after - before);
    std::string rm = std::string("rm -rf ") + folder;
    (void)!std::system(rm.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    HXL_Object_Manager::start();
    ShareReporter reporter;
    const int status = kx_bench::run(argc, argv, &reporter, [] {
        // KX_CALL_SECONDS=0 skips the paced run.
        const char* seconds = std::getenv("KX_CALL_SECONDS");
        const int n = seconds ? std::atoi(seconds) : kx_bench::span(30, 1);
        if (n > 0)
            paced_call(n);
    });
    HXL_Object_Manager::stop();
    return status;
}
