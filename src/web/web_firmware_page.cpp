// The firmware update page, its upload callback, its form and the upload watchdog.
#include "web/web_firmware_page.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/errno_text.h"
#include "runtime/timer.h"
#include "runtime/timer_event.h"
#include "sim/sim_board.h"
#include "web/mparser.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/user_mode.h"
#include "web/web_debug_group.h"
#include "web/web_pages.h"
#include "web/web_sources.h"

namespace {

enum FirmwareEvent { FW_DOWNLOAD = 27, FW_WRITE = 28, FW_FAILURE = 29, FW_READY = 30 };

const char kMagic[4] = {'Q', '9', 'R', 'T'};
const char kDamagedPackage[] = "The firmware package is damaged; the phone was not updated";

// The update state: the web server thread and the watchdog's timer worker both touch the message.
struct FirmwareState {
    std::mutex mutex;
    HXL_String message;
    int handle = -1;
    int blocks = 0;
    int total = 0;
    // The open device's failure was shown already (the watchdog fired).
    bool failureShown = false;
    // The package's first bytes until four have come: a first piece may be shorter.
    char magic[4] = {};
    int magicLength = 0;
};
FirmwareState& state()
{
    static FirmwareState* s = new FirmwareState;
    return *s;
}

HXL_String message()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().message;
}

void setMessage(const HXL_String& text)
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().message = text;
    }
    WEBS_LOG(0, "%s\n", text.c_str());
}

int displayTimeMs()
{
    general_info_RA guard;
    const int ms = KXConfigManager::instance()->general_info().display_events;
    return ms > 0 ? ms : 0;
}

// "System ready" once the failure has been shown for the display time, then a restart when asked.
// The timer service owns the event, so a deadline still pending when the service stops is freed
// with it.
class FailureShown : public KX::TimerEvent {
public:
    FailureShown(uint32_t ms, bool restart)
        : KX::TimerEvent(ms)
        , restart_(restart)
    {
    }
    void fire() override
    {
        webSources()->postSystemEvent(FW_READY);
        if (restart_)
            config_ports::reboot(true);
    }

private:
    bool restart_;
};

// Shows the failure: event 29 now, event 30 at the display-time deadline.
void reportFailure(bool restart)
{
    webSources()->postSystemEvent(FW_FAILURE);
    auto* event = new FailureShown(uint32_t(displayTimeMs()), restart);
    if (webTimer()->add(event) < 0) {
        // A stopped timer service: no deadline will come, so the failure is closed at once.
        event->fire();
        delete event;
    }
}

void closeDevice()
{
    FirmwareState& s = state();
    if (s.handle >= 0) {
        WEBS_LOG(2, "close(%d)\n", s.handle);
        dev_close(s.handle);
    }
    s.handle = -1;
}

// An open device means the phone shows the download (event 27) and takes no calls: a package that
// will not be committed closes it and ends that display as a failure does.
void abandonUpload()
{
    if (state().handle < 0)
        return;
    closeDevice();
    bool shown = false;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        shown = std::exchange(state().failureShown, false);
    }
    if (!shown)
        reportFailure(false);
}

bool writePiece(const char* data, int length)
{
    FirmwareState& s = state();
    const ssize_t n = dev_write(s.handle, data, size_t(length));
    if (n != ssize_t(length)) {
        const int err = n < 0 ? errno : EIO;
        HXL_String text;
        text.format("Write to %d failed: %d - %s", s.handle, err, errno_text(err));
        setMessage(text);
        return false;
    }
    return true;
}

}  // namespace

// ---- Watchdog ----

TFwUpdWdog& firmwareWatchdog()
{
    static TFwUpdWdog* watchdog = new TFwUpdWdog;
    return *watchdog;
}

void TFwUpdWdog::Start()
{
    const bool wasArmed = Armed();
    Stop(false);
    id_.store(webTimer()->add(new KX::TimerEventT<TFwUpdWdog>(kTimeoutMs, this, &TFwUpdWdog::Fired)));
    if (!wasArmed)
        WEBS_LOG(3, "FwUpd timer started\n");
}

void TFwUpdWdog::Stop(bool log)
{
    const long id = id_.exchange(0);
    if (id == 0)
        return;
    if (id > 0)
        webTimer()->cancel(id);
    if (log)
        WEBS_LOG(3, "FwUpd timer stopped\n");
}

void TFwUpdWdog::Fired()
{
    WEBS_LOG(0, "FwUpd timer fired\n");
    id_.store(0);
    setMessage("Timeout while uploading data");
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().failureShown = true;
    }
    reportFailure(true);
}

// ---- Page, callback, form ----

HXL_String FirmwareUpdateTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Maint_FWupd");
    if (!value.empty())
        return value;
    if (name == "message") {
        std::lock_guard<std::mutex> lock(state().mutex);
        HXL_String text = state().message;
        state().message = "";
        return text;
    }
    return unknownVar(name);
}

void forgetFirmwareUpload()
{
    firmwareWatchdog().Stop(true);
    abandonUpload();
    std::lock_guard<std::mutex> lock(state().mutex);
    state().message = "";
    state().magicLength = 0;
    state().blocks = state().total = 0;
}

// The upload arms the parser itself (web_uploads.h): the page leaves one under way alone.
void pageMaint_FWupd(HTTP* http)
{
    FirmwareUpdateTemplateData data;
    renderPage(http, "Maint_FWupd", &data);
    pageMemories().maint = 8;
}

int writeFirmwarePackage(const char* data, int length)
{
    FirmwareState& s = state();
    if (!message().empty())
        return 0;
    if (s.handle < 0) {
        if (s.magicLength == 0)
            WEBS_LOG(3, "Checking magic number...\n");
        const int take = std::min(length, 4 - s.magicLength);
        std::memcpy(s.magic + s.magicLength, data, size_t(take));
        s.magicLength += take;
        data += take;
        length -= take;
        if (s.magicLength < 4)
            return 1;
        if (std::memcmp(s.magic, kMagic, 4) != 0) {
            setMessage("Selected file is not a firmware package");
            return 0;
        }
        s.handle = dev_open("/dev/fwu", O_RDWR);
        if (s.handle < 0) {
            const int err = errno;
            HXL_String text;
            text.format("Unable to open firmware file descriptor %d - %s", err, errno_text(err));
            setMessage(text);
            return 0;
        }
        WEBS_LOG(2, "Opened firmware file descriptor %d\n", s.handle);
        webSources()->postSystemEvent(FW_DOWNLOAD);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.failureShown = false;
        }
        s.blocks = 0;
        s.total = 0;
        firmwareWatchdog().Start();
        if (!writePiece(s.magic, 4))
            return 0;
        s.total += 4;
        if (length == 0)
            return 1;
    } else {
        firmwareWatchdog().Start();
    }
    if (!writePiece(data, length))
        return 0;
    ++s.blocks;
    s.total += length;
    WEBS_LOG(4, "Wrote block %03d (%03d bytes)\n", s.blocks, length);
    return 1;
}

void formMaint_FWupd(HTTP* http)
{
    FirmwareState& s = state();
    traceFormQuery("formMaint_FWupd", http);
    firmwareWatchdog().Stop(true);
    webUploadParser().Fini();
    s.magicLength = 0;
    WEBS_LOG(2, "\nUpload total size: %d bytes\n", s.total);
    if (s.handle < 0) {
        if (message().empty())
            setMessage("Couldn't open file or file is not a valid firmware package");
        redirectNext(http);
        return;
    }
    if (message().empty()) {
        webSources()->postSystemEvent(FW_WRITE);
        WEBS_LOG(2, "Updating flash... fsync(%d)\n", s.handle);
        if (dev_fsync(s.handle) < 0) {
            const int err = errno;
            HXL_String text;
            text.format("Unable to fsync firmware file descriptor %d - %s", err, errno_text(err));
            // The device refuses a package whose check sum or length is wrong with an I/O error.
            if (err == EIO) {
                WEBS_LOG(0, "%s\n", text.c_str());
                text = kDamagedPackage;
            }
            setMessage(text);
            reportFailure(false);
        }
    } else {
        // A write failed: the device is closed without a commit.
        abandonUpload();
    }
    closeDevice();
    if (!message().empty()) {
        redirectNext(http);
        return;
    }
    WEBS_LOG(3, "Restarting phone...\n");
    config_ports::set_tftp_server_changed(true);
    redirectToReboot(http);
}

void resetFirmwareState() { forgetFirmwareUpload(); }
