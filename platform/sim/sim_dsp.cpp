// The simulated DSP's command channel: block store, command log, firmware and fault injection.
#include "sim/sim_dsp.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "sim/dsp_requests.h"
#include "sim/sim_board.h"
#include "sim/sim_device.h"
#include "sim/sim_voice.h"

namespace {

constexpr size_t MAX_LOG = 65536;
// The commands written kept for tests to read (from the last clear): a running phone writes some
// with every call, so the record is kept short enough that its memory stays small once it is full.
constexpr size_t COMMAND_LOG = 4096;
// Room for that many of the longest block the phone writes (a header word and 255 halfwords).
constexpr size_t COMMAND_LOG_BYTES = COMMAND_LOG * (4 + 255 * 2);
constexpr size_t PACED_BACKLOG = 8;
constexpr size_t SIGNAL_BACKLOG = 1600;  // samples a signal keeps for an encoder that does not take them (200 ms)
constexpr size_t SIGNAL_CUSHION_FRAMES = 2;  // frames a signal gathers before it is taken (40 ms)
constexpr size_t MAX_FRAME_SAMPLES = 160;  // the longest frame an encoder makes (20 ms of G.711)

// The DSP firmware's signal numbers on a voice channel's input pins: the microphone after the front end,
// and the decoded voice of channels 0 and 1.
constexpr uint32_t SIG_MIC = 18;
constexpr uint32_t SIG_DECODED0 = 28;

uint32_t write_form(uint32_t id) { return (id | 0x06000000u) & 0x7FFFFFFFu; }

size_t block_length(uint32_t header) { return (header & 0xFF) * 2 + 4; }

uint32_t get_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> empty_block(uint32_t header)
{
    std::vector<uint8_t> block(block_length(header), 0);
    for (int i = 0; i < 4; ++i)
        block[i] = uint8_t(header >> (24 - 8 * i));
    return block;
}

struct Dsp_State {
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    std::vector<uint8_t> reply;
    bool reply_ready = false;
    std::vector<uint8_t> firmware;
    unsigned resets = 0;
    unsigned restarts = 0;
    sim::Dsp_Fault fault = sim::Dsp_Fault::none;
    std::deque<std::vector<uint8_t>> encoded[2];
    std::vector<std::vector<uint8_t>> written[2];
    // The signals that feed a voice channel's encoder besides its own source, as 16-bit samples waiting
    // to be taken: each channel's decoded voice (for the other channel's cross path) and the microphone
    // (channel 0's source, for channel 1's encoder path). The samples wait oldest first in a ring of the
    // backlog's size, so that a frame goes in and out by copies, without an allocation.
    struct Signal {
        int16_t ring[SIGNAL_BACKLOG] = {};
        size_t first = 0;  // where the oldest waits
        size_t count = 0;
        bool taken = false;  // an encoder pin took it at its last packet
        bool filling = true;  // waiting for the cushion after a start or after it ran dry
        size_t size() const { return count; }
        // Drops the oldest n (all, when fewer wait).
        void drop(size_t n)
        {
            n = std::min(n, count);
            first = (first + n) % SIGNAL_BACKLOG;
            count -= n;
        }
        // Appends n samples, the oldest dropped beyond the backlog.
        void append(const int16_t* samples, size_t n)
        {
            if (n > SIGNAL_BACKLOG) {
                samples += n - SIGNAL_BACKLOG;
                n = SIGNAL_BACKLOG;
            }
            if (count + n > SIGNAL_BACKLOG)
                drop(count + n - SIGNAL_BACKLOG);
            const size_t at = (first + count) % SIGNAL_BACKLOG, part = std::min(n, SIGNAL_BACKLOG - at);
            std::memcpy(ring + at, samples, part * sizeof *samples);
            std::memcpy(ring, samples + part, (n - part) * sizeof *samples);
            count += n;
        }
        // Adds the oldest n samples (n at most size()) to mix and drops them.
        void take(int* mix, size_t n)
        {
            for (size_t i = 0; i < n; ++i)
                mix[i] += ring[(first + i) % SIGNAL_BACKLOG];
            drop(n);
        }
    };
    Signal decoded[2];
    Signal microphone;
    size_t written_limit[2] = {0, 0};  // packets of each channel kept for a test that asked
};

// The record of the commands written, in storage of its own that is set aside with the program and touched
// only as it fills: records allocated one by one on the heap, among the short-lived blocks of the calls
// that wrote them, would keep the heap's pages around them from going back to the system after the calls.
class Command_Log {
public:
    void add(const uint8_t* p, size_t n)
    {
        const size_t start = count_ ? ends_[count_ - 1] : 0;
        if (count_ == COMMAND_LOG || n > COMMAND_LOG_BYTES - start)
            return;
        if (n)
            memcpy(bytes_ + start, p, n);
        ends_[count_++] = uint32_t(start + n);
    }
    std::vector<std::vector<uint8_t>> list() const
    {
        std::vector<std::vector<uint8_t>> out;
        out.reserve(count_);
        for (size_t i = 0, start = 0; i < count_; start = ends_[i++])
            out.emplace_back(bytes_ + start, bytes_ + ends_[i]);
        return out;
    }
    void clear() { count_ = 0; }

private:
    uint8_t bytes_[COMMAND_LOG_BYTES];
    uint32_t ends_[COMMAND_LOG];
    size_t count_;
};

std::mutex dsp_mutex;
Dsp_State dsp;
Command_Log command_log;  // zero-initialised static storage: no page of it is resident before it is written

// Open descriptors of each voice channel (kept across resets of the state), under their own lock: a
// reader is woken with the state's lock released, so that a reader running at a higher priority, which
// takes over the moment it is woken, does not find that lock held and sleep again until it is free.
// A channel's descriptors are timerfds, all set alike: off, readable now (a packet waits), or armed for
// the time the channel's next frame falls due, so that a reader's own wait is the frame clock.
std::mutex voice_fd_mutex;
std::set<int> voice_fds[2];
constexpr int64_t VOICE_FD_OFF = 0;
constexpr int64_t VOICE_FD_READY = 1;  // an expiry long past: readable at once
int64_t voice_fd_setting[2] = {VOICE_FD_OFF, VOICE_FD_OFF};  // what the descriptors are set to now
// The number of each channel's open descriptors, under dsp_mutex too (written under both locks): while a
// channel has one, its readers deliver its frames and its pacing thread's timer stays off.
size_t voice_readers[2] = {0, 0};
// The channel whose reader is delivering the frames due on this thread: its descriptors are set once,
// when the reader has taken its packet, not for every packet on the way.
thread_local int delivering_for = -1;
sim::Voice_Sink voice_sinks[2];

void push_encoded_locked(int ch, std::vector<uint8_t> packet);
void update_voice_fds(int ch);

// Channel ch's encoder setting: word 1 of its DSP block (0 when the block was never written).
uint32_t encoder_word_locked(int ch)
{
    auto it = dsp.blocks.find(write_form(ch ? 0x4104 : 0x4004));
    return it == dsp.blocks.end() || it->second.size() < 8 ? 0 : get_be32(it->second.data() + 4);
}

// Whether an encoder setting delivers packets (G.711 A-law, u-law or G.729).
bool encoder_runs(uint32_t word1)
{
    const int type = int(word1 >> 16 & 0xF);
    return type == 2 || type == 3 || type == 4;
}

bool is_g711(int type) { return type == 2 || type == 3; }

// Adds the next frame of a signal to mix when `wired`, else notes that nobody takes it. A pin that starts
// taking a signal begins at its newest frame (what waited while nobody took it must not delay what the
// encoder hears). Like a decoder's playout buffer, a signal is taken only once a cushion of frames has
// gathered after a start or after it ran dry, so that frames arriving unevenly are heard without gaps;
// a signal with less than a frame waiting adds nothing this time (the encoder hears a gap rather than a
// frame cut in pieces).
bool take_signal_locked(Dsp_State::Signal& signal, bool wired, int* mix, size_t n)
{
    const bool starting = wired && !signal.taken;
    signal.taken = wired;
    if (!wired)
        return false;
    if (starting) {
        if (signal.size() > n)
            signal.drop(signal.size() - n);
        signal.filling = true;
    }
    if (signal.filling && signal.size() < SIGNAL_CUSHION_FRAMES * n)
        return false;
    signal.filling = false;
    if (signal.size() < n) {
        signal.filling = true;
        return false;
    }
    signal.take(mix, n);
    return true;
}

// The encoder's input pins as the DSP wires them (word 1 of the channel's block: pin 1 in bits 14-10, pin 2
// in bits 9-5): channel 1's payload from its own source, channel 0's from the microphone (its source) only
// while its pin 1 takes the microphone, as the DSP's encoder hears nothing on a pin that is not connected;
// the microphone added on pin 1 of channel 1 and the other channel's decoded voice on pin 2 (the cross path
// of a two-line conference), in the codec's law.
void mix_inputs_locked(int ch, uint32_t word1, int type, uint8_t* payload, size_t bytes)
{
    if (!is_g711(type))
        return;
    const int law = type == 2 ? 1 : 0;
    const uint32_t pin1 = word1 >> 10 & 0x1F, pin2 = word1 >> 5 & 0x1F;
    bytes = std::min(bytes, MAX_FRAME_SAMPLES);
    int mix[MAX_FRAME_SAMPLES];
    int16_t own[MAX_FRAME_SAMPLES];
    for (size_t i = 0; i < bytes; ++i)
        mix[i] = own[i] = int16_t(sim::voice_decode(payload[i], law));
    bool mixed = false;
    if (ch == 0) {
        dsp.microphone.append(own, bytes);
        if (pin1 != SIG_MIC) {
            std::fill(mix, mix + bytes, 0);
            mixed = true;
        }
    }
    if (ch == 1)
        mixed = take_signal_locked(dsp.microphone, pin1 == SIG_MIC, mix, bytes) || mixed;
    const int other = 1 - ch;
    mixed = take_signal_locked(dsp.decoded[other], pin2 == SIG_DECODED0 + 2 * uint32_t(other), mix, bytes) || mixed;
    if (mixed)
        for (size_t i = 0; i < bytes; ++i)
            payload[i] = sim::voice_encode(mix[i], law);
}

// The monotonic clock in nanoseconds.
int64_t monotonic_ns()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr int64_t FRAME_NS = 20000000;  // the frame clock's period

// The 20 ms pacing of one channel's encoder side: a thread waiting on a stop event, a source end event
// and a timerfd that is armed only while the channel's encoder runs, so an idle channel never wakes. The
// frame clock follows the encoder where its block is written: the writer arms and stops the timer itself,
// so an encoder started and stopped again before its first frame falls due wakes no thread.
// Both channels run on one frame clock, as the DSP's: channel 1's packet of a frame is due a quarter period
// before channel 0's, and channel 0's thread delivers what channel 1 has due before its own packet, so a
// reader woken by channel 0's packet always finds channel 1's of the same frame, however late the host
// runs channel 1's thread.
class Voice_Pacer {
public:
    // What a delivery ended with.
    enum Outcome { DELIVERED, ENCODER_STOPPED, SOURCE_ENDED };

    void start(int ch, sim::Voice_Source source)
    {
        stop();
        if (!source)
            return;
        {
            std::lock_guard<std::mutex> lock(tick_mutex_);
            source_ = std::move(source);
            ended_ = false;
            quiet_until_ = 0;
        }
        {
            std::lock_guard<std::mutex> lock(dsp_mutex);
            std::lock_guard<std::mutex> fd_lock(fd_mutex_);
            stop_fd_ = eventfd(0, EFD_CLOEXEC);
            ended_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            live_ = true;
            // A running encoder's clock starts again at the next frame for the new source.
            if (clock_runs_)
                start_clock_locked(ch);
            set_timer_locked(ch);
        }
        running_ = true;
        thread_ = std::thread([this, ch] {
            run(ch);
            running_ = false;
        });
        // Named here, so that it has its name as soon as the source is set, however late it first runs.
        pthread_setname_np(thread_.native_handle(), ch ? "sim_voice1" : "sim_voice0");
    }
    void stop()
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            ssize_t ignored = write(stop_fd_, &one, sizeof one);
            (void)ignored;
            thread_.join();
        }
        {
            std::lock_guard<std::mutex> lock(fd_mutex_);
            for (int* fd : {&stop_fd_, &ended_fd_, &timer_fd_})
                if (*fd >= 0) {
                    close(*fd);
                    *fd = -1;
                }
        }
        std::lock_guard<std::mutex> lock(tick_mutex_);
        source_ = nullptr;
        std::lock_guard<std::mutex> dsp_lock(dsp_mutex);
        live_ = false;
    }
    // The channel's source ended on another thread or on a reader's: its own thread ends.
    void source_ended()
    {
        std::lock_guard<std::mutex> lock(fd_mutex_);
        if (ended_fd_ < 0)
            return;
        const uint64_t one = 1;
        ssize_t ignored = write(ended_fd_, &one, sizeof one);
        (void)ignored;
    }
    // The channel's encoder started or stopped (dsp_mutex held): the frame clock starts at the next frame
    // of the 20 ms grid, or stops. A stopped encoder takes nothing from its pins: when it runs again, each
    // starts at its newest frame.
    void encoder_switched_locked(int ch, bool runs)
    {
        if (runs == clock_runs_)
            return;
        clock_runs_ = runs;
        quiet_until_ = 0;
        if (runs) {
            start_clock_locked(ch);
        } else {
            if (ch == 1)
                dsp.microphone.taken = false;
            dsp.decoded[1 - ch].taken = false;
        }
        std::lock_guard<std::mutex> lock(fd_mutex_);
        set_timer_locked(ch);
    }
    // The channel's first descriptor was opened or its last closed (dsp_mutex held): its readers take over
    // the frame clock from the thread, or give it back.
    void readers_changed_locked(int ch)
    {
        std::lock_guard<std::mutex> lock(fd_mutex_);
        set_timer_locked(ch);
    }
    // The DSP's state was reset (dsp_mutex held): no encoder runs.
    void reset_locked()
    {
        clock_runs_ = false;
        quiet_until_ = 0;
    }
    // What the channel's descriptors are set to when no packet waits (dsp_mutex held): the time the next
    // frame falls due while a source plays on a running encoder, else off.
    int64_t reader_setting_locked() const { return live_ && clock_runs_ ? next_due_ : VOICE_FD_OFF; }
    // Delivers a packet for every frame of the clock whose time has come and that has none yet, at most
    // `limit` of them (and at most the backlog: the encoder keeps the sample clock, the backlog bounds the
    // burst after a late thread); `more` tells whether due frames are left.
    Outcome deliver_due(int ch, uint64_t limit = PACED_BACKLOG, bool* more = nullptr)
    {
        if (more != nullptr)
            *more = false;
        // The readers ask on every look at the channel, several times a frame: before the next frame's
        // time nothing can be due, and nothing is locked to find that out.
        if (monotonic_ns() < quiet_until_.load(std::memory_order_acquire))
            return DELIVERED;
        std::lock_guard<std::mutex> lock(tick_mutex_);
        if (ended_)
            return SOURCE_ENDED;
        if (!source_) {
            quiet_until_ = INT64_MAX;  // until a source is set
            return DELIVERED;
        }
        uint64_t n;
        {
            std::lock_guard<std::mutex> dsp_lock(dsp_mutex);
            if (!clock_runs_) {
                quiet_until_ = INT64_MAX;  // until the clock starts
                return DELIVERED;
            }
            if (clock_start_ != start_seen_) {
                start_seen_ = clock_start_;
                delivered_ = 0;
            }
            const int64_t now = monotonic_ns();
            if (now < clock_first_due_) {
                quiet_until_ = clock_first_due_;
                return DELIVERED;
            }
            const uint64_t due = uint64_t((now - clock_first_due_) / FRAME_NS) + 1;
            if (due - delivered_ > PACED_BACKLOG)
                delivered_ = due - PACED_BACKLOG;  // frames passed over
            n = std::min<uint64_t>(due - delivered_, limit);
            delivered_ += n;
            if (more != nullptr)
                *more = delivered_ < due;
            next_due_ = clock_first_due_ + int64_t(delivered_) * FRAME_NS;
            quiet_until_ = delivered_ < due ? 0 : next_due_;
        }
        for (uint64_t i = 0; i < n; ++i) {
            const Outcome outcome = tick_locked(ch);
            if (outcome == SOURCE_ENDED) {
                ended_ = true;
                std::lock_guard<std::mutex> dsp_lock(dsp_mutex);
                live_ = false;
                quiet_until_ = 0;
            }
            if (outcome != DELIVERED)
                return outcome;
        }
        return DELIVERED;
    }
    ~Voice_Pacer() { stop(); }
    static void deliver_both_channels();
    static void deliver_second_channel_alone();
    static void deliver_for_reader(int ch);
    bool running() const { return running_; }
    // The source's thread runs on the encoder's frame clock.
    bool pacing() const
    {
        std::lock_guard<std::mutex> lock(dsp_mutex);
        return running_ && clock_runs_;
    }

private:
    void run(int ch)
    {
        for (;;) {
            pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {ended_fd_, POLLIN, 0}, {timer_fd_, POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            uint64_t count;
            if (fds[1].revents) {
                ssize_t ignored = read(ended_fd_, &count, sizeof count);
                (void)ignored;
            }
            if (fds[2].revents && read(timer_fd_, &count, sizeof count) > 0) {
                // An encoder stopped meanwhile has stopped the clock where its block was written.
                if (ch == 0)
                    deliver_both_channels();
                else
                    deliver_second_channel_alone();
            }
            std::lock_guard<std::mutex> lock(tick_mutex_);
            if (ended_)
                return;
        }
    }
    // A new start of the frame clock at the next frame of the 20 ms grid (dsp_mutex held). Channel 1's
    // frames fall due a quarter period ahead of channel 0's, so its packet waits when channel 0's (which
    // clocks the pump) arrives.
    void start_clock_locked(int ch)
    {
        const int64_t lead = ch == 1 ? FRAME_NS / 4 : 0;
        clock_first_due_ = ((monotonic_ns() + lead) / FRAME_NS + 1) * FRAME_NS - lead;
        next_due_ = clock_first_due_;
        ++clock_start_;
        quiet_until_ = 0;
    }
    // Arms the timer from the clock's first frame while the clock runs and no reader holds the channel
    // open, stops it otherwise (dsp_mutex and fd_mutex_ held).
    void set_timer_locked(int ch)
    {
        if (timer_fd_ < 0)
            return;
        itimerspec setting {};
        if (clock_runs_ && voice_readers[ch] == 0) {
            setting.it_value = {time_t(clock_first_due_ / 1000000000), long(clock_first_due_ % 1000000000)};
            setting.it_interval = {0, long(FRAME_NS)};
        }
        timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &setting, nullptr);
    }
    // Delivers one packet.
    Outcome tick_locked(int ch)
    {
        uint32_t word1;
        {
            std::lock_guard<std::mutex> lock(dsp_mutex);
            word1 = encoder_word_locked(ch);
        }
        if (!encoder_runs(word1))
            return ENCODER_STOPPED;
        const int type = int(word1 >> 16 & 0xF);
        const int ms = (word1 >> 20 & 7) == 1 ? 10 : 20;
        const size_t bytes = size_t(type == 4 ? 10 : 80) * size_t(ms / 10);
        std::vector<uint8_t> payload = source_(type, bytes);
        if (payload.empty())
            return SOURCE_ENDED;
        payload.resize(bytes);
        std::vector<uint8_t> packet;
        packet.reserve(12 + bytes);
        packet.resize(12, 0);
        const uint32_t words = uint32_t(bytes / 2 + 4);
        packet[0] = 0x84;
        packet[3] = uint8_t(words);
        packet[8] = uint8_t(ms * 8);
        packet[9] = uint8_t(type);
        packet.insert(packet.end(), payload.begin(), payload.end());
        {
            std::lock_guard<std::mutex> lock(dsp_mutex);
            mix_inputs_locked(ch, word1, type, packet.data() + 12, bytes);
            // Like the DSP's mailbox, the encoder keeps only the latest few packets nobody has read.
            while (dsp.encoded[ch].size() >= PACED_BACKLOG)
                dsp.encoded[ch].pop_front();
            push_encoded_locked(ch, std::move(packet));
        }
        update_voice_fds(ch);
        return DELIVERED;
    }

    std::mutex tick_mutex_;  // the source and the deliveries, from either channel's thread
    sim::Voice_Source source_;
    bool ended_ = false;  // the source has no more samples
    uint64_t start_seen_ = 0;  // the clock's start that the deliveries count from
    uint64_t delivered_ = 0;  // frames of that start given a packet (or passed over beyond the backlog)
    // The frame clock, under dsp_mutex: whether it runs, when its first frame falls due, its starts, when
    // the first frame without a packet falls due; and whether a source is set and has not ended.
    bool clock_runs_ = false;
    int64_t clock_first_due_ = 0;
    uint64_t clock_start_ = 0;
    int64_t next_due_ = 0;
    bool live_ = false;
    // Before this time of the monotonic clock no frame falls due and the source has not ended (0: look
    // again); written under dsp_mutex, or under tick_mutex_ where a source is set or found missing.
    std::atomic<int64_t> quiet_until_ {0};
    std::atomic<bool> running_ {false};
    std::thread thread_;
    std::mutex fd_mutex_;  // the descriptors' lifetime against the writers of encoder blocks (after dsp_mutex)
    int stop_fd_ = -1;
    int ended_fd_ = -1;
    int timer_fd_ = -1;
};

// The two channels' pacers; channel 0's thread, which also delivers channel 1's packets, ends first.
struct Voice_Pacers {
    Voice_Pacer channel[2];
    ~Voice_Pacers()
    {
        channel[0].stop();
        channel[1].stop();
    }
};
Voice_Pacers pacers;
Voice_Pacer (&voice_pacers)[2] = pacers.channel;

// Channel 0's thread: the frames both channels have due, one frame at a time and channel 1's packet of
// each frame before channel 0's, so that channel 1 takes the microphone (channel 0's source) at the pace
// channel 0 makes it, and a reader woken by channel 0's packet finds channel 1's of the same frame.
// Channel 1's own thread is woken when its source ended here.
void Voice_Pacer::deliver_both_channels()
{
    for (;;) {
        bool more_of_1 = false, more_of_0 = false;
        if (voice_pacers[1].deliver_due(1, 1, &more_of_1) == SOURCE_ENDED)
            voice_pacers[1].source_ended();
        const Outcome outcome = voice_pacers[0].deliver_due(0, 1, &more_of_0);
        if (outcome == SOURCE_ENDED)
            voice_pacers[0].source_ended();
        if (outcome != DELIVERED || (!more_of_0 && !more_of_1))
            return;
    }
}

// Channel 1's thread: its due frames, while channel 0's clock is not running to deliver them.
void Voice_Pacer::deliver_second_channel_alone()
{
    if (!voice_pacers[0].pacing())
        voice_pacers[1].deliver_due(1);
}

// A reader of channel ch (it holds a descriptor, so no thread paces the channel): the frames due by now,
// as the pacing threads would have delivered them.
void Voice_Pacer::deliver_for_reader(int ch)
{
    delivering_for = ch;
    if (voice_pacers[0].pacing())
        deliver_both_channels();
    else if (ch == 1 && voice_pacers[1].deliver_due(1) == SOURCE_ENDED)
        voice_pacers[1].source_ended();
    delivering_for = -1;
}

// Sets a voice descriptor: off, readable now, or readable from an absolute time of the monotonic clock.
void set_voice_fd(int fd, int64_t setting)
{
    itimerspec value {};
    value.it_value = {time_t(setting / 1000000000), long(setting % 1000000000)};
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &value, nullptr);
}

// What channel ch's descriptors should be set to now (dsp_mutex held).
int64_t voice_fd_wanted_locked(int ch)
{
    return dsp.encoded[ch].empty() ? voice_pacers[ch].reader_setting_locked() : VOICE_FD_READY;
}

// Brings channel ch's descriptors up to date after its packets, clock or source changed, called without
// the state's lock; a descriptor already set as wanted is left alone. The reader delivering on this thread
// sets its channel's descriptors itself once it has taken its packet.
void update_voice_fds(int ch)
{
    if (ch == delivering_for)
        return;
    std::lock_guard<std::mutex> lock(voice_fd_mutex);
    if (voice_fds[ch].empty())
        return;
    int64_t wanted;
    {
        std::lock_guard<std::mutex> state_lock(dsp_mutex);
        wanted = voice_fd_wanted_locked(ch);
    }
    if (wanted == voice_fd_setting[ch])
        return;
    voice_fd_setting[ch] = wanted;
    for (int fd : voice_fds[ch])
        set_voice_fd(fd, wanted);
}

// Tells a channel's pacer that its encoder block was written (dsp_mutex held): a write that starts or
// stops the encoder starts or stops its frame clock; a codec or volume change of a running encoder, or a
// stopped one written again, leaves the clock as it is.
void encoder_block_written(uint32_t key)
{
    for (int ch = 0; ch < 2; ++ch)
        if (key == write_form(ch ? 0x4104 : 0x4004))
            voice_pacers[ch].encoder_switched_locked(ch, encoder_runs(encoder_word_locked(ch)));
}

void signal_fd(int fd, bool ready)
{
    uint64_t count = 1;
    ssize_t ignored = ready ? write(fd, &count, sizeof count) : read(fd, &count, sizeof count);
    (void)ignored;
}

// "/dev/oakcmd": a written block replaces the stored one; a 4-byte read request prepares the answer that
// the next read delivers, and makes the descriptor readable.
class Command_Channel : public sim::Device {
public:
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        int result;
        {
            std::lock_guard<std::mutex> lock(dsp_mutex);
            result = locked_ioctl(fd, request, arg);
        }
        // A block written may have started or stopped an encoder's clock.
        if (request == dsp_req::WRITE_CMD) {
            update_voice_fds(0);
            update_voice_fds(1);
        }
        return result;
    }

private:
    static int locked_ioctl(int fd, unsigned long request, void* arg)
    {
        switch (request) {
        case dsp_req::WRITE_CMD:
            return write_command(fd, static_cast<dsp_req::Transfer*>(arg));
        case dsp_req::READ:
            return read_reply(fd, static_cast<dsp_req::Transfer*>(arg));
        case dsp_req::RESET:
            ++dsp.resets;
            return 0;
        case dsp_req::RESTART:
            ++dsp.restarts;
            return 0;
        case dsp_req::DOWNLOAD: {
            auto* f = static_cast<dsp_req::Firmware*>(arg);
            if (!f || (!f->image && f->length)) {
                errno = EFAULT;
                return -1;
            }
            const auto* p = static_cast<const uint8_t*>(f->image);
            dsp.firmware.assign(p, p + f->length);
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    }

    static int write_command(int fd, dsp_req::Transfer* t)
    {
        if (!t || !t->write_buffer) {
            errno = EFAULT;
            return -1;
        }
        if (dsp.fault == sim::Dsp_Fault::write_error) {
            dsp.fault = sim::Dsp_Fault::none;
            errno = EIO;
            return -1;
        }
        const auto* p = static_cast<const uint8_t*>(t->write_buffer);
        command_log.add(p, t->write_length);
        if (t->write_length < 4)
            return 0;
        const uint32_t header = get_be32(p);
        const uint32_t key = write_form(header);
        if (t->write_length == 4 && (header & 0x80000000u)) {
            auto it = dsp.blocks.find(key);
            dsp.reply = it == dsp.blocks.end() ? empty_block(key) : it->second;
            if (dsp.fault == sim::Dsp_Fault::short_read) {
                dsp.fault = sim::Dsp_Fault::none;
                dsp.reply.resize(dsp.reply.size() - 2);
            }
            if (dsp.fault == sim::Dsp_Fault::timeout) {
                dsp.fault = sim::Dsp_Fault::none;
                dsp.reply.clear();
                return 0;
            }
            dsp.reply_ready = true;
            signal_fd(fd, true);
        } else if (t->write_length == block_length(header)) {
            dsp.blocks[key].assign(p, p + t->write_length);
            encoder_block_written(key);
        }
        return 0;
    }

    static int read_reply(int fd, dsp_req::Transfer* t)
    {
        if (!t || !t->read_buffer) {
            errno = EFAULT;
            return -1;
        }
        const size_t n = dsp.reply_ready ? std::min<size_t>(t->read_length, dsp.reply.size()) : 0;
        if (n)
            memcpy(t->read_buffer, dsp.reply.data(), n);
        t->read_length = uint32_t(n);
        if (dsp.reply_ready)
            signal_fd(fd, false);
        dsp.reply_ready = false;
        dsp.reply.clear();
        return 0;
    }
};

Command_Channel command_channel;

void push_encoded_locked(int ch, std::vector<uint8_t> packet)
{
    if (dsp.encoded[ch].size() < MAX_LOG)
        dsp.encoded[ch].push_back(std::move(packet));
}

// "/dev/oakvoiceN": reads deliver the encoder side's packets, voice writes are kept as the decoder received them.
class Voice_Channel : public sim::Device {
public:
    explicit Voice_Channel(int ch)
        : ch_(ch)
    {
    }
    // A timerfd, which the channel sets (update_voice_fds).
    int make_descriptor() override { return timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); }
    void opened(int fd) override
    {
        std::lock_guard<std::mutex> lock(voice_fd_mutex);
        voice_fds[ch_].insert(fd);
        std::lock_guard<std::mutex> state_lock(dsp_mutex);
        if (voice_readers[ch_]++ == 0)
            voice_pacers[ch_].readers_changed_locked(ch_);
        voice_fd_setting[ch_] = voice_fd_wanted_locked(ch_);
        for (int each : voice_fds[ch_])
            set_voice_fd(each, voice_fd_setting[ch_]);
    }
    void closed(int fd) override
    {
        std::lock_guard<std::mutex> lock(voice_fd_mutex);
        voice_fds[ch_].erase(fd);
        std::lock_guard<std::mutex> state_lock(dsp_mutex);
        if (--voice_readers[ch_] == 0)
            voice_pacers[ch_].readers_changed_locked(ch_);
    }
    int ioctl(int, unsigned long request, void* arg) override
    {
        auto* t = static_cast<dsp_req::Transfer*>(arg);
        if (request == dsp_req::WRITE_VOICE && t && t->write_buffer) {
            std::lock_guard<std::mutex> lock(dsp_mutex);
            const auto* p = static_cast<const uint8_t*>(t->write_buffer);
            if (dsp.written[ch_].size() < dsp.written_limit[ch_])
                dsp.written[ch_].emplace_back(p, p + t->write_length);
            decode(p, t->write_length);
            deliver(p, t->write_length);
            return 0;
        }
        if (request == dsp_req::READ && t && t->read_buffer) {
            Voice_Pacer::deliver_for_reader(ch_);
            {
                std::lock_guard<std::mutex> lock(dsp_mutex);
                auto& queue = dsp.encoded[ch_];
                size_t n = 0;
                if (!queue.empty()) {
                    n = std::min<size_t>(t->read_length, queue.front().size());
                    if (n)
                        memcpy(t->read_buffer, queue.front().data(), n);
                    queue.pop_front();
                }
                t->read_length = uint32_t(n);
            }
            update_voice_fds(ch_);
            return 0;
        }
        errno = (request == dsp_req::WRITE_VOICE || request == dsp_req::READ) ? EFAULT : ENOTTY;
        return -1;
    }
    // A packet waits for the reader (the frames due by now delivered first); a voice write is always taken.
    int ready(int, bool reading) override
    {
        if (!reading)
            return 1;
        Voice_Pacer::deliver_for_reader(ch_);
        std::lock_guard<std::mutex> lock(dsp_mutex);
        return dsp.encoded[ch_].empty() ? 0 : 1;
    }

private:
    // The payload size of a written packet (the header's length and pad fields bound it), -1 when the
    // packet is too short for it.
    static long payload_size(const uint8_t* p, size_t size)
    {
        if (size < 12)
            return -1;
        const uint32_t word0 = get_be32(p);
        const long payload = long(word0 & 0xFF) * 2 - long(word0 >> 13 & 3) - 8;
        return payload < 0 || size_t(payload) + 12 > size ? -1 : payload;
    }
    // The decoder's output signal: a G.711 packet's samples, for the other channel's cross path.
    void decode(const uint8_t* p, size_t size)
    {
        const long payload = payload_size(p, size);
        if (payload <= 0 || !is_g711(p[9]))
            return;
        // A header's length field allows at most 502 payload bytes.
        int16_t samples[512];
        const size_t n = std::min(size_t(payload), sizeof samples / sizeof *samples);
        for (size_t i = 0; i < n; ++i)
            samples[i] = int16_t(sim::voice_decode(p[12 + i], p[9] == 2 ? 1 : 0));
        dsp.decoded[ch_].append(samples, n);
    }
    // Hands a written packet's payload to the sink.
    void deliver(const uint8_t* p, size_t size)
    {
        const long payload = payload_size(p, size);
        if (voice_sinks[ch_] && payload >= 0)
            voice_sinks[ch_](p + 12, size_t(payload), p[9]);
    }

    int ch_;
};

Voice_Channel voice_channels[2] = {Voice_Channel(0), Voice_Channel(1)};

}  // namespace

namespace sim {

bool add_dsp_devices()
{
    mkdir(board_path("/dev").c_str(), 0700);
    for (const char* node : {"/dev/oakcmd", "/dev/oakvoice0", "/dev/oakvoice1"}) {
        std::ofstream(board_path(node), std::ios::app);
        struct stat st;
        if (stat(board_path(node).c_str(), &st) != 0)
            return false;
    }
    register_device("/dev/oakcmd", &command_channel);
    register_device("/dev/oakvoice0", &voice_channels[0]);
    register_device("/dev/oakvoice1", &voice_channels[1]);
    reset_dsp();
    return true;
}

void reset_dsp()
{
    voice_pacers[0].stop();
    voice_pacers[1].stop();
    {
        std::lock_guard<std::mutex> lock(dsp_mutex);
        voice_sinks[0] = nullptr;
        voice_sinks[1] = nullptr;
        dsp = Dsp_State();
        voice_pacers[0].reset_locked();
        voice_pacers[1].reset_locked();
        command_log.clear();
    }
    update_voice_fds(0);
    update_voice_fds(1);
}

void dsp_inject_fault(Dsp_Fault fault)
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    dsp.fault = fault;
}

std::vector<std::vector<uint8_t>> dsp_commands()
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    return command_log.list();
}

void dsp_clear_commands()
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    command_log.clear();
}

std::vector<uint8_t> dsp_block(uint32_t id)
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    auto it = dsp.blocks.find(write_form(id));
    return it == dsp.blocks.end() ? empty_block(write_form(id)) : it->second;
}

void dsp_set_block(const std::vector<uint8_t>& block)
{
    if (block.size() < 4)
        return;
    {
        std::lock_guard<std::mutex> lock(dsp_mutex);
        const uint32_t key = write_form(get_be32(block.data()));
        dsp.blocks[key] = block;
        encoder_block_written(key);
    }
    update_voice_fds(0);
    update_voice_fds(1);
}

std::vector<uint8_t> dsp_firmware()
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    return dsp.firmware;
}

unsigned dsp_resets()
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    return dsp.resets;
}

void voice_push_encoded(int ch, const std::vector<uint8_t>& packet)
{
    {
        std::lock_guard<std::mutex> lock(dsp_mutex);
        push_encoded_locked(ch & 1, packet);
    }
    update_voice_fds(ch & 1);
}

void voice_set_source(int ch, Voice_Source source)
{
    voice_pacers[ch & 1].start(ch & 1, std::move(source));
    update_voice_fds(ch & 1);
}

void voice_set_sink(int ch, Voice_Sink sink)
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    voice_sinks[ch & 1] = std::move(sink);
}

bool voice_source_running(int ch) { return voice_pacers[ch & 1].running(); }

bool voice_pacing(int ch) { return voice_pacers[ch & 1].pacing(); }

void voice_record_written(int ch, size_t limit)
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    dsp.written_limit[ch & 1] = std::min(limit, MAX_LOG);
    dsp.written[ch & 1].clear();
    dsp.written[ch & 1].shrink_to_fit();
}

std::vector<std::vector<uint8_t>> voice_written(int ch)
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    return dsp.written[ch & 1];
}

unsigned dsp_restarts()
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    return dsp.restarts;
}

}  // namespace sim
