// The simulated DSP's command channel: block store, command log, firmware and fault injection.
#include "sim/sim_dsp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

constexpr size_t MAX_LOG = 65536;

uint32_t write_form(uint32_t id)
{
    return (id | 0x06000000u) & 0x7FFFFFFFu;
}

size_t block_length(uint32_t header)
{
    return (header & 0xFF) * 2 + 4;
}

uint32_t get_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> empty_block(uint32_t header)
{
    std::vector<uint8_t> block(block_length(header), 0);
    for (int i = 0; i < 4; ++i)
        block[i] = uint8_t(header >> (24 - 8 * i));
    return block;
}

struct Dsp_State {
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    std::vector<std::vector<uint8_t>> commands;
    std::vector<uint8_t> reply;
    bool reply_ready = false;
    std::vector<uint8_t> firmware;
    unsigned resets = 0;
    unsigned restarts = 0;
    sim::Dsp_Fault fault = sim::Dsp_Fault::none;
    std::deque<std::vector<uint8_t>> encoded[2];
    std::vector<std::vector<uint8_t>> written[2];
};

// Open descriptors of each voice channel (kept across resets of the state).
std::set<int> voice_fds[2];

std::mutex dsp_mutex;
Dsp_State dsp;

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
        std::lock_guard<std::mutex> lock(dsp_mutex);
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

private:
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
        if (dsp.commands.size() < MAX_LOG)
            dsp.commands.emplace_back(p, p + t->write_length);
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

// "/dev/oakvoiceN": reads deliver the encoder side's packets, voice writes are kept as the decoder received them.
class Voice_Channel : public sim::Device {
public:
    explicit Voice_Channel(int ch) : ch_(ch) {}
    void opened(int fd) override
    {
        std::lock_guard<std::mutex> lock(dsp_mutex);
        voice_fds[ch_].insert(fd);
        if (!dsp.encoded[ch_].empty())
            signal_fd(fd, true);
    }
    void closed(int fd) override
    {
        std::lock_guard<std::mutex> lock(dsp_mutex);
        voice_fds[ch_].erase(fd);
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> lock(dsp_mutex);
        auto* t = static_cast<dsp_req::Transfer*>(arg);
        if (request == dsp_req::WRITE_VOICE && t && t->write_buffer) {
            const auto* p = static_cast<const uint8_t*>(t->write_buffer);
            if (dsp.written[ch_].size() < MAX_LOG)
                dsp.written[ch_].emplace_back(p, p + t->write_length);
            return 0;
        }
        if (request == dsp_req::READ && t && t->read_buffer) {
            auto& queue = dsp.encoded[ch_];
            size_t n = 0;
            if (!queue.empty()) {
                n = std::min<size_t>(t->read_length, queue.front().size());
                memcpy(t->read_buffer, queue.front().data(), n);
                queue.pop_front();
            }
            t->read_length = uint32_t(n);
            if (queue.empty())
                signal_fd(fd, false);
            return 0;
        }
        errno = (request == dsp_req::WRITE_VOICE || request == dsp_req::READ) ? EFAULT : ENOTTY;
        return -1;
    }

private:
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
    std::lock_guard<std::mutex> lock(dsp_mutex);
    dsp = Dsp_State();
}

void dsp_inject_fault(Dsp_Fault fault)
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    dsp.fault = fault;
}

std::vector<std::vector<uint8_t>> dsp_commands()
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    return dsp.commands;
}

void dsp_clear_commands()
{
    std::lock_guard<std::mutex> lock(dsp_mutex);
    dsp.commands.clear();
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
    std::lock_guard<std::mutex> lock(dsp_mutex);
    dsp.blocks[write_form(get_be32(block.data()))] = block;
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
    std::lock_guard<std::mutex> lock(dsp_mutex);
    dsp.encoded[ch & 1].push_back(packet);
    for (int fd : voice_fds[ch & 1])
        signal_fd(fd, true);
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
