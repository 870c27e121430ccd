// The phone information screens: times, communications (ports, TFTP, configuration file) and
// manufacturing data, one fact a page, paged in a ring with Up and Down.
#pragma once

#include "board/ip_switch.h"
#include "screens/window_tags.h"
#include "settings/settings_ports.h"
#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace KX {

// The offset from UTC as "+HH:MM hours" / "-HH:MM hours".
String formatUtcOffset(int minutes);
// "----" without link, else "100" or " 10" and "F" (full duplex) or "H".
String portLinkText(const PortStatus& status);
// Whether the sum of the port's counters 0, 1, 20 and 21 changed since this port's previous check
// (a counter that cannot be read counts 0); the sums live for the program.
bool portTrafficChanged(int port);
// The next page of a ring of count pages: Up (-1) from 0 gives the last, Down (+1) from the last 0.
int nextPage(int page, int step, int count);

// The frame of the three screens: heading, the page's label after the mark glyph, its value.
class PhoneInformation : public UIWindow, public MenuTag {
public:
    PhoneInformation(Window* owner, const char* heading, int pages);
    ~PhoneInformation() override = default;

    bool handleEvent(KXEvent* event) override;
    int page() const { return page_; }

protected:
    // Clears, draws the heading and the page's label, then drawValue, then refreshes.
    void drawPage();
    virtual const char* pageLabel(int page) = 0;
    virtual void drawValue(int page) = 0;
    // Before a page change by Up or Down.
    virtual void leavingPage() { }

    Window* owner_;
    int32_t page_ = 0;

private:
    const char* heading_;
    int pages_;
};

// "Info | Times": offset from GMT, location, powered on, connected, registered, total talk time.
class PhoneInformationTimes : public PhoneInformation {
public:
    explicit PhoneInformationTimes(Window* owner);

protected:
    const char* pageLabel(int page) override;
    void drawValue(int page) override;

private:
    void drawMoment(int page);
};

// "Info | Comms": port links (with the two port LEDs), TFTP address, configuration file.
class PhoneInformationComm : public PhoneInformation, public InfoLedPort::Listener {
public:
    explicit PhoneInformationComm(Window* owner);

    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void deactivate() override;
    void onDestroy() override;
    void notify_led_color(int led, const char* pattern) override;

protected:
    const char* pageLabel(int page) override;
    void drawValue(int page) override;
    void leavingPage() override;

private:
    void showPortLeds();
    void restoreLeds();

    WindowTimer timer_;
    String savedLeds_[4];
    bool listening_ = false;
};

// "Info | Manfr": MAC address, software, boot code and hardware versions, manufacturing date.
class PhoneInformationManfr : public PhoneInformation {
public:
    explicit PhoneInformationManfr(Window* owner);

protected:
    const char* pageLabel(int page) override;
    void drawValue(int page) override;
};

}  // namespace KX
