// Cost of one packet through the jitter buffer: a put followed by a 20 ms take.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_main.h"
#include "hxl/hxl_object_manager.h"
#include "rtp/jitter_buffer.h"
#include "rtp/rtp_buffer.h"

namespace {

// Index-form owner with a clock that advances 20 ms per packet.
class BenchOwner : public cJB_CallBack {
public:
    using cJB_CallBack::FreePacket;
    uint32_t now = 0;
    uint32_t GetTime() override { return now; }
    void FreePacket(uint32_t) override { }
};

void BM_CorePutTake(benchmark::State& state)
{
    BenchOwner owner;
    JitterBuffer* jb = JB_Create(&owner, 20);
    LogEnable(jb, 1);
    uint32_t seq = 0;
    for (auto _ : state) {
        owner.now = seq * 160;
        PutPacket(jb, seq % 100, seq * 160, static_cast<uint16_t>(seq), 160);
        uint32_t a, b;
        Get20ms(jb, &a, &b);
        benchmark::DoNotOptimize(a);
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
    JB_Delete(jb);
}
BENCHMARK(BM_CorePutTake);

// Arrival clock that the benchmark moves 20 ms per packet.
class BenchClock : public RTP_Clock {
public:
    timespec now {0, 0};
    timespec Now() const override { return now; }
    void step()
    {
        now.tv_nsec += 20000000;
        if (now.tv_nsec >= 1000000000) {
            now.tv_nsec -= 1000000000;
            ++now.tv_sec;
        }
    }
};

// The receiver's path: a put under the buffer's monitor, then a take that copies the frame out.
void BM_BufferPutTake(benchmark::State& state)
{
    BenchClock clock;
    RTP_Buffer buffer(4, state.range(0) != 0, clock);
    uint8_t payload[160] = {};
    uint8_t frame[320];
    uint32_t seq = 0;
    for (auto _ : state) {
        clock.step();
        {
            KX::MonitorLock lock(buffer);
            buffer.PutPacket(seq, seq * 160, 0, payload, sizeof payload);
        }
        {
            KX::MonitorLock lock(buffer);
            RTP_Packet_Interface* queue = buffer.GetPacketInterface();
            if (queue->HasPacket()) {
                const RTP_Buffer_Packet* p = queue->Front();
                std::memcpy(frame, p->payload, static_cast<size_t>(p->length));
                queue->Release();
            }
        }
        benchmark::DoNotOptimize(frame);
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferPutTake)->ArgName("adaptive")->Arg(0)->Arg(1);

}  // namespace

// The support library runs around all benchmarks: the core traces through its debug group.
int main(int argc, char** argv)
{
    HXL_Object_Manager::start();
    const int status = kx_bench::run(argc, argv);
    HXL_Object_Manager::stop();
    return status;
}
