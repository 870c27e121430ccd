// The simulated LCD controller, keypad, LED matrix and network registers behind the device seam.
#include "sim/sim_devices.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "hxl/hxl_object_manager.h"
#include "runtime/charset_table.h"
#include "sim/board_requests.h"
#include "sim/sim_board.h"
#include "sim/sim_cpuinfo.h"
#include "sim/sim_device.h"

namespace {

const char* const nodes[] = {"/dev/lcd", "/dev/lcd_cmd", "/dev/keypad", "/dev/ledmatrix"};

// The LCD commands and the LED requests kept for tests to read (from the last clear): every screen change
// and every blink of a ringing call adds some, so a running phone fills both. Each is short and has its
// room from the start, so that a phone's memory stops growing once it is full: the LED requests of a
// ringing phone take hours to fill 4096 entries, 64 kB taken a doubling at a time.
constexpr size_t LCD_LOG = 4096;
constexpr size_t LED_LOG = 256;

struct Key_Record {
    int8_t index;
    int32_t state;
};

struct Board_State {
    // LCD controller: current page and column (controller addresses), panel pixels.
    uint8_t frame[sim::LCD_HEIGHT * sim::LCD_WIDTH / 8] = {};
    int page = 0;
    int column = 0;
    bool on = false;
    std::vector<uint8_t> commands;
    unsigned data_writes = 0;
    unsigned data_bytes = 0;
    // Keypad.
    std::deque<Key_Record> records;
    int held = -1;
    // LED matrix.
    uint32_t lit = 0;
    std::vector<std::pair<unsigned long, uint32_t>> led_log;
    // The words of the last four LED_ON requests, oldest first.
    std::deque<uint32_t> phases = std::deque<uint32_t>(4, 0u);
    // What the state file "leds" of the board folder holds now.
    std::string leds_text;
    // Backlight entry.
    long backlight = 0;
    unsigned backlight_writes = 0;

    Board_State()
    {
        commands.reserve(LCD_LOG);
        led_log.reserve(LED_LOG);
    }
};

std::mutex state_mutex;
std::condition_variable state_changed;
Board_State state;

// Waits until the counter passes the given value, or the time-out; the counter's value then.
unsigned wait_count(unsigned Board_State::*counter, unsigned passed, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(state_mutex);
    state_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state.*counter > passed; });
    return state.*counter;
}
// Open keypad descriptors, signalled when a record or a hook change waits.
std::set<int> keypad_fds;

bool get_pixel(int x, int y)
{
    if (x < 0 || x >= sim::LCD_WIDTH || y < 0 || y >= sim::LCD_HEIGHT)
        return false;
    return state.frame[y * (sim::LCD_WIDTH / 8) + x / 8] & (0x80 >> (x % 8));
}

// Panel pages are controller pages 2 to 5; panel column 0 is controller column 4.
void lcd_command(uint8_t c)
{
    if (state.commands.size() < LCD_LOG)
        state.commands.push_back(c);
    if ((c & 0xF0) == 0xB0)
        state.page = c & 0x0F;
    else if ((c & 0xF0) == 0x00)
        state.column = (state.column & 0xF0) | (c & 0x0F);
    else if ((c & 0xF0) == 0x10)
        state.column = ((c & 0x0F) << 4) | (state.column & 0x0F);
    else if (c == 0xAF)
        state.on = true;
    else if (c == 0xAE)
        state.on = false;
}

// A page's column byte (the top row in bit 0) as bit 7 of eight row bytes, the top row first.
struct Gather {
    uint64_t rows[256] = {};
    constexpr Gather()
    {
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k)
                if (v & (1 << k))
                    rows[v] |= uint64_t(0x80) << (8 * k);
    }
};
constexpr Gather kGather;

void lcd_data(const uint8_t* data, size_t size)
{
    constexpr int row_bytes = sim::LCD_WIDTH / 8;
    const int page = state.page - 2;
    const bool on_panel = page >= 0 && page < sim::LCD_HEIGHT / 8;
    for (size_t i = 0; i < size;) {
        const int x = state.column - 4;
        if (!on_panel || x < 0 || x >= sim::LCD_WIDTH) {
            ++i;
            state.column = (state.column + 1) & 0xFF;
            continue;
        }
        // The columns that fall into one byte of each row go in together: their bits of the page's eight rows.
        const int first = x % 8;
        const int count = int(std::min<size_t>(size_t(8 - first), size - i));
        uint64_t rows = 0;
        for (int c = 0; c < count; ++c)
            rows |= kGather.rows[data[i + size_t(c)]] >> (first + c);
        const uint8_t mask = uint8_t((0xFF >> first) & (0xFF << (8 - first - count)));
        uint8_t* byte = &state.frame[page * 8 * row_bytes + x / 8];
        for (int k = 0; k < 8; ++k, byte += row_bytes)
            *byte = uint8_t((*byte & ~mask) | (uint8_t(rows >> (8 * k)) & mask));
        i += size_t(count);
        state.column = (state.column + count) & 0xFF;
    }
    ++state.data_writes;
    state.data_bytes += unsigned(size);
}

void signal_keypads()
{
    const uint64_t one = 1;
    for (int fd : keypad_fds) {
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
    }
}

void drain(int fd)
{
    uint64_t count;
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
}

int keypad_read(int fd, void* arg)
{
    Key_Record r;
    if (!state.records.empty()) {
        r = state.records.front();
        state.records.pop_front();
    } else if (state.held >= 0) {
        r = {int8_t(state.held), board_req::KEY_PRESSED};
    } else {
        drain(fd);
        errno = EAGAIN;
        return -1;
    }
    if (state.records.empty())
        drain(fd);
    uint8_t* out = static_cast<uint8_t*>(arg);
    memset(out, 0, board_req::KEY_RECORD_SIZE);
    out[board_req::KEY_RECORD_INDEX] = uint8_t(r.index);
    memcpy(out + board_req::KEY_RECORD_STATE, &r.state, sizeof r.state);
    return 0;
}

// The colours of LED 0..3 over the last four phases (the state lock held), as the driver's mask.
int phases_mask(int led)
{
    int mask = 0;
    for (int p = 0; p < 4; ++p) {
        const uint32_t w = state.phases[size_t(p)];
        mask |= int((w >> led) & 1u) << p;
        mask |= int((w >> (4 + led)) & 1u) << (4 + p);
    }
    return mask;
}

std::string mask_pattern(int mask)
{
    std::string text;
    for (int p = 0; p < 4; ++p)
        text += "OGRY"[((mask >> p) & 1) | (((mask >> (4 + p)) & 1) << 1)];
    return text;
}

// Rewrites the state file "leds" of the board folder when what it shows changed (the state lock
// held): a line "<led> <pattern>" for LED 0..3, the last four phases oldest first. The file is
// replaced whole, so a reader never sees half of it.
void write_leds_file()
{
    std::string text;
    for (int led = 0; led < 4; ++led)
        text += std::to_string(led) + " " + mask_pattern(phases_mask(led)) + "\n";
    if (text == state.leds_text)
        return;
    const std::string path = sim::board_path("/leds");
    const std::string temporary = path + ".new";
    if (FILE* f = fopen(temporary.c_str(), "w")) {
        const bool ok = fputs(text.c_str(), f) >= 0;
        if (fclose(f) == 0 && ok && rename(temporary.c_str(), path.c_str()) == 0)
            state.leds_text = text;
    }
}

int led_request(unsigned long request, void* arg)
{
    const uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(arg));
    if (request == board_req::LED_ON) {
        state.lit |= value;
        state.phases.pop_front();
        state.phases.push_back(value);
        write_leds_file();
    } else if (request == board_req::LED_OFF)
        state.lit &= ~value;
    else {
        errno = ENOTTY;
        return -1;
    }
    if (state.led_log.size() < LED_LOG)
        state.led_log.emplace_back(request, value);
    state_changed.notify_all();
    return 0;
}

bool write_entry(const char* path, const char* text, bool keep)
{
    const std::string p = sim::board_path(path);
    struct stat st;
    if (keep && stat(p.c_str(), &st) == 0)
        return true;
    FILE* f = fopen(p.c_str(), "w");
    if (!f)
        return false;
    const bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

bool make_folders(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/')
            if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
                return false;
    return true;
}

// The glyph of the character whose cell (column, line) shows, or -1; the cursor block may be inverted.
int match_cell(int column, int line, bool inverted)
{
    const CharsetTable& table = *HXL_Singleton<CharsetTable>::instance();
    const int x0 = column * 8, y0 = line * 11;
    for (int pass = 0; pass < 2; ++pass)
        for (int c = 0x20; c <= 0xFF; ++c) {
            if ((c < 0x7F) != (pass == 0))
                continue;
            const unsigned char* g = table.glyph(static_cast<unsigned char>(c));
            bool same = true;
            for (int r = 0; r < 11 && same && y0 + r < sim::LCD_HEIGHT; ++r)
                for (int b = 0; b < 8 && same; ++b) {
                    bool dot = g[r] & (0x80 >> b);
                    if (inverted && r < 9)
                        dot = !dot;
                    same = dot == get_pixel(x0 + b, y0 + r);
                }
            if (same)
                return c;
        }
    return -1;
}

// "/dev/lcd_cmd": controller commands, one byte each.
class Lcd_Commands : public sim::Device {
public:
    ssize_t write(int, const void* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        for (size_t i = 0; i < size; ++i)
            lcd_command(static_cast<const uint8_t*>(data)[i]);
        state_changed.notify_all();
        return ssize_t(size);
    }
};

// "/dev/lcd": display data bytes, one page column each.
class Lcd_Data : public sim::Device {
public:
    ssize_t write(int, const void* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        lcd_data(static_cast<const uint8_t*>(data), size);
        state_changed.notify_all();
        return ssize_t(size);
    }
};

// "/dev/keypad": key records by request; readable while records or a hook change wait.
class Keypad : public sim::Device {
public:
    void opened(int fd) override
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        keypad_fds.insert(fd);
        if (!state.records.empty() || state.held >= 0)
            signal_keypads();
    }
    void closed(int fd) override
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        keypad_fds.erase(fd);
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        if (request != board_req::KEYPAD_READ) {
            errno = ENOTTY;
            return -1;
        }
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        std::lock_guard<std::mutex> lock(state_mutex);
        return keypad_read(fd, arg);
    }
};

// "/dev/ledmatrix": the two mask requests.
class Led_Matrix : public sim::Device {
public:
    int ioctl(int, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        return led_request(request, arg);
    }
};

// A number written to a served entry: parsed (false with EINVAL when it is none) and kept in the entry's file.
bool write_number_entry(const char* path, const void* data, size_t size, long* value)
{
    char text[32] = {};
    memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    char* end = nullptr;
    *value = strtol(text, &end, 0);
    if (end == text) {
        errno = EINVAL;
        return false;
    }
    if (FILE* f = fopen(sim::board_path(path).c_str(), "w")) {
        fprintf(f, "%ld", *value);
        fclose(f);
    }
    return true;
}

// "/proc/sys/dev/talon/lcd_backlight": keeps the value and counts the writes; the entry's file
// follows, and a read gives the value once per open.
class Backlight_Entry : public sim::Device {
public:
    void opened(int fd) override
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        read_fds_.erase(fd);
    }
    ssize_t write(int, const void* data, size_t size) override
    {
        long value;
        if (!write_number_entry(path, data, size, &value))
            return -1;
        std::lock_guard<std::mutex> lock(state_mutex);
        state.backlight = value;
        ++state.backlight_writes;
        state_changed.notify_all();
        return ssize_t(size);
    }
    ssize_t read(int fd, void* data, size_t size) override
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (!read_fds_.insert(fd).second)
            return 0;
        char text[32];
        const int n = snprintf(text, sizeof text, "%ld", state.backlight);
        const size_t length = size < size_t(n) ? size : size_t(n);
        memcpy(data, text, length);
        return ssize_t(length);
    }
    static constexpr const char* path = "/proc/sys/dev/talon/lcd_backlight";

private:
    std::set<int> read_fds_;
};

// A number entry of the analog codec ("/proc/sys/dev/talon/codec" and "codec_volume"): keeps the value
// written (its file follows) for the loudspeaker loop of the voice simulator.
class Codec_Entry : public sim::Device {
public:
    Codec_Entry(const char* path, std::atomic<long>* value)
        : path_(path)
        , value_(value)
    {
    }
    ssize_t write(int, const void* data, size_t size) override
    {
        long value;
        if (!write_number_entry(path_, data, size, &value))
            return -1;
        value_->store(value);
        return ssize_t(size);
    }
    const char* path() const { return path_; }

private:
    const char* path_;
    std::atomic<long>* value_;
};

std::atomic<long> codec_selected {0};
std::atomic<long> codec_volume {0};
Codec_Entry codec_entry("/proc/sys/dev/talon/codec", &codec_selected);
Codec_Entry codec_volume_entry("/proc/sys/dev/talon/codec_volume", &codec_volume);

Lcd_Commands lcd_commands_device;
Lcd_Data lcd_data_device;
Keypad keypad_device;
Led_Matrix led_matrix_device;
Backlight_Entry backlight_entry;

}  // namespace

namespace sim {

bool add_board_devices()
{
    if (!make_folders(board_path("/dev")) || !make_folders(board_path("/proc/sys/dev/talon")))
        return false;
    for (const char* node : nodes)
        if (!write_entry(node, "", true))
            return false;
    register_device("/dev/lcd", &lcd_data_device);
    register_device("/dev/lcd_cmd", &lcd_commands_device);
    register_device("/dev/keypad", &keypad_device);
    register_device("/dev/ledmatrix", &led_matrix_device);
    register_device(Backlight_Entry::path, &backlight_entry);
    register_device(codec_entry.path(), &codec_entry);
    register_device(codec_volume_entry.path(), &codec_volume_entry);
    const bool ok = write_entry("/proc/talon", "POWER_ON_RESET=1\n", true) &&
        write_entry("/proc/sys/dev/talon/hook", "1", true) &&
        write_entry("/proc/sys/dev/talon/lcd_backlight", "0", true) &&
        write_entry("/proc/sys/dev/talon/lcd_contrast", "0", true) && write_entry(codec_entry.path(), "0", true) &&
        write_entry(codec_volume_entry.path(), "0", true) && add_board_cpuinfo(board_model_setting());
    reset_board_devices();
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        write_leds_file();
    }
    const int held = held_key_setting();
    if (held >= 0)
        key_press(held);
    return ok;
}

int held_key_setting()
{
    const char* text = getenv("KX7_HELD_KEY");
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long index = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || index < 0 || index > 127)
        return -1;
    return static_cast<int>(index);
}

void reset_board_devices()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    state = Board_State();
    state_changed.notify_all();
    reset_network();
}

bool lcd_pixel(int x, int y)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return get_pixel(x, y);
}

std::vector<uint8_t> lcd_frame()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return std::vector<uint8_t>(state.frame, state.frame + sizeof state.frame);
}

std::string lcd_pixels()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    std::string s;
    for (int y = 0; y < LCD_HEIGHT; ++y) {
        for (int x = 0; x < LCD_WIDTH; ++x)
            s += get_pixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

std::string lcd_text()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    std::string s;
    for (int line = 0; line < 3; ++line) {
        for (int column = 0; column < 16; ++column) {
            int c = match_cell(column, line, false);
            if (c < 0)
                c = match_cell(column, line, true);
            s += c < 0 ? '?' : char(c);
        }
        s += '\n';
    }
    return s;
}

bool lcd_cursor_at(int column, int line)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return match_cell(column, line, false) < 0 && match_cell(column, line, true) >= 0;
}

std::vector<uint8_t> lcd_commands()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.commands;
}

unsigned lcd_data_writes()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.data_writes;
}

unsigned lcd_data_bytes()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.data_bytes;
}

bool lcd_on()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.on;
}

unsigned lcd_wait_writes(unsigned writes, int timeout_ms)
{
    return wait_count(&Board_State::data_writes, writes, timeout_ms);
}

void key_press(int index)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    state.records.push_back({int8_t(index), board_req::KEY_PRESSED});
    state.held = index;
    signal_keypads();
}

void key_release(int index)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    state.records.push_back({int8_t(index), board_req::KEY_RELEASED});
    if (state.held == index)
        state.held = -1;
    signal_keypads();
}

void key_tap(int index)
{
    key_press(index);
    key_release(index);
}

void set_hook(bool off_hook)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    write_entry("/proc/sys/dev/talon/hook", off_hook ? "0" : "1", false);
    signal_keypads();
}

bool hook_off() { return proc_value("talon/hook") == 0; }

uint32_t led_lit()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.lit;
}

std::vector<std::pair<unsigned long, uint32_t>> led_requests()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.led_log;
}

size_t led_wait_requests(size_t count, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(state_mutex);
    state_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state.led_log.size() > count; });
    return state.led_log.size();
}

int led_mask(int led)
{
    if (led < 0 || led > 3)
        return -1;
    std::lock_guard<std::mutex> lock(state_mutex);
    return phases_mask(led);
}

std::string led_pattern(int led)
{
    const int mask = led_mask(led);
    return mask < 0 ? "" : mask_pattern(mask);
}

bool led_shows(const std::string& phases, const std::string& pattern)
{
    if (phases.size() != 4 || pattern.size() != 4)
        return false;
    if (pattern.find_first_not_of(pattern[0]) == std::string::npos)
        return phases[3] == pattern[0];
    return (phases + phases).find(pattern) != std::string::npos;
}

bool led_wait_pattern(int led, const char* pattern, int timeout_ms)
{
    auto shows = [&] { return led_shows(led_pattern(led), pattern); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(state_mutex);
    for (;;) {
        lock.unlock();
        const bool ok = shows();
        lock.lock();
        if (ok)
            return true;
        if (state_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            return shows();
        }
    }
}

int analog_codec() { return int(codec_selected.load()); }

int analog_codec_volume() { return int(codec_volume.load()); }

long backlight_value()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.backlight;
}

unsigned backlight_writes()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state.backlight_writes;
}

unsigned backlight_wait_writes(unsigned writes, int timeout_ms)
{
    return wait_count(&Board_State::backlight_writes, writes, timeout_ms);
}

long proc_value(const char* name)
{
    FILE* f = fopen(board_path(("/proc/sys/dev/" + std::string(name)).c_str()).c_str(), "r");
    if (!f)
        return -1;
    long value = -1;
    if (fscanf(f, "%ld", &value) != 1)
        value = -1;
    fclose(f);
    return value;
}

}  // namespace sim
