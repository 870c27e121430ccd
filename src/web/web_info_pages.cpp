// The information pages and the log pages of the information section.
#include "web/web_info_pages.h"

#include <arpa/inet.h>
#include <regex.h>

#include <cstdlib>
#include <ctime>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "net/time_zone.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_debug_group.h"
#include "web/web_sources.h"
#include "web/web_vlan_page.h"
#include "web/web_fields.h"

namespace {

HXL_String dottedQuad(uint32_t hostOrder)
{
    HXL_String s;
    s.format("%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
    return s;
}

HXL_String number(const char* format, long value)
{
    HXL_String s;
    s.format(format, value);
    return s;
}

// The ctime text of a wall time once the clock is set; before, the span since then.
HXL_String rtpTime(time_t seconds)
{
    WebSources* src = webSources();
    if (src->isTimeSet()) {
        char buffer[32];
        return ctime_r(&seconds, buffer) ? HXL_String(buffer) : HXL_String();
    }
    HXL_String s = spanText(long(src->now() - seconds), true);
    s.append(" ago");
    return s;
}

// The refusals of the last save of the system log form.
FormMessage syslogMessage;

}  // namespace

// ---- Times ----

HXL_String ITimesTemplateData::momentText(int which)
{
    WebSources* src = webSources();
    const bool absolute = src->isTimeSet();
    const time_t t = src->moment(WebSources::Moment(which), !absolute);
    if (!absolute) {
        HXL_String s = spanText(long(t), false);
        s.append(" ago");
        return s;
    }
    KX::String date, time;
    src->dateTime(date, time, t);
    bool timeFirst;
    {
        general_info_RA guard;
        timeFirst = KXConfigManager::instance()->general_info().isTimeFirst();
    }
    HXL_String s(timeFirst ? time : date);
    s.append(" ");
    s.append(timeFirst ? date : time);
    return s;
}

HXL_String ITimesTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Info_Times");
    if (!value.empty())
        return value;
    if (name == "timezone") {
        return tz_offset_text(webSources()->utcOffsetMinutes());
    }
    if (name == "sel_location") {
        general_info_RA guard;
        const KX::String& location = KXConfigManager::instance()->general_info().sel_location;
        return location.empty() ? HXL_String("[None]") : htmlEscape(location);
    }
    if (name == "power_on")
        return momentText(WebSources::POWER_ON);
    if (name == "connected")
        return momentText(WebSources::CONNECTED);
    if (name == "registered")
        return momentText(WebSources::REGISTERED);
    if (name == "talk_time")
        return spanText(webSources()->talkTime(), true);
    return unknownVar(name);
}

void pageInfo_Times(HTTP* http)
{
    ITimesTemplateData data;
    renderPage(http, "Info_Times", &data);
    pageMemories().info = 0;
}

// ---- Communications ----

HXL_String ICommTemplateData::linkText(int port)
{
    PortStatus s {};
    if (!webVlanBoard()->portStatus(port, s) || !s.link)
        return "----";
    HXL_String text(s.speed100 ? "100" : " 10");
    text.append(s.full_duplex ? "F" : "H");
    return text;
}

HXL_String ICommTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Info_Comm");
    if (!value.empty())
        return value;
    if (name == "P1")
        return linkText(1);
    if (name == "PL")
        return linkText(0);
    if (name == "tftp_addr")
        return htmlEscape(webSources()->tftpServer());
    if (name == "config_file")
        return htmlEscape(webSources()->tftpStatus());
    return unknownVar(name);
}

void pageInfo_Comm(HTTP* http)
{
    ICommTemplateData data;
    renderPage(http, webVlanBoard()->model() == 3 ? "Info_Comm" : "Info_Comm1", &data);
    pageMemories().info = 1;
}

// ---- Manufacturing ----

HXL_String IManufTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Info_Manuf");
    if (!value.empty())
        return value;
    KXConfigManager* m = KXConfigManager::instance();
    if (name == "mac_address") {
        unsigned char mac[6];
        webSources()->macAddress(mac);
        HXL_String s;
        s.format("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        return s;
    }
    if (name == "sw_version")
        return htmlEscape(m->GetSoftwareVersion());
    if (name == "boot_version")
        return htmlEscape(m->GetBootVersion());
    if (name == "hw_version")
        return htmlEscape(m->GetHardwareVersion());
    if (name == "manuf_date")
        return htmlEscape(m->GetManufDate());
    return unknownVar(name);
}

void pageInfo_Manuf(HTTP* http)
{
    IManufTemplateData data;
    renderPage(http, "Info_Manuf", &data);
    pageMemories().info = 2;
}

void pageInfo(HTTP* http)
{
    switch (pageMemories().info) {
    case 1:
        pageInfo_Comm(http);
        break;
    case 2:
        pageInfo_Manuf(http);
        break;
    case 3:
        pageInfo_Logs(http);
        break;
    default:
        pageInfo_Times(http);
        break;
    }
}

// ---- RTP logs ----

LogsRTPData::LogsRTPData(const std::vector<KX::RtpInfo>& records, int mode)
    : records_(records)
    , mode_(mode)
    , localAddress_(dottedQuad(webSources()->localAddress()))
{
}

HXL_String LogsRTPData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, mode_ == 0 ? "Info_Logs_RTPcurr" : "Info_Logs_RTPhist");
    if (!value.empty())
        return value;
    if (name == "loc_addr")
        return localAddress_;
    // Row variables outside a row have no record: they answer as unknown names.
    if (passes_ == 0 || cursor_ >= records_.size())
        return unknownVar(name);
    const KX::RtpInfo& r = records_[cursor_];
    if (name == "tv_start")
        return rtpTime(r.start.tv_sec);
    if (name == "tv_ts")
        return rtpTime(r.timestamp.tv_sec);
    if (name == "line_")
        return number("%lu", r.line);
    if (name == "sin_addr")
        return dottedQuad(ntohl(r.remote.sin_addr.s_addr));
    if (name == "local_port_")
        return number("%lu", r.local_port);
    if (name == "sin_port")
        return number("%lu", ntohs(r.remote.sin_port));
    if (name == "sent_")
        return number("%lu", r.sent);
    if (name == "received_")
        return number("%lu", r.received);
    if (name == "jitter_")
        return number("%lu", r.jitter);
    if (name == "remote_jitter_")
        return number("%lu", r.remote_jitter);
    if (name == "max_jitter_")
        return number("%lu", r.jitter_max);
    if (name == "lost_")
        return number("%ld", r.lost);
    if (name == "remote_lost_")
        return number("%lu", uint32_t(r.remote_lost));
    if (name == "overflow_")
        return number("%lu", r.overflow);
    if (name == "underflow_")
        return number("%lu", r.underflow);
    return unknownVar(name);
}

bool LogsRTPData::repeat(const HXL_String& name)
{
    if (name == "RTPinfo") {
        if (records_.empty())
            return false;
        if (++passes_ > 1)
            ++cursor_;
        return cursor_ < records_.size();
    }
    if (name == "noRTPinfo")
        return records_.empty() && ++passes_ == 1;
    return false;
}

void pageInfo_Logs_RTPcurr(HTTP* http)
{
    std::vector<KX::RtpInfo> records;
    try {
        records = webSources()->currentStreams();
    } catch (const KX::RTPException& e) {
        WEBS_LOG(1, "RTPcurr: %s\n", e.what());
    }
    LogsRTPData data(records, 0);
    renderPage(http, "Info_Logs_RTPcurr", &data);
    pageMemories().logs = 0;
}

void pageInfo_Logs_RTPhist(HTTP* http)
{
    std::vector<KX::RtpInfo> records = webSources()->rtpHistory();
    LogsRTPData data(records, 1);
    renderPage(http, "Info_Logs_RTPhist", &data);
    pageMemories().logs = 1;
}

void pageInfo_Logs(HTTP* http)
{
    if (pageMemories().logs == 1)
        pageInfo_Logs_RTPhist(http);
    else
        pageInfo_Logs_RTPcurr(http);
    pageMemories().info = 3;
}

void formInfo_Logs_RTPhist(HTTP* http)
{
    traceFormQuery("formInfo_Logs_RTPhist", http, " =");
    if (http->getVar("Clear", "") == "Clear")
        webSources()->clearRtpHistory();
    redirectNext(http);
}

// ---- System log ----

HXL_String removeSyslogHeaders(const HXL_String& text, int lines)
{
    static regex_t* header = [] {
        regex_t* r = new regex_t;
        if (regcomp(
                r, "^(<[0-9]+>[[:alpha:]]+[[:blank:]]+[0-9]+)[[:blank:]]+", REG_EXTENDED | REG_ICASE | REG_NEWLINE)) {
            delete r;
            return static_cast<regex_t*>(nullptr);
        }
        return r;
    }();
    std::string s(text.c_str(), text.length());
    if (!header)
        return text;
    // Each pass removes the first header left; the texts are searched from their start, as each
    // removal moves what follows.
    for (int i = 0; i < lines; ++i) {
        regmatch_t m[1];
        if (regexec(header, s.c_str(), 1, m, 0) != 0)
            break;
        s.erase(size_t(m[0].rm_so), size_t(m[0].rm_eo - m[0].rm_so));
    }
    return HXL_String(s.c_str());
}

HXL_String terminalCommand(const HXL_String& termCmd)
{
    for (size_t i = 0; i < termCmd.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(termCmd.c_str()[i]);
        if (c < 0x20 || c == 0x7F)
            return HXL_String();
    }
    HXL_String command("dg ");
    command.append(termCmd);
    return command;
}

LogsSystemData::LogsSystemData()
{
    net_config_RA guard;
    const ::net_config& n = KXConfigManager::instance()->net_config();
    address_ = n.syslog_srv_ip;
    port_ = n.syslog_srv_port < 1 ? 514 : n.syslog_srv_port;
}

HXL_String LogsSystemData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "Info_Logs_System");
    if (!value.empty())
        return value;
    if (name == "log") {
        WebSources* src = webSources();
        if (!src->logRunning())
            return "!Log file is not available!";
        int lines = 0;
        KX::String text = src->logLines(lines);
        return htmlEscape(removeSyslogHeaders(text, lines));
    }
    if (name == "debug_group")
        return textInputHtml("debug_group", "", false, int(webFieldLength("debug_group")), 50, false, "");
    if (name == "syslog_addr")
        return textInputHtml("syslog_addr", address_, false, int(webFieldLength("syslog_addr")), 15, false, "");
    if (name == "syslog_port")
        return textInputHtml(
            "syslog_port", intToString(port_), false, int(webFieldLength("syslog_port")), 5, false, "");
    if (name == "msg")
        return syslogMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pageInfo_Logs_System(HTTP* http)
{
    LogsSystemData data;
    renderPage(http, "Info_Logs_System", &data);
}

void formInfo_Logs_System(HTTP* http)
{
    traceFormQuery("formInfo_Logs_System", http);
    const HXL_String save = http->getVar("Save", "");
    if (save == "Clear") {
        webSources()->clearLog();
    } else if (save == "Update") {
        const HXL_String termCmd = http->getVar("term_cmd", "");
        if (!termCmd.empty()) {
            const HXL_String command = terminalCommand(termCmd);
            if (command.empty()) {
                WEBS_LOG(0, "Terminal command refused: control characters\n");
            } else {
                WEBS_LOG(3, "Terminal command: %s\n", command.c_str());
                if (!webSources()->runTerminalCommand(command.c_str()))
                    WEBS_LOG(0, "No debug terminal: command skipped\n");
            }
        }
        net_config_WA guard;
        ::net_config& n = KXConfigManager::instance()->net_config();
        PostedSettings posted(http, "NET_CONFIG", syslogMessage);
        posted.text("syslog_addr", "SYSLOG_SRV_IP", n.syslog_srv_ip);
        if (!n.syslog_srv_ip.empty())
            posted.number("syslog_port", "SYSLOG_SRV_PORT", 514, n.syslog_srv_port);
    }
    redirect("syslog", http, true);
}
