// Provisioning step, time service, location and tones of the application object.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_ports.h"
#include "app/kx7phone.h"
#include "app/restart_bound.h"
#include "app/text_checks.h"
#include "audio/g711.h"
#include "audio/wav_file.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_exception.h"
#include "hxl/hxl_os.h"
#include "hxl/hxl_private_files.h"
#include "net/time_zone.h"

// ---- Provisioning.

bool KX7phone::HasTftpServer()
{
    net_config_RA guard;
    const net_config& net = KXConfigManager::instance()->net_config();
    // The fixed flag decides which address counts, without falling back to the other: a fixed but
    // empty address means no server, even if DHCP supplied one.
    return net.tftp_addr_fixed() ? !net.tftp_server_addr.empty() : !net.dhcp_tftp_server.empty();
}

void KX7phone::Provision()
{
    KXConfigManager* m = KXConfigManager::instance();
    // A server given by this option replaces the configured one and is marked fixed, so
    // HasTftpServer and the lookup below go by it and not by the DHCP server.
    const KX::String server = app::UtLink().UtmTftpOption();
    if (!server.empty()) {
        {
            net_config_WA guard;
            m->net_config().tftp_server_addr = server;
        }
        {
            net_config_WA guard;
            m->net_config().set_tftp_addr_fixed(true);
        }
        // The answer is dropped: taking over the option does not restart the phone by itself.
        m->CheckReboot();
    }
    if (no_tftp_.load() || !HasTftpServer()) {
        // Status 1 reads "not specified" in GetTftpServer. After a lookup, answers 0 and 3 are
        // kept as they are and every other answer becomes 2.
        tftp_status_.store(1);
        return;
    }
    // Waits for idle before the lookup starts. The result of this and the later posts is ignored,
    // so blocked events do not stop provisioning.
    PostSystemEvent(12, true);
    int answer = app::Services().TftpLookup();
    if (answer == 0) {
        tftp_status_.store(0);
    } else if (answer == 3) {
        tftp_status_.store(3);
        PostSystemEvent(11, true);
        SleepFor(2000);
    } else {
        tftp_status_.store(2);
        PostSystemEvent(10, true);
        SleepFor(2000);
    }
    // Asked whatever the lookup answered, so a failed fetch takes this path too.
    if (!m->CheckReboot())
        return;
    // A server whose file changes at every fetch must not restart the phone without end: a few restarts an
    // hour, counted across the restarts themselves; past them the phone goes on with what it runs on.
    int recent = 0;
    std::string fault;
    RestartBound bound(hxl_data_file("provisioning_restarts"));
    // Take comes before the restart because the count has to be on record when the next start
    // asks. False has two meanings, told apart by fault: text in it means the record could not be
    // used, an empty one that the limit is reached, with the number in recent.
    if (bound.Take(RestartBound::Now(), &recent, &fault)) {
        RestartBecause("the provisioning file changed settings that take effect at a restart");
        return;
    }
    if (!fault.empty()) {
        // Without a record of them the restarts could not be bounded: none is made.
        Warn("Provisioning changed settings that need a restart, but the record of its restarts %s: the phone "
             "goes on without a restart, and the new settings take effect at the next one",
            fault.c_str());
        return;
    }
    Warn("Provisioning changed settings that need a restart, but it restarted the phone %d times within the last "
         "hour: the phone goes on without a restart, and the new settings take effect at the next one",
        recent);
}

// Only 0 is "OK"; no server asked (1), a failed lookup (2) and answer 3 all read "not found".
const char* KX7phone::GetTftpStatus() const { return tftp_status_.load() == 0 ? "OK" : "not found"; }

KX::String KX7phone::GetTftpServer() const
{
    // Statuses 0 and 3 go on to the server's name; the other two have fixed texts.
    switch (tftp_status_.load()) {
    case 1:
        return "not specified";
    case 2:
        return "not found";
    default:
        break;
    }
    KX::String server;
    {
        net_config_RA guard;
        const net_config& net = KXConfigManager::instance()->net_config();
        server = net.tftp_server_addr.empty() ? net.dhcp_tftp_server : net.tftp_server_addr;
    }
    // Text of 27 characters is returned whole; of 28, the last one is cut off.
    return server.length() > 27 ? KX::String(server.c_str(), 27) : server;
}

// ---- Time and location.

void KX7phone::StartTimeService()
{
    KX::String server;
    {
        net_config_RA guard;
        server = KXConfigManager::instance()->net_config().sntp_server();
    }
    app::Services().TimeStart(server.c_str());
    // A quit that came while the service was starting leaves the time zone alone.
    if (quit_.load())
        return;
    general_info_RA guard;
    const KX::String zone = KXConfigManager::instance()->general_info().timezone;
    // The stored zone is text holding minutes from UTC, as SetLocation writes it, and wins over
    // DHCP; even "0" counts as set. The DHCP offset is in seconds, so 3600 becomes 60 and -18000
    // becomes -300.
    if (!zone.empty())
        set_timezone_offset(std::atoi(zone.c_str()), TZ_PROFILE);
    else if (dhcp_config_.valid_fields & DHCP_Config::UTC_OFFSET) {
        if (utc_offset_usable(dhcp_config_.utc_offset))
            set_timezone_offset(dhcp_config_.utc_offset / 60, TZ_DHCP);
        else
            Warn("DHCP time offset of %d s ignored: no time zone is more than 14 hours from UTC",
                static_cast<int>(dhcp_config_.utc_offset));
    }
}

void KX7phone::StopTimeService() { app::Services().TimeStop(); }

bool KX7phone::SetLocation(const char* location, const char* zone)
{
    if (!location || !*location) {
        Err("SetLocation: empty location passed");
        return false;
    }
    KXConfigManager* m = KXConfigManager::instance();
    {
        general_info_WA guard;
        // Stored before the zone is known: if a later step returns false, the new location stays
        // selected while the stored time zone keeps its old value.
        m->general_info().sel_location = location;
    }
    KX::String tz;
    // A zone passed by the caller wins; the table of locations is searched only without one.
    if (zone && *zone) {
        tz = zone;
    } else {
        locations_RA guard;
        const auto& table = m->locations().loc_list;
        auto it = table.find(KX::String(location));
        // The text is copied while the guard is still held, so nothing points into the table
        // afterwards.
        if (it != table.end())
            tz = it->second;
    }
    if (tz.empty()) {
        Err("SetLocation: no timezone for location %s", location);
        return false;
    }
    // The text check runs first, so set_timezone is not called with text that fails it.
    if (!app::valid_zone_text(tz.c_str()) || set_timezone(tz.c_str(), TZ_LOCATION) != 0) {
        Err("SetLocation: unable to set timezone \"%s\"", KX::log_escape(tz.c_str()).c_str());
        return false;
    }
    // Read after set_timezone succeeded, so it is the new zone's offset. It is stored as minutes,
    // for example "60", the form StartTimeService reads at the next start.
    int minutes = get_utc_offset_minutes();
    {
        general_info_WA guard;
        m->general_info().timezone = KX::String::format("%d", minutes);
    }
    Info("SetLocation: location \"%s\", time zone \"%s\" offset %d", KX::log_escape(location).c_str(), tz.c_str(),
        minutes);
    return true;
}

// ---- Tones.

void KX7phone::DownloadCustomTones()
{
    audio_info_WA guard;
    audio_info& audio = KXConfigManager::instance()->audio_info();
    // One row per tone, with pointers to its getter, setter and file name, so a single loop serves
    // all three. The kind must match what DownloadCustomTone accepts: 0, 1 or 7.
    struct Choice {
        int kind;
        int (audio_info::*get)() const;
        bool (audio_info::*set)(int, const unsigned char*, int);
        KX::String audio_info::*file;
    };
    const Choice choices[] = {
        {1, &audio_info::ext_ring_tone, &audio_info::set_ext_ring_tone, &audio_info::ext_cust_ring},
        {0, &audio_info::int_ring_tone, &audio_info::set_int_ring_tone, &audio_info::int_cust_ring},
        {7, &audio_info::ring_tone2, &audio_info::set_ring_tone2, &audio_info::cust_ring2},
    };
    for (const Choice& c : choices) {
        // Only choice 4 calls for a download. If it fails, the choice is set to 0 without data, so
        // the phone does not stay on a tone it has not got.
        if ((audio.*c.get)() != 4)
            continue;
        // A fresh copy in each round, because DownloadCustomTone replaces its url argument with
        // the full address of the file; the next tone must start from the base again.
        KX::String url = audio.sound_url;
        if (!DownloadCustomTone(c.kind, url, (audio.*c.file).c_str()))
            (audio.*c.set)(0, nullptr, 0);
    }
}

bool KX7phone::DownloadCustomTone(int kind, KX::String& url, const char* file)
{
    // 8192 for kind 7 and 131072 for the two ring tones, handed to the transfer as its limit.
    const int limit = kind == 7 ? 0x2000 : 0x20000;
    if (url.empty() || !file || !*file)
        return false;
    if (!app::valid_tone_name(file)) {
        Warn("Download failed(%s is not a plain file name)", KX::log_escape(file).c_str());
        return false;
    }
    url = app::tone_url(url.c_str(), file);
    Info("Downloading %s...", url.c_str());
    std::unique_ptr<app::Download> job = app::Services().HttpStart(url.c_str(), limit);
    if (!job) {
        Warn("Download failed(error %d)", -1);
        return false;
    }
    char* data = nullptr;
    long size = 0;
    int answer;
    unsigned elapsed = 0;
    // The answer 1 means still running. Each round counts 500 ms, and 20000 is not yet over the
    // limit, so Cancel comes in the 41st round at 20500 ms, or as soon as a quit is seen. Cancel
    // does not leave the loop; only another answer from Poll does.
    while ((answer = job->Poll(&data, &size)) == 1) {
        SleepFor(500);
        elapsed += 500;
        if (elapsed > 20000 || quit_.load()) {
            Info("Timed out");
            job->Cancel();
        }
    }
    bool installed = false;
    if (answer == 0) {
        // The format is checked before the audio side gets the data, so a file of the wrong kind
        // does not replace the tone in use.
        if (!app::Audio().AudioCheckFormat(static_cast<const char*>(data), size)) {
            Warn("Download failed(%s has bad file format)", file);
        } else {
            if (kind == 0 || kind == 1)
                installed = app::Audio().AudioSetRing(kind, static_cast<const char*>(data), size);
            else if (kind == 7)
                installed = app::Audio().AudioSetSecondCallTone(static_cast<const char*>(data), size);
            if (!installed)
                Warn("Couldn't set custom ring tone %s", file);
            else
                Info("Download complete(success)");
        }
    } else {
        Warn("Download failed(error %d)", answer);
    }
    // The buffer handed out by Poll belongs to this function and is released on every path from
    // the loop on; if no data came it is null, which free accepts.
    std::free(data);
    return installed;
}

void KX7phone::PlayStartupTone()
{
    int choice;
    {
        // The choice is copied in a block of its own, so the section is not held while a file is
        // read and played.
        audio_info_RA guard;
        choice = KXConfigManager::instance()->audio_info().startup_tone;
    }
    if (choice == 3) {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // Seeded with the time in milliseconds, so that starts at different moments play different
        // noise.
        std::srand(static_cast<unsigned>(now.tv_sec * 1000 + now.tv_nsec / 1000000));
        // One byte per sample: 8000 of them are one second at the 8 kHz of G.711. Each comes from
        // a random value between 0 and 16382.
        std::vector<unsigned char> noise(8000);
        for (unsigned char& b : noise)
            b = linear2ulaw(std::rand() % 0x3fff);
        app::Audio().AudioPlay(static_cast<const unsigned char*>(noise.data()), noise.size());
        return;
    }
    // Any value other than 1, 2 and 3 means silence.
    if (choice != 1 && choice != 2)
        return;
    const char* name = choice == 1 ? "WAV/kring.wav" : "WAV/bleep.wav";
    // Read-only files of the program lie beside it.
    const KX::String path = KX::String(HXL_OS::dir_name(HXL_OS::exe_path().c_str()).c_str()) + name;
    try {
        WavFile wav(path.c_str());
        // Tag 7 is mu-law in WAV files, the same coding as the noise above; other codings are
        // refused because the bytes go to playback unconverted.
        if (wav.FormatTag() != 7) {
            Err("invalid format: file=%s fmt=%d", name, wav.FormatTag());
            return;
        }
        // A size of zero or less gives an empty buffer and no read. After a short or failed read
        // the buffer is cut to the bytes received, so unread zeros are not played.
        std::vector<unsigned char> samples(wav.DataSize() > 0 ? wav.DataSize() : 0);
        int got = samples.empty() ? 0 : wav.Read(samples.data(), static_cast<int>(samples.size()));
        samples.resize(got > 0 ? got : 0);
        app::Audio().AudioPlay(static_cast<const unsigned char*>(samples.data()), samples.size());
    } catch (const HXL_Exception& e) {
        // A missing or unplayable tone must not stop every start: nothing is played.
        Err("start-up tone %s not played: %s", name, e.what());
    }
}
