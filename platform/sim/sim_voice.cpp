// Sources and sinks of the simulated voice channels: WAV files, a generated tone, silence and the loop back.
#include "sim/sim_voice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_devices.h"

namespace {

constexpr uint32_t MAX_WAV_BYTES = 64u << 20;

bool is_g711(int type) { return type == 2 || type == 3; }

int law_of(int type) { return type == 2 ? 1 : 0; }

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put_le(uint8_t* p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

void set_error(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// A source over 16-bit linear samples: `next` fills n samples and answers false once it has none left.
using Pcm_Next = std::function<bool(int16_t* samples, size_t n)>;

sim::Voice_Source pcm_source(Pcm_Next next)
{
    return [next = std::move(next), samples = std::vector<int16_t>()](int type, size_t bytes) mutable {
        std::vector<uint8_t> payload(bytes, 0);
        if (!is_g711(type))
            return payload;
        // The samples of one frame, in room kept from frame to frame.
        samples.assign(bytes, 0);
        if (!next(samples.data(), bytes))
            return std::vector<uint8_t>();
        const int law = law_of(type);
        for (size_t i = 0; i < bytes; ++i)
            payload[i] = sim::voice_encode(samples[i], law);
        return payload;
    };
}

// The data chunk of a WAV image as linear samples; `path` opens every error text.
bool parse_wav(
    const uint8_t* file, size_t file_size, const std::string& path, std::vector<int16_t>& samples, std::string* error)
{
    if (file_size < 12 || le32(file) != 0x46464952u || le32(file + 8) != 0x45564157u) {
        set_error(error, path + ": not a RIFF WAVE file");
        return false;
    }
    int tag = 0, bits = 0;
    bool have_format = false;
    for (size_t at = 12; at + 8 <= file_size;) {
        const uint32_t id = le32(file + at);
        const size_t size = std::min<size_t>(le32(file + at + 4), file_size - at - 8);
        const uint8_t* body = file + at + 8;
        if (id == 0x20746D66u && size >= 16) {  // "fmt "
            tag = le16(body);
            bits = le16(body + 14);
            const bool pcm = tag == 1 && bits == 16;
            const bool law = (tag == 6 || tag == 7) && bits == 8;
            if (le16(body + 2) != 1 || le32(body + 4) != 8000 || !(pcm || law)) {
                set_error(error, path + ": not 8000 Hz mono 16-bit PCM or 8-bit G.711");
                return false;
            }
            have_format = true;
        } else if (id == 0x61746164u && have_format) {  // "data"
            const size_t n = bits == 16 ? size / 2 : size;
            samples.resize(n);
            for (size_t i = 0; i < n; ++i)
                samples[i] =
                    bits == 16 ? int16_t(le16(body + 2 * i)) : int16_t(sim::voice_decode(body[i], tag == 6 ? 1 : 0));
            if (n == 0) {
                set_error(error, path + ": no samples");
                return false;
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    set_error(error, path + (have_format ? ": no data chunk" : ": no format chunk before the data"));
    return false;
}

// The whole data chunk of a WAV file as linear samples.
bool read_wav(const std::string& path, std::vector<int16_t>& samples, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, path + ": " + strerror(errno));
        return false;
    }
    std::vector<uint8_t> file;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= MAX_WAV_BYTES;
    if (ok) {
        file.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < file.size()) {
            const ssize_t n = read(fd, file.data() + got, file.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        file.resize(got);
    }
    close(fd);
    if (!ok) {
        set_error(error, path + ": not a regular file of at most 64 MiB");
        return false;
    }
    return parse_wav(file.data(), file.size(), path, samples, error);
}

// The decoded side written to a WAV file, its header rewritten after every packet.
class Wav_Sink {
public:
    explicit Wav_Sink(int fd)
        : fd_(fd)
    {
        write_header();
    }
    ~Wav_Sink() { close(fd_); }
    Wav_Sink(const Wav_Sink&) = delete;
    Wav_Sink& operator=(const Wav_Sink&) = delete;

    void write(const uint8_t* payload, size_t bytes, int type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t samples = is_g711(type) ? bytes : bytes * 8;
        std::vector<uint8_t> pcm(2 * samples, 0);
        if (is_g711(type))
            for (size_t i = 0; i < bytes; ++i)
                put_le(&pcm[2 * i], uint16_t(sim::voice_decode(payload[i], law_of(type))), 2);
        if (pcm.empty() || pwrite(fd_, pcm.data(), pcm.size(), off_t(44 + data_bytes_)) != ssize_t(pcm.size()))
            return;
        data_bytes_ += uint32_t(pcm.size());
        write_header();
    }

private:
    void write_header()
    {
        uint8_t h[44];
        memcpy(h, "RIFF", 4);
        put_le(h + 4, 36 + data_bytes_, 4);
        memcpy(h + 8, "WAVEfmt ", 8);
        put_le(h + 16, 16, 4);
        put_le(h + 20, 1, 2);  // PCM
        put_le(h + 22, 1, 2);  // mono
        put_le(h + 24, 8000, 4);  // samples per second
        put_le(h + 28, 16000, 4);  // bytes per second
        put_le(h + 32, 2, 2);  // block align
        put_le(h + 34, 16, 2);  // bits per sample
        memcpy(h + 36, "data", 4);
        put_le(h + 40, data_bytes_, 4);
        ssize_t ignored = pwrite(fd_, h, sizeof h, 0);
        (void)ignored;
    }

    std::mutex mutex_;
    int fd_;
    uint32_t data_bytes_ = 0;
};

// What the decoder side received, waiting to come back out of the encoder side. Like the DSP's own
// loop it holds one frame at most (the larger of the frames written and read): frames written faster
// than they are read for a moment (a late pump catching up) replace the older ones, so the loop's delay
// never grows by the frames that waited.
struct Loop_Queue {
    std::mutex mutex;
    std::deque<int16_t> samples;  // G.711 packets, decoded
    std::deque<uint8_t> opaque;  // G.729 frames as they came
    double (*gain)() = nullptr;  // applied to G.711 samples as they enter (none: 1)
    size_t read_size = 0;  // what the encoder side last asked for

    void push(const uint8_t* payload, size_t bytes, int type)
    {
        const double g = gain ? gain() : 1.0;
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < bytes; ++i) {
            if (is_g711(type))
                samples.push_back(
                    int16_t(std::clamp(std::lround(sim::voice_decode(payload[i], law_of(type)) * g), -32768L, 32767L)));
            else
                opaque.push_back(payload[i]);
        }
        const size_t frame = std::max(bytes, read_size);
        while (samples.size() > frame)
            samples.pop_front();
        while (opaque.size() > frame)
            opaque.pop_front();
    }
    std::vector<uint8_t> pop(int type, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        read_size = bytes;
        std::vector<uint8_t> payload(bytes, is_g711(type) ? sim::voice_encode(0, law_of(type)) : 0);
        const size_t n = std::min(bytes, is_g711(type) ? samples.size() : opaque.size());
        for (size_t i = 0; i < n; ++i) {
            if (is_g711(type)) {
                payload[i] = sim::voice_encode(samples.front(), law_of(type));
                samples.pop_front();
            } else {
                payload[i] = opaque.front();
                opaque.pop_front();
            }
        }
        return payload;
    }
};

// A whole number text within [lo, hi].
bool parse_number(const std::string& text, double lo, double hi, double* out)
{
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text.c_str(), &end);
    if (text.empty() || errno || *end || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

// The source a text names; false for an unknown text (an empty source means none).
// Loop kinds of a source text: none, the plain loop back, the loudspeaker heard by the microphone.
enum Loop_Kind { NO_LOOP, PLAIN_LOOP, SPEAKER_LOOP };

bool source_of(int ch, const std::string& text, sim::Voice_Source* source, Loop_Kind* loop, std::string* error)
{
    *loop = NO_LOOP;
    if (text.empty() || text == "off")
        return true;
    if (text == "silence") {
        *source = sim::voice_silence();
        return true;
    }
    if (text == "loop" || text == "speaker") {
        *loop = text == "loop" ? PLAIN_LOOP : SPEAKER_LOOP;
        return true;
    }
    if (text.rfind("tone:", 0) == 0) {
        const size_t colon = text.find(':', 5);
        double hz, db;
        if (colon != std::string::npos && parse_number(text.substr(5, colon - 5), 1e-3, 3999.999, &hz) &&
            parse_number(text.substr(colon + 1), -90, 0, &db)) {
            *source = sim::voice_tone(hz, db);
            return true;
        }
    } else if (text.rfind("wav:", 0) == 0 || text.rfind("wavloop:", 0) == 0) {
        const bool looping = text[3] == 'l';
        *source = sim::voice_wav_source(text.substr(looping ? 8 : 4), looping, error);
        return bool(*source);
    }
    set_error(error, "voice " + std::to_string(ch) + ": not a source: " + text);
    return false;
}

}  // namespace

namespace sim {

bool voice_configure(int ch, const std::string& text, std::string* error)
{
    Voice_Source source;
    Loop_Kind loop;
    if (!source_of(ch, text, &source, &loop, error))
        return false;
    if (loop == PLAIN_LOOP)
        voice_set_loop(ch);
    else if (loop == SPEAKER_LOOP)
        voice_set_speaker_loop(ch);
    else
        voice_set_source(ch, source);
    return true;
}

bool voice_configure_from_environment(std::string* error)
{
    for (int ch = 0; ch < 2; ++ch) {
        const std::string name = "KX7_VOICE" + std::to_string(ch);
        const char* text = getenv(name.c_str());
        const char* sink_path = getenv((name + "_SINK").c_str());
        Voice_Sink sink;
        if (sink_path && *sink_path && !(sink = voice_wav_sink(sink_path, error)))
            return false;
        Voice_Source source;
        Loop_Kind loop;
        if (!source_of(ch, text ? text : "", &source, &loop, error))
            return false;
        if (loop == PLAIN_LOOP) {
            voice_set_loop(ch, sink);
        } else if (loop == SPEAKER_LOOP) {
            voice_set_speaker_loop(ch, sink);
        } else {
            if (sink)
                voice_set_sink(ch, sink);
            if (text)
                voice_set_source(ch, source);
        }
    }
    return true;
}

uint8_t voice_encode(int sample, int law)
{
    sample = std::clamp(sample, -32768, 32767);
    if (law == 1) {
        // A-law: 12-bit magnitude, segment by the highest set bit above the lowest five, even bits inverted.
        const int magnitude = (sample >= 0 ? sample : -sample - 1) >> 3;
        const uint8_t mask = sample >= 0 ? 0xD5 : 0x55;
        const int segment = magnitude < 0x20 ? 0 : 27 - __builtin_clz(unsigned(magnitude));
        const int mantissa = segment < 2 ? magnitude >> 1 : magnitude >> segment;
        return uint8_t((segment << 4 | (mantissa & 0xF)) ^ mask);
    }
    // u-law: biased 14-bit magnitude (132 to 32767), exponent from the highest set bit, all bits inverted.
    const int sign = sample < 0 ? 0x80 : 0;
    const int magnitude = std::min(sample < 0 ? -sample : sample, 32635) + 0x84;
    const int exponent = 24 - __builtin_clz(unsigned(magnitude));
    const int mantissa = magnitude >> (exponent + 3) & 0xF;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

namespace {
constexpr int decode_code(uint8_t code, int law)
{
    if (law == 1) {
        const int a = code ^ 0x55;
        const int segment = a >> 4 & 7;
        int value = (a & 0xF) << 4;
        value = segment == 0 ? value + 8 : (value + 0x108) << (segment - 1);
        return a & 0x80 ? value : -value;
    }
    const int u = ~code & 0xFF;
    const int value = (((u & 0xF) << 3) + 0x84) << (u >> 4 & 7);
    return u & 0x80 ? 0x84 - value : value - 0x84;
}

constexpr std::array<std::array<int16_t, 256>, 2> decode_table()
{
    std::array<std::array<int16_t, 256>, 2> values {};
    for (int law = 0; law < 2; ++law)
        for (int code = 0; code < 256; ++code)
            values[size_t(law)][size_t(code)] = int16_t(decode_code(uint8_t(code), law));
    return values;
}
}  // namespace

constexpr std::array<std::array<int16_t, 256>, 2> voice_decode_table = decode_table();

Voice_Source voice_silence()
{
    return pcm_source([](int16_t*, size_t) { return true; });
}

Voice_Source voice_tone(double hz, double level_db)
{
    const double amplitude = 32767.0 * std::pow(10.0, level_db / 20.0);
    auto produced = std::make_shared<uint64_t>(0);
    return pcm_source([=](int16_t* samples, size_t n) {
        for (size_t i = 0; i < n; ++i, ++*produced) {
            const double phase = 2.0 * M_PI * std::fmod(hz * double(*produced) / 8000.0, 1.0);
            samples[i] = int16_t(std::clamp(std::lround(amplitude * std::sin(phase)), -32768L, 32767L));
        }
        return true;
    });
}

bool voice_wav_samples(const uint8_t* image, size_t size, std::vector<int16_t>& samples, std::string* error)
{
    samples.clear();
    return parse_wav(image, size, "WAV image", samples, error);
}

Voice_Source voice_wav_source(const std::string& path, bool loop, std::string* error)
{
    auto samples = std::make_shared<std::vector<int16_t>>();
    if (!read_wav(path, *samples, error))
        return nullptr;
    auto position = std::make_shared<size_t>(0);
    return pcm_source([=](int16_t* out, size_t n) {
        if (!loop && *position >= samples->size())
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (*position >= samples->size()) {
                if (!loop)
                    break;  // the rest of the last frame stays silent
                *position = 0;
            }
            out[i] = (*samples)[(*position)++];
        }
        return true;
    });
}

Voice_Sink voice_wav_sink(const std::string& path, std::string* error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_error(error, path + ": " + strerror(errno));
        return nullptr;
    }
    auto sink = std::make_shared<Wav_Sink>(fd);
    return [sink](const uint8_t* payload, size_t bytes, int type) { sink->write(payload, bytes, type); };
}

namespace {

void set_loop(int ch, Voice_Sink also, double (*gain)())
{
    auto queue = std::make_shared<Loop_Queue>();
    queue->gain = gain;
    voice_set_sink(ch, [queue, also](const uint8_t* payload, size_t bytes, int type) {
        queue->push(payload, bytes, type);
        if (also)
            also(payload, bytes, type);
    });
    voice_set_source(ch, [queue](int type, size_t bytes) { return queue->pop(type, bytes); });
}

}  // namespace

void voice_set_loop(int ch, Voice_Sink also) { set_loop(ch, std::move(also), nullptr); }

double speaker_loop_gain()
{
    const int volume = analog_codec_volume();
    if (analog_codec() != 2 || volume <= 0)
        return 0.0;
    return std::pow(10.0, (std::min(volume, 20) - 20) / 20.0);
}

void voice_set_speaker_loop(int ch, Voice_Sink also) { set_loop(ch, std::move(also), speaker_loop_gain); }

}  // namespace sim
