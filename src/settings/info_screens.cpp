// The phone information screens: times, communications and manufacturing data.
#include "settings/info_screens.h"

#include <cstdlib>
#include <mutex>

#include "config/config_ports.h"
#include "config/section_guards.h"
#include "net/time_service.h"
#include "net/time_zone.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"

namespace KX {
namespace {

constexpr char kMark[] = "\x8a";
constexpr int kUp = 259, kUp2 = 275, kDown = 258, kDown2 = 276, kEsc = 27, kMenu = 274;

// The counter sums of the two switch ports from their previous check.
std::mutex traffic_mutex;
uint32_t traffic_sums[3] = {0, 0, 0};

}  // namespace

String formatUtcOffset(int minutes) { return tz_offset_text(minutes) + " hours"; }

String portLinkText(const PortStatus& status)
{
    if (!status.link)
        return "----";
    return String::format("%s%c", status.speed100 ? "100" : " 10", status.full_duplex ? 'F' : 'H');
}

bool portTrafficChanged(int port)
{
    if (port < 0 || port > 2)
        return false;
    uint32_t sum = 0;
    for (int counter : {0, 1, 20, 21}) {
        uint32_t value = 0;
        if (GetSettingsBoard()->readCounter(port, counter, value))
            sum += value;
    }
    std::lock_guard<std::mutex> lock(traffic_mutex);
    if (sum == traffic_sums[port])
        return false;
    traffic_sums[port] = sum;
    return true;
}

int nextPage(int page, int step, int count)
{
    if (step < 0)
        return page == 0 ? count - 1 : page - 1;
    return page + 1 >= count ? 0 : page + 1;
}

PhoneInformation::PhoneInformation(Window* owner, const char* heading, int pages)
    : UIWindow(owner->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , owner_(owner)
    , heading_(heading)
    , pages_(pages)
{
}

void PhoneInformation::drawPage()
{
    clear();
    print(0, 0, i18n(heading_).c_str());
    const String label = i18n(pageLabel(page_));
    // The label is a translated text with one "%s" for the mark: never used as a format itself.
    String row = label;
    row.replace("%s", kMark, 1);
    print(0, 1, row.c_str());
    drawValue(page_);
    refresh(false);
}

bool PhoneInformation::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return UIWindow::handleEvent(event);
    switch (key->key()) {
    case kUp:
    case kUp2:
    case kDown:
    case kDown2:
        leavingPage();
        page_ = nextPage(page_, key->key() == kUp || key->key() == kUp2 ? -1 : 1, pages_);
        drawPage();
        return true;
    case kEsc:
        close();
        return true;
    case kMenu: {
        close();
        KeyEvent menu(kMenu, BN_MENU);
        owner_->handleEvent(&menu);
        return true;
    }
    default:
        return UIWindow::handleEvent(event);
    }
}

// Times.

PhoneInformationTimes::PhoneInformationTimes(Window* owner)
    : PhoneInformation(owner, "Info | Times", 6)
{
    Diag("PhoneInformationTimes created");
    drawPage();
}

const char* PhoneInformationTimes::pageLabel(int page)
{
    static const char* const labels[] = {
        "%sOffset from GMT", "%sLocation", "%sPowered on", "%sConnected", "%sRegistered", "%sTotal talk time"};
    return labels[page];
}

void PhoneInformationTimes::drawValue(int page)
{
    TimeService* time = TimeService::instance();
    switch (page) {
    case 0:
        print(0, 2, formatUtcOffset(get_utc_offset_minutes()).c_str());
        break;
    case 1: {
        String location;
        {
            general_info_RA guard;
            location = KXConfigManager::instance()->general_info().sel_location;
        }
        print(0, 2, location.empty() ? "<None>" : location.c_str());
        break;
    }
    case 5:
        print(0, 2, time->GetUptimeText(time->GetTalkTime(), true).c_str());
        break;
    default:
        drawMoment(page);
    }
}

void PhoneInformationTimes::drawMoment(int page)
{
    TimeService* time = TimeService::instance();
    auto moment = [&](bool elapsed) {
        return page == 2 ? time->PowerOnTime(elapsed)
            : page == 3  ? time->ConnectedTime(elapsed)
                         : time->RegisteredTime(elapsed);
    };
    if (!time->IsTimeSet()) {
        print(0, 2, time->GetUptimeText(long(moment(true)), false).c_str());
        return;
    }
    String date;
    String clock;
    UIManager::instance()->GetDateTime(date, clock, long(moment(false)));
    bool time_first = false;
    {
        general_info_RA guard;
        time_first = KXConfigManager::instance()->general_info().isTimeFirst();
    }
    const String& left = time_first ? clock : date;
    const String& right = time_first ? date : clock;
    print(0, 2, left.c_str());
    print(16 - int(right.length()), 2, right.c_str());
}

// Communications.

PhoneInformationComm::PhoneInformationComm(Window* owner)
    : PhoneInformation(owner, "Info | Comms", 3)
    , timer_(this, true)
{
    Diag("PhoneInformationComm created");
}

const char* PhoneInformationComm::pageLabel(int page)
{
    if (page == 0) {
        const int model = GetSettingsBoard()->model();
        return model == 3 ? "%sPC   LAN" : model == 5 ? "%sLAN" : "";
    }
    return page == 1 ? "%sTFTP Address" : "%sConfig file";
}

void PhoneInformationComm::drawValue(int page)
{
    SettingsBoard* board = GetSettingsBoard();
    switch (page) {
    case 0: {
        const int model = board->model();
        if (model == 3) {
            print(1, 2, portLinkText(board->portStatus(1)).c_str());
            print(6, 2, portLinkText(board->portStatus(0)).c_str());
        } else if (model == 5) {
            print(1, 2, portLinkText(board->portStatus(0)).c_str());
        }
        showPortLeds();
        break;
    }
    case 1:
        print(1, 2, GetSettingsPort()->tftpServer().c_str());
        break;
    default:
        print(1, 2, GetSettingsPort()->tftpStatus().c_str());
    }
}

void PhoneInformationComm::showPortLeds()
{
    SettingsBoard* board = GetSettingsBoard();
    InfoLedPort* leds = GetSettingsPort()->leds();
    // LED 0 shows the PC port (switch port 1), LED 1 the LAN port (switch port 0).
    for (int led = 0; led < 2; ++led) {
        const int port = led == 0 ? 1 : 0;
        const char* pattern = "OOOO";
        if (board->portStatus(port).link)
            pattern = portTrafficChanged(port) ? "OYOY" : "GGGG";
        leds->setLed(led, pattern, false);
    }
}

void PhoneInformationComm::restoreLeds()
{
    String saved[2];
    {
        MonitorLock lock(*this);
        saved[0] = savedLeds_[0];
        saved[1] = savedLeds_[1];
    }
    InfoLedPort* leds = GetSettingsPort()->leds();
    leds->setLed(0, saved[0].c_str(), false);
    leds->setLed(1, saved[1].c_str(), false);
}

void PhoneInformationComm::leavingPage()
{
    if (page_ == 0)
        restoreLeds();
}

void PhoneInformationComm::paint()
{
    PhoneInformation::paint();
    InfoLedPort* leds = GetSettingsPort()->leds();
    leds->addListener(this);
    listening_ = true;
    {
        MonitorLock lock(*this);
        savedLeds_[0] = leds->getLed(0);
        savedLeds_[1] = leds->getLed(1);
    }
    drawPage();
    timer_.start(500);
}

bool PhoneInformationComm::handleEvent(KXEvent* event)
{
    if (timer_.is(event)) {
        if (isActive())
            drawPage();
        return true;
    }
    return PhoneInformation::handleEvent(event);
}

void PhoneInformationComm::deactivate()
{
    if (listening_)
        restoreLeds();
    PhoneInformation::deactivate();
}

void PhoneInformationComm::onDestroy()
{
    if (listening_) {
        GetSettingsPort()->leds()->removeListener(this);
        listening_ = false;
    }
    timer_.stop();
    PhoneInformation::onDestroy();
}

void PhoneInformationComm::notify_led_color(int led, const char* pattern)
{
    if (led != 0 && led != 1)
        return;
    {
        MonitorLock lock(*this);
        savedLeds_[led] = pattern;
    }
    Diag("PhoneInformationComm::notify_led_color %d:%s", led, pattern);
}

// Manufacturing data.

PhoneInformationManfr::PhoneInformationManfr(Window* owner)
    : PhoneInformation(owner, "Info | Manfr", 5)
{
    drawPage();
}

const char* PhoneInformationManfr::pageLabel(int page)
{
    static const char* const labels[] = {
        "%sMAC address", "%sS/W version", "%sBoot code", "%sH/W version", "%sManufactured on"};
    return labels[page];
}

void PhoneInformationManfr::drawValue(int page)
{
    KXConfigManager* config = KXConfigManager::instance();
    switch (page) {
    case 0: {
        unsigned char mac[6];
        const String& name = config->GetInterfaceName();
        if (!GetSettingsBoard()->macAddress(name.empty() ? "eth0" : name.c_str(), mac))
            for (unsigned char& byte : mac)
                byte = 0xFF;
        print(1, 2, String::format("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]).c_str());
        break;
    }
    case 1:
        print(1, 2, config->GetSoftwareVersion().c_str());
        break;
    case 2:
        print(1, 2, config->GetBootVersion().c_str());
        break;
    case 3:
        print(1, 2, config->GetHardwareVersion().c_str());
        break;
    default:
        print(1, 2, config->GetManufDate().c_str());
    }
}

}  // namespace KX
