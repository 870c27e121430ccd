// The default answers of the web pages' sources: time service, zone, relay, RTP monitor, interface.
#include "web/web_sources.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "board/lcd_driver.h"
#include "board/sys_utils.h"
#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "net/http_client.h"
#include "net/time_service.h"
#include "net/time_zone.h"
#include "rtp/rtp_monitor.h"
#include "runtime/qel_log_device.h"
#include "runtime/events.h"
#include "runtime/upper_ports.h"
#include "runtime/utils.h"
#include "web/web_debug_group.h"
#include "hxl/hxl_time_zone.h"

namespace {
std::atomic<WebSources*> installed {nullptr};

KX::String formatTime(const KX::String& layout, time_t t)
{
    struct tm tm;
    hxl_localtime(t, &tm);
    char buffer[128];
    const size_t n = kstrftime(buffer, sizeof buffer, layout.c_str(), &tm);
    buffer[n < sizeof buffer ? n : sizeof buffer - 1] = 0;
    return KX::String(buffer);
}
}  // namespace

int WebSources::utcOffsetMinutes() { return get_utc_offset_minutes(); }

bool WebSources::isTimeSet() { return KX::TimeService::instance()->IsTimeSet(); }

time_t WebSources::now() { return KX::TimeService::instance()->GetTime(nullptr); }

time_t WebSources::moment(Moment which, bool elapsed)
{
    KX::TimeService* t = KX::TimeService::instance();
    switch (which) {
    case POWER_ON:
        return t->PowerOnTime(elapsed);
    case CONNECTED:
        return t->ConnectedTime(elapsed);
    default:
        return t->RegisteredTime(elapsed);
    }
}

int WebSources::talkTime() { return KX::TimeService::instance()->GetTalkTime(); }

void WebSources::dateTime(KX::String& date, KX::String& time, time_t t)
{
    KX::String dateLayout, timeLayout;
    {
        general_info_RA guard;
        dateLayout = KXConfigManager::instance()->general_info().date_fmt();
        timeLayout = KXConfigManager::instance()->general_info().time_fmt();
    }
    date = formatTime(dateLayout, t);
    time = formatTime(timeLayout, t);
}

KX::String WebSources::tftpServer() { return "not specified"; }

KX::String WebSources::tftpStatus() { return "not found"; }

uint32_t WebSources::localAddress() { return get_local_ip(); }

void WebSources::macAddress(unsigned char mac[6])
{
    if (!config_ports::get_mac_address("eth0", mac))
        for (int i = 0; i < 6; ++i)
            mac[i] = 0xFF;
}

std::vector<KX::RtpInfo> WebSources::currentStreams()
{
    return HXL_Singleton<KX::RTP_Monitor>::instance()->GetCurrentStreams();
}

std::vector<KX::RtpInfo> WebSources::rtpHistory() { return HXL_Singleton<KX::RTP_Monitor>::instance()->GetHistory(); }

void WebSources::clearRtpHistory() { HXL_Singleton<KX::RTP_Monitor>::instance()->ClearHistory(); }

bool WebSources::logRunning() { return KX::Qel_Log_Device::is_running(); }

KX::String WebSources::logLines(int& count)
{
    KX::String text = KX::Qel_Log_Device::last_messages(0);
    count = 0;
    for (const char* p = text.c_str(); *p; ++p)
        count += *p == '\n';
    return text;
}

void WebSources::clearLog() { KX::Qel_Log_Device::clear_messages(); }

bool WebSources::runTerminalCommand(const char*) { return false; }

void WebSources::setContrast(int step)
{
    try {
        KX::DisplayDriver::instance()->contrast_ = step;
    } catch (const HXL_Exception& e) {
        WEBS_LOG(0, "Display contrast not set: %s\n", e.what());
    }
}

bool WebSources::isUserTimeAllowed() { return KX::TimeService::instance()->NtpFailed(); }

void WebSources::setUserTime(time_t t)
{
    timeval tv {t, 0};
    KX::TimeService::instance()->SetTime(tv, KX::TIME_SOURCE_USER);
}

void WebSources::setTimezoneOffset(int minutes) { set_timezone_offset(minutes, TZ_USER_INPUT); }

void WebSources::postSystemEvent(int reason) { KX::PostToUI(new SystemEvent(reason), false); }

std::unique_ptr<std::vector<KX::String>> WebSources::fetchSoundFiles(const KX::String& url)
{
    HTTP_client client(url.c_str(), 131072);
    // The client's job ends by itself; after 10 s it is asked to stop at its next check point.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread waiter([&] {
        client.join();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::milliseconds(10000), [&] { return done; })) {
            WEBS_LOG(1, "Sound file list: no answer from %s in 10 s\n", url.c_str());
            client.cancel();
        }
    }
    char* data = nullptr;
    long size = 0;
    const int answer = client.getData(&data, &size);
    std::unique_ptr<std::vector<KX::String>> files;
    if (answer == 0)
        files = HTTP_client::parseDirectory(data, "WAV");
    std::free(data);
    waiter.join();
    return files;
}

bool WebSources::downloadCustomTone(int type, const KX::String&, const KX::String& file)
{
    WEBS_LOG(1, "No tone download for type %d (%s)\n", type, file.c_str());
    return false;
}

WebSources* webSources()
{
    static WebSources fallback;
    WebSources* s = installed.load();
    return s ? s : &fallback;
}

void webInstallSources(WebSources* sources) { installed.store(sources); }

KX::String spanText(long seconds, bool withSeconds)
{
    return KX::TimeService::instance()->GetUptimeText(seconds, withSeconds);
}
