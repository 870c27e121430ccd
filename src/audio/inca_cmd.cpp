// The DSP command channel over the driver's "/dev/oakcmd" requests.
#include "audio/inca_cmd.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/errno_text.h"
#include "runtime/kx_time.h"
#include "sim/dsp_requests.h"
#include "sim/sim_board.h"

// Carries register blocks between callers and the DSP through one device descriptor, opened by
// Initialize or on first use. A block is a big-endian header, whose low byte gives its size,
// followed by 32-bit words. WriteRegister keeps a copy of what it has sent; ReadRegister answers
// from that copy if there is one, and SetDspValue combines the two to change a single field.
// Methods hold m_mutex while calling one another, so the mutex must let its owner lock it again.
IncaCmdDebugGroup::IncaCmdDebugGroup()
    : HXL_Debug_Group("inca_cmd", true, HXL_DL_INFO, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

namespace {

// The low byte counts 16-bit units after the 4-byte header: 0x86000004 gives 12 bytes, the header
// and two words.
int block_length(uint32_t header) { return int(header & 0xFF) * 2 + 4; }

// The cache's key of a block: its header in write form, whichever form the caller gave.
uint32_t section_key(uint32_t id) { return (id | 0x86000000u) & 0x7FFFFFFFu; }

// Closes the descriptor when the scope ends.
struct File_Closer {
    int fd;
    ~File_Closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

IncaCmd::IncaCmd()
    : KX::KLog(HXL_Singleton<IncaCmdDebugGroup>::instance())
{
}

void IncaCmd::pause(unsigned ms)
{
    // A pause_ms hook, when set, replaces the real sleep.
    if (pause_ms)
        pause_ms(ms);
    else
        msleep(ms);
}

int IncaCmd::open_oakcmd()
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    // A second open is refused, so Initialize fails if an earlier command has already opened the
    // device, until Shutdown closes it.
    if (m_fd >= 0) {
        Err("open_oakcmd: already open");
        return -1;
    }
    const int fd = dev_open("/dev/oakcmd", O_RDWR);
    if (fd < 0) {
        // The code is saved at once because logging may change errno.
        const int err = errno;
        Err("open_oakcmd: open() failed, err=%d(%s)", err, errno_text(err));
        return -1;
    }
    m_fd = fd;
    return 0;
}

void IncaCmd::close_oakcmd()
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    if (m_fd >= 0)
        dev_close(m_fd);
    m_fd = -1;
}

bool IncaCmd::ensure_open(const char* who)
{
    // Callers hold m_mutex, so the descriptor cannot change between this check and its use.
    // Opening here loads no firmware.
    if (m_fd >= 0)
        return true;
    if (open_oakcmd() == 0)
        return true;
    Err("%s: device not open", who);
    return false;
}

int IncaCmd::Initialize()
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    KX_INFO("initialize: start");
    if (open_oakcmd() != 0) {
        Err("Initialize: failed.");
        return -1;
    }
    // A problem with the firmware file leaves here as an HXL_Exception, whereas a failed download
    // request comes back as -1.
    const int r = DownloadFirmware();
    KX_INFO("Initialize: done %d", r);
    pause(100);
    return r;
}

void IncaCmd::Shutdown()
{
    KX_INFO("Shutdown: start");
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    // The copies go with the connection; kept, they would let later writes be skipped although the
    // DSP may no longer hold those values.
    m_sections.clear();
    close_oakcmd();
    KX_INFO("Shutdown: done");
}

int IncaCmd::WriteCmd(const void* block, int length)
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    if (!ensure_open("WriteCmd"))
        return -1;
    if (length < 0)
        length = 0;
    KX_DUMP(block, unsigned(length), "WriteCmd");
    dsp_req::Transfer t {block, nullptr, uint32_t(length), 0, 0};
    const int r = dev_ioctl(m_fd, dsp_req::WRITE_CMD, &t);
    if (r < 0) {
        const int err = errno;
        Err("WriteCmd: write failed, err=%d(%s)", err, errno_text(err));
        return -1;
    }
    return r;
}

int IncaCmd::ReadCmd(void* buffer, int capacity, int timeout_ms)
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    if (!ensure_open("ReadCmd"))
        return -1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_fd, &readable);
    // Whole seconds and the remaining microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval tv {timeout_ms / 1000, (long(timeout_ms) * 1000) % 1000000};
    // A negative timeout waits without limit. On expiry select returns 0, which is no error, and
    // the READ request is still issued. The mutex stays held during the wait, so other callers
    // wait too.
    if (select(m_fd + 1, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv) < 0) {
        const int err = errno;
        Err("ReadCmd: select() failed, err=%d(%s)", err, errno_text(err));
        return -1;
    }
    dsp_req::Transfer t {nullptr, buffer, 0, uint32_t(capacity < 0 ? 0 : capacity), 1};
    if (dev_ioctl(m_fd, dsp_req::READ, &t) < 0) {
        const int err = errno;
        Err("ReadCmd: ioctl() failed, err=%d(%s)", err, errno_text(err));
        return -1;
    }
    KX_DEBG("ReadCmd: nRead=%d", int(t.read_length));
    return int(t.read_length);
}

int IncaCmd::control(unsigned long request, const char* who)
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    if (!ensure_open(who))
        return -1;
    if (dev_ioctl(m_fd, request, nullptr) < 0) {
        const int err = errno;
        Err("%s: ioctl() failed, err=%d(%s)", who, err, errno_text(err));
        return -1;
    }
    return 0;
}

int IncaCmd::Reset() { return control(dsp_req::RESET, "Reset"); }

int IncaCmd::Restart() { return control(dsp_req::RESTART, "Restart"); }

int IncaCmd::DownloadFirmware()
{
    KX_INFO("DownloadFirmware: start");
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    // The DSP is reset, given a second and restarted before the image is sent.
    Reset();
    pause(1000);
    Restart();
    const char* name = firmware_file.c_str();
    File_Closer file {open(name, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        throw HXL_Exception("open(%s) failed:  %s", name, errno_text(errno));
    // Seeking to the end yields the size; the second seek rewinds for the read.
    const off_t size = lseek(file.fd, 0, SEEK_END);
    if (size < 0 || lseek(file.fd, 0, SEEK_SET) < 0)
        throw HXL_Exception("lseek() failed: %s", errno_text(errno));
    if (size > 0x7FFFFFFF)
        throw HXL_Exception("malloc() failed: %s", errno_text(ENOMEM));
    Warn("Downloading %d bytes to dsp...\n", int(size));
    // The nothrow form returns null on failure, which is then reported as an HXL_Exception like
    // the other errors here.
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size_t(size) + 1]);
    if (!image)
        throw HXL_Exception("malloc() failed: %s", errno_text(ENOMEM));
    const ssize_t got = read(file.fd, image.get(), size_t(size));
    if (got != ssize_t(size))
        throw HXL_Exception("read() failed:  %s", errno_text(got < 0 ? errno : EIO));
    dsp_req::Firmware record {image.get(), uint32_t(size)};
    if (dev_ioctl(m_fd, dsp_req::DOWNLOAD, &record) < 0) {
        const int err = errno;
        Err("DownloadFirmware: ioctl() failed, err=%d(%s)", err, errno_text(err));
        return -1;
    }
    KX_INFO("DownloadFirmware: done");
    return 0;
}

int IncaCmd::ReadRegister(uint32_t id, void* out)
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    if (!ensure_open("ReadRegister"))
        return -1;
    const int length = block_length(id);
    // The key contains the size byte, so a stored copy has exactly the length computed from id.
    // The caller's buffer must hold that many bytes.
    auto it = m_sections.find(section_key(id));
    if (it != m_sections.end()) {
        memcpy(out, it->second.get(), size_t(length));
        return 0;
    }
    pause(1);
    uint8_t request[4];
    // A read is asked for by sending the bare header with bit 31 set.
    dsp_put_be32(request, id | 0x86000000u);
    if (WriteCmd(request, 4) < 0) {
        Err("ReadRegister: WriteCmd failed");
        return -1;
    }
    pause(1);
    uint8_t block[MAX_BLOCK];
    // The reply goes to a local buffer first, so a failed or short one leaves the caller's buffer
    // untouched. It is not stored either: until a block is first written, each read goes to the
    // DSP.
    const int got = ReadCmd(block, length, 200);
    if (got != length) {
        Err("ReadRegister: ReadCmd failed. got=%d expected=%d", got, length);
        return -1;
    }
    pause(1);
    memcpy(out, block, size_t(length));
    return 0;
}

int IncaCmd::WriteRegister(void* block)
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    if (!ensure_open("WriteRegister"))
        return -1;
    auto* bytes = static_cast<uint8_t*>(block);
    const uint32_t header = section_key(dsp_get_be32(bytes));
    // The header is rewritten in the caller's own buffer, so a block fetched by ReadRegister can
    // be passed straight back.
    dsp_put_be32(bytes, header);
    const int length = block_length(header);
    auto it = m_sections.find(header);
    if (it != m_sections.end()) {
        HXL_ASSERT(dsp_get_be32(it->second.get()) == header);
        // Identical contents count as written, and nothing is sent.
        if (memcmp(it->second.get(), bytes, size_t(length)) == 0)
            return 0;
    }
    // The cache takes the new contents only once the DSP has them, so a failed write is sent again.
    if (WriteCmd(bytes, length) < 0) {
        Err("WriteRegister: WriteCmd failed");
        return -1;
    }
    if (it == m_sections.end())
        it = m_sections.emplace(header, std::make_unique<uint8_t[]>(size_t(length))).first;
    memcpy(it->second.get(), bytes, size_t(length));
    return 0;
}

int IncaCmd::SetDspValue(uint32_t id, int word, uint32_t mask, uint32_t value, bool shift)
{
    HXL_Guard<HXL_Mutex> guard(m_mutex);
    if (!ensure_open("SetDspValue"))
        return -1;
    const int length = block_length(id);
    int s = 0;
    if (shift) {
        if (mask == 0) {
            Err("Error: wrong mask: 0x%x", mask);
            return -1;
        }
        // Moves the value to the mask's lowest set bit: mask 0x7FFF0000 shifts by 16. Without
        // shift the value must already be in position.
        s = __builtin_ctz(mask);
    }
    // Word 0 is the header and may not be changed; a 12-byte block accepts words 1 and 2.
    if (word < 1 || word * 4 >= length) {
        Err("Error: wrong word number %d while expected cmd length is %d", word, length / 4);
        return -1;
    }
    // Bits of the value outside the mask are dropped, so they cannot spill into neighbouring
    // fields.
    const uint32_t field = (value << s) & mask;
    // A field the cached block already holds is not written again: the block is neither copied nor sent.
    const auto cached = m_sections.find(section_key(id));
    if (cached != m_sections.end() && (dsp_get_be32(cached->second.get() + 4 * word) & mask) == field)
        return 0;
    uint8_t block[MAX_BLOCK];
    const int r = ReadRegister(id, block);
    if (r < 0)
        return r;
    uint8_t* p = block + 4 * word;
    // The rest of the word keeps what ReadRegister returned, and the mutex held since the start
    // keeps other threads from changing the block in between.
    dsp_put_be32(p, (dsp_get_be32(p) & ~mask) | field);
    const int w = WriteRegister(block);
    return w == 0 ? 0 : w;
}
