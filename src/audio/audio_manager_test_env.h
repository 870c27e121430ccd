// Test doubles of the audio manager's neighbours: the pump and RTP manager, the DSP paths and the hardware.
#pragma once

#include <atomic>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_manager.h"
#include "audio/qel_audio_manager.h"
#include "audio/tone_generator.h"
#include "runtime/runtime_test_library.h"

// Records every call as one text line ("SetEncoder 0 3") and answers frames from queues.
class CallLog {
public:
    void add(const std::string& line)
    {
        // The mutex lets threads other than the test's log calls while the test waits or takes
        // lines.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        // Swapping empties the log in the same step, so the next take returns just the lines added
        // since. A line taken here can no longer be found by wait_for.
        out.swap(lines_);
        return out;
    }
    // Waits (at most 5 s) until a line equal to `line` was logged.
    bool wait_for(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The whole log is searched before sleeping and after each wake-up, so a line logged
        // before the call counts as well. Matching does not remove the line: a second wait for the
        // same text returns at once.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const std::string& l : lines_)
                if (l == line)
                    return true;
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

inline std::string line_of(const char* name, int a, int b)
{
    // A bool argument arrives as 0 or 1, so switching on the encoder path of channel 0 reads
    // "SetEncoderPath 0 1".
    return std::string(name) + " " + std::to_string(a) + " " + std::to_string(b);
}

class FakeDevices : public AudioDevices {
public:
    explicit FakeDevices(CallLog& log)
        : log_(log)
    {
    }
    // No thread is started here, so with this fake no frames move until something else drives the
    // cycle.
    void StartPump() override { log_.add("StartPump"); }
    void StopPump() override { log_.add("StopPump"); }
    int SetEncoder(int ch, int type) override
    {
        log_.add(line_of("SetEncoder", ch, type));
        return 0;
    }
    int SetDecoder(int ch, int type) override
    {
        log_.add(line_of("SetDecoder", ch, type));
        return 0;
    }
    // The offsets 10 and 20 keep encoder and decoder answers apart: channel 1 gives 11 and 21.
    int GetEncoderType(int ch) override { return 10 + ch; }
    int GetDecoderType(int ch) override { return 20 + ch; }
    int Read(uint8_t* buffer, uint8_t*, int ch) override
    {
        frames_read.push_back(ch);
        // Device frames are filled with 0x10 plus the channel and RTP frames with 0x40 plus the
        // id, so the first byte tells the origin: 0x12 is device channel 2, 0x41 is RTP 1.
        memset(buffer, 0x10 + ch, 160);
        return 160;
    }
    bool Write(const uint8_t* buffer, int length, const uint8_t*, int ch) override
    {
        // With length 0 the buffer is not touched and the first byte is recorded as -1.
        written.push_back({ch, length, length > 0 ? buffer[0] : -1});
        return true;
    }
    int RtpRead(int id, uint8_t* buffer, int, uint8_t*) override
    {
        memset(buffer, 0x40 + id, 160);
        return 160;
    }
    int RtpWrite(int id, const uint8_t*, int length, const uint8_t*) override
    {
        // Just id and length are kept for RTP; the 0 is a filler and not the first byte of the
        // frame.
        rtp_written.push_back({id, length, 0});
        return 1;
    }
    // There are three entries, so id must be 0 to 2.
    int RtpPayloadType(int id) override { return payload[id]; }
    void SetFrameClock(bool running, bool second_channel) override
    {
        frame_clock = running;
        second_clock = second_channel;
        // The counter goes up after both flags are stored, so a thread that sees the new count
        // also sees the flags of that change.
        ++frame_clock_changes;
    }

    struct Frame {
        int ch;
        int length;
        int first;
    };
    int payload[3] = {-1, -1, -1};
    std::atomic<bool> frame_clock {false};
    std::atomic<bool> second_clock {false};
    std::atomic<int> frame_clock_changes {0};
    // Unlike the atomics above, these vectors have no lock; read them once the calls that fill
    // them are over.
    std::vector<int> frames_read;
    std::vector<Frame> written;
    std::vector<Frame> rtp_written;

private:
    CallLog& log_;
};

class FakePaths : public DspPathControl {
public:
    explicit FakePaths(CallLog& log)
        : log_(log)
    {
    }
    void SetEncoderPath(int ch, bool on) override { log_.add(line_of("SetEncoderPath", ch, on)); }
    void SetDecoderPath(int ch, bool on) override { log_.add(line_of("SetDecoderPath", ch, on)); }
    void SetCrossPath(int ch, bool on) override { log_.add(line_of("SetCrossPath", ch, on)); }
    // Both queries answer false whatever the setters were told, because paths are logged and not
    // kept.
    bool mic_on(int) override { return false; }
    bool GetPathState(int) override { return false; }

private:
    CallLog& log_;
};

class FakeHardware : public AudioHardwarePort {
public:
    explicit FakeHardware(CallLog& log)
        : log_(log)
    {
    }
    void CodecSelect(int codec) override { log_.add("CodecSelect " + std::to_string(codec)); }
    void CodecVolume(int codec, int volume) override { log_.add(line_of("CodecVolume", codec, volume)); }
    // The answer is the public field, which a test sets itself; CodecSelect only logs and does not
    // alter it.
    int GetCodec() override { return codec; }
    void SetMicOn(bool on) override { log_.add("SetMicOn " + std::to_string(on)); }
    int codec = 0;

private:
    CallLog& log_;
};

// The support library, the tone generator over the built sound files and the three fakes installed.
class AudioManagerTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        // The base comes up first and goes down last, so the fakes are installed and removed while
        // the runtime library is in place.
        Runtime_Test::SetUp();
        set_sound_folder(KX_SOUND_DIR);
        install_audio_devices(&devices);
        install_dsp_path_control(&paths);
        install_audio_hardware(&hardware);
        output();
    }
    void TearDown() override
    {
        // The installed pointers refer to members of this fixture and must be withdrawn before
        // those are destroyed.
        install_audio_devices(nullptr);
        install_dsp_path_control(nullptr);
        install_audio_hardware(nullptr);
        Runtime_Test::TearDown();
    }

    // The log has to be declared before the fakes: they hold a reference to it, and members are
    // destroyed in reverse order, so it outlives them.
    CallLog calls;
    FakeDevices devices {calls};
    FakePaths paths {calls};
    FakeHardware hardware {calls};
};
