// The information pages (times, communications, manufacturing) and the log pages (RTP and system log).
#pragma once

#include <vector>

#include "hxl/hxl_string.h"
#include "rtp/rtp_manager.h"
#include "web/http.h"
#include "web/template_engine.h"

// Time zone, selected location, the phone's moments and its talk time, read when asked.
class ITimesTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
    // A moment as a span "… ago" before the clock is set, else as regional date and time.
    static HXL_String momentText(int which);
};

// Link state of the switch ports, the TFTP server and the provisioning result.
class ICommTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
    // "----" without link, else "100" or " 10" and "F" or "H".
    static HXL_String linkText(int port);
};

// MAC address, versions and manufacturing date.
class IManufTemplateData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// One row per RTP stream of a record list (mode 0 running streams, 1 ended ones).
class LogsRTPData : public TemplateData {
public:
    LogsRTPData(const std::vector<KX::RtpInfo>& records, int mode);
    HXL_String getVar(const HXL_String& name) override;
    bool repeat(const HXL_String& name) override;

private:
    const std::vector<KX::RtpInfo>& records_;
    int mode_;
    size_t cursor_ = 0;
    int passes_ = 0;
    HXL_String localAddress_;
};

// The relay's log lines, the debug-group command input and the syslog server fields.
class LogsSystemData : public TemplateData {
public:
    LogsSystemData();
    HXL_String getVar(const HXL_String& name) override;

private:
    HXL_String address_;
    int port_;
};

// Removes "<pri>Mon day " from the start of each of the text's lines (at most `lines` of them).
HXL_String removeSyslogHeaders(const HXL_String& text, int lines);
// The debug terminal command of a term_cmd field: "dg " and the words; empty when refused.
HXL_String terminalCommand(const HXL_String& termCmd);

void pageInfo(HTTP* http);
void pageInfo_Times(HTTP* http);
void pageInfo_Comm(HTTP* http);
void pageInfo_Manuf(HTTP* http);
void pageInfo_Logs(HTTP* http);
void pageInfo_Logs_RTPcurr(HTTP* http);
void pageInfo_Logs_RTPhist(HTTP* http);
void formInfo_Logs_RTPhist(HTTP* http);
void pageInfo_Logs_System(HTTP* http);
void formInfo_Logs_System(HTTP* http);
