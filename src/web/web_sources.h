// What the information and log pages read from the rest of the phone, behind one replaceable seam.
#pragma once

#include <ctime>
#include <memory>
#include <vector>

#include "board/ip_switch.h"
#include "hxl/kx_string.h"
#include "rtp/rtp_manager.h"

// The phone's facts as the web pages see them. The default answers from the time service, the time
// zone, the syslog relay, the RTP monitor and the board; the application installs one that also knows
// the TFTP results and the debug terminal, tests install fakes.
class WebSources {
public:
    enum Moment { POWER_ON = 0, CONNECTED = 1, REGISTERED = 2 };

    virtual ~WebSources() { }
    virtual int utcOffsetMinutes();
    virtual bool isTimeSet();
    virtual time_t now();
    // Seconds since the moment (elapsed), else its wall time.
    virtual time_t moment(Moment which, bool elapsed);
    virtual int talkTime();
    // The regional date and time texts of a wall time (default: the general section's formats).
    virtual void dateTime(KX::String& date, KX::String& time, time_t t);
    // "not specified", "not found" or the TFTP server in use; "OK" or "not found".
    virtual KX::String tftpServer();
    virtual KX::String tftpStatus();
    // Host order; 0 when none.
    virtual uint32_t localAddress();
    // Six 0xFF bytes when the address can't be read.
    virtual void macAddress(unsigned char mac[6]);
    virtual std::vector<KX::RtpInfo> currentStreams();
    virtual std::vector<KX::RtpInfo> rtpHistory();
    virtual void clearRtpHistory();
    virtual bool logRunning();
    // The relay's kept lines, each ended by "\n", and how many there are.
    virtual KX::String logLines(int& count);
    virtual void clearLog();
    // Runs one line on the debug terminal's command shell; false when the phone has none.
    virtual bool runTerminalCommand(const char* command);
    // The display driver's contrast step (0 .. 19).
    virtual void setContrast(int step);
    // While no time server keeps the time, the user may set it.
    virtual bool isUserTimeAllowed();
    virtual void setUserTime(time_t t);
    // The process time zone from an offset in minutes east of UTC, as the user's choice.
    virtual void setTimezoneOffset(int minutes);
    // A system event for the phone's screen (firmware download, write, failure, ready).
    virtual void postSystemEvent(int reason);
    // The WAV files the sound server's directory page links to; null when the fetch failed or took
    // longer than 10 s.
    virtual std::unique_ptr<std::vector<KX::String>> fetchSoundFiles(const KX::String& url);
    // Fetches a custom tone and installs it in the audio manager (type 0 internal, 1 external, 7
    // second call); false when it failed. The application's download; without it, false.
    virtual bool downloadCustomTone(int type, const KX::String& url, const KX::String& file);
};

WebSources* webSources();
// Null: the default sources.
void webInstallSources(WebSources* sources);

// "%d d %02d h %02d m" with or without " %02d s" of a span in seconds (the time service's text).
KX::String spanText(long seconds, bool withSeconds);
