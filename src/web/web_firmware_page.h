// The firmware update page: a package streamed from the upload into the firmware update device.
#pragma once

#include <atomic>

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// The upload watchdog: one timer event 60 s ahead, pushed on by every written piece.
class TFwUpdWdog {
public:
    static constexpr unsigned kTimeoutMs = 60000;

    void Start();
    void Stop(bool log);
    // Runs on a timer worker: reports the time-out and restarts the phone once it is idle.
    void Fired();
    bool Armed() const { return id_.load() != 0; }

private:
    std::atomic<long> id_ {0};
};

// The page's data: the firmware message "message", shown once.
class FirmwareUpdateTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The upload parser's callback: judges the magic, opens the device and writes each piece.
int writeFirmwarePackage(const char* data, int length);
TFwUpdWdog& firmwareWatchdog();
// What a firmware upload left is dropped: a package half-sent has its device closed without a commit,
// and a new upload starts from nothing.
void forgetFirmwareUpload();
// Forgets the update state, closing a device left open (tests: a restart of the phone).
void resetFirmwareState();

void pageMaint_FWupd(HTTP* http);
void formMaint_FWupd(HTTP* http);
