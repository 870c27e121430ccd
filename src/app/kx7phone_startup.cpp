// The start-up sequence of the application object: switch, network, provisioning, time, services, tones, SIP.
#include <arpa/inet.h>

#include "app/app_ports.h"
#include "app/aux_threads.h"
#include "app/kx7phone.h"
#include "app/sys_event_notifier.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/button_codes.h"

namespace {

// The switch thread's link reports reach the application object here.
void LinkStatusCallback(bool up) { HXL_Singleton<KX7phone>::instance()->OnLinkChange(up); }

}  // namespace

// Startup() ends here on each of its return paths, the failed and stopped ones included, so the
// log line alone does not mean that the phone is ready. The notifier hears of the end only when
// the state has reached KX7_IDLE.
void KX7phone::Finish()
{
    if (state_.load() == KX7_IDLE)
        notifier_->EndStartUp();
    Info("Startup complete.");
}

// Starts audio without the normal sequence. With netcfg_ set, the interface is first cleared and
// given a fixed address. A refused or failed network step is only logged, and audio starts all the
// same.
void KX7phone::StartTestMode()
{
    if (netcfg_.load()) {
        const KX::String iface = GetInterfaceName();
        if (!app::Network().MayConfigureNetwork()) {
            Err("Interface %s left as it is: network settings are changed only in a network namespace of "
                "the phone's own\n",
                iface.c_str());
        } else {
            Info("Removing all settings from %s...\n", iface.c_str());
            if (!app::Network().NetRemoveSettings(iface.c_str()))
                Err("Couldn't remove all settings from %s\n", iface.c_str());
            Info("Initializing interface %s...\n", iface.c_str());
            if (!app::Network().NetInit(ntohl(inet_addr("192.168.0.2")), ntohl(inet_addr("255.255.255.0")),
                    ntohl(inet_addr("192.168.0.1")), iface.c_str()))
                Err("Couldn't initialize interface %s\n", iface.c_str());
        }
    }
    app::Audio().AudioInitialize();
    SleepFor(1000);
    PostSystemEvent(app::Board().FirstKey() == BN_UP ? 26 : 25, false);
    Finish();
}

// Runs the steps one after another on the calling thread. Since several of them can block, quit_
// is looked at again between them, and a stop leaves the state at the step that was reached.
void KX7phone::Startup()
{
    Info("Startup begin");
    notifier_->BeginStartUp();

    SetState(KX7_START_SWITCH);
    app::Board().SwitchStart(&LinkStatusCallback);
    // Without a link the run ends here: no address, service or SIP step is tried.
    if (!app::Board().LinkUp()) {
        OnLinkDownTimeout();
        return Finish();
    }

    SetState(KX7_START_NETCFG);
    if (UseDhcp() && !AcquireDhcp())
        return Finish();
    if (quit_.load())
        return Finish();
    // Only result 0 goes on. Results 1 and 2 post events 5 and 6, and with DHCP they also set
    // bringup_failed_.
    switch (int result = LinuxPostInit()) {
    case 0:
        network_up_.store(true);
        app::Services().MarkNetworkUp();
        if (quit_.load())
            return Finish();
        break;
    case 1:
    case 2:
        PostSystemEvent(result == 1 ? 5 : 6, false);
        if (UseDhcp()) {
            // The lease could not be brought up: the next one the DHCP client reports restarts the phone.
            Err("Network bring-up failed; the phone starts again with the next DHCP lease");
            bringup_failed_.store(true);
        }
        return Finish();
    default:
        Err("LinuxPostInit(): unexpected result %d", result);
        return Finish();
    }

    SetState(KX7_START_TFTP);
    Provision();
    app::Board().SwitchUpdateConfig();
    int contrast;
    {
        // The guard covers just the copy, so the configuration section is not locked during the
        // board call below.
        hw_config_RA guard;
        contrast = KXConfigManager::instance()->hw_config().lcd_contrast;
    }
    app::Board().SetLcdContrast(contrast);

    SetState(KX7_START_SYSTEM_TIME);
    if (KXConfigManager::instance()->IsPowerReset()) {
        general_info_WA guard;
        KXConfigManager::instance()->general_info().sel_location = "";
    }
    StartTimeService();
    if (quit_.load())
        return Finish();

    if (app::UtLink().StartUtmLink())
        RestartBecause("unit-test mode (-t) needs a network address, and the interface has none");
    StartWebServer();
    StartStun();
    if (quit_.load())
        return Finish();

    // Audio is initialized and its volumes are applied before the start-up tone is played further
    // down.
    app::Audio().AudioInitialize();
    app::Audio().UpdateVolumeMode();
    app::Audio().AudioApplyVolumes();

    SetState(KX7_CUST_TONES_DOWNLOAD);
    DownloadCustomTones();
    PlayStartupTone();

    SetState(KX7_START_SIP_REGISTR);
    if (quit_.load())
        return Finish();
    bool primary, backup, has_backup_address;
    {
        // All the proxy settings are copied under one guard, so the choices below rest on one
        // consistent set. A proxy counts only with both its flag and an address: register_w_proxy
        // with an empty proxy_addr leaves primary false.
        sip_config_RA guard;
        const sip_config& sip = KXConfigManager::instance()->sip_config();
        primary = sip.register_w_proxy && !sip.proxy_addr.empty();
        has_backup_address = !sip.backup_proxy_addr.empty();
        backup = has_backup_address && sip.register_w_backup_proxy;
    }
    const bool skip = !primary && !backup;
    if (quit_.load())
        return Finish();
    PostSystemEvent(skip ? 30 : 8, false);
    app::Sessions().SipStart();
    // The proxies' SRV lookups end at once when the phone stops.
    if (quit_.load())
        return Finish();
    // With no proxy to register with, the phone becomes idle at once, without waiting for the
    // network or for a registration.
    if (skip) {
        if (app::UtLink().UtmActive())
            app::UtLink().UtmLog(57u, "SIP_REGISTRATION_SKIPPED");
        app::Sessions().SipBringUp();
        SetState(KX7_IDLE);
        return Finish();
    }
    Info("start SIP registration");
    if (!network_up_.load()) {
        Info("Registration: network is down, waiting...");
        while (!network_up_.load()) {
            // A true SleepFor() is treated like a quit: the start-up ends before KX7_IDLE is set.
            if (quit_.load() || SleepFor(2000))
                return Finish();
        }
    }
    if (primary)
        app::Sessions().AddPrimaryRegistrationTimer(1000u);
    if (backup)
        app::Sessions().AddBackupRegistrationTimer(1000u);
    if (!WaitForRegistration(primary, backup, has_backup_address))
        return Finish();
    app::Sessions().SipBringUp();
    SetState(KX7_IDLE);
    Finish();
}

// Returns true when a wanted proxy reports status 0, but also when the time limit runs out, so the
// caller cannot tell the two apart. False means that the sleep was cut short.
bool KX7phone::WaitForRegistration(bool primary, bool backup, bool has_backup_address)
{
    // The limit applies only when a backup address exists but registration with it is off. Then
    // 120000 still passes the loop test and 121000 ends it, after 121 polls. In the other cases
    // the loop goes on until success or a stop, and elapsed is not consulted.
    unsigned elapsed = 0;
    do {
        if (primary && app::Sessions().PrimaryRegistrationStatus() == 0)
            return true;
        if (backup && app::Sessions().BackupRegistrationStatus() == 0)
            return true;
        if (SleepFor(1000))
            return false;
        elapsed += 1000;
    } while (!has_backup_address || backup || elapsed <= 120000);
    return true;
}

// Event 22 opens the lookup, and 23 or 24 follows for result 0 or 1. Any other result posts
// nothing more, which is why StartStun() posts 23 itself when it gives up.
int KX7phone::LookupStun()
{
    PostSystemEvent(22, false);
    const int result = app::Services().StunLookup();
    if (result == 0)
        PostSystemEvent(23, false);
    else if (result == 1)
        PostSystemEvent(24, false);
    return result;
}

void KX7phone::StartStun()
{
    if (!app::Services().StunHasServer())
        return;
    // A server that is silent, answers wrongly or finds an unusable NAT never holds up the phone: after a
    // second failed try SIP starts on the local address and the discovery goes on in the background.
    constexpr int kTries = 2;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (quit_.load())
            return;
        const int result = LookupStun();
        if (result == 0)
            return;
        // After a first try the pause is 10 s for result 1 and 1 s for other failures. The last
        // try breaks out without sleeping, because the left operand is tested first.
        if (attempt == kTries || SleepFor(result == 1 ? 10000 : 1000))
            break;
    }
    if (quit_.load())
        return;
    // The lookup's window closes and its busy state ends, so the start-up ends in "System ready" and calls
    // are taken; the background retries report nothing to the screen.
    PostSystemEvent(23, false);
    Warn("STUN discovery failed; the phone goes on with its local address and tries again in the background");
    std::lock_guard<std::mutex> lock(aux_mutex_);
    // Tested under aux_mutex_, so that no retry object can appear after StopAuxThreads() has set
    // aux_stopped_ and collected the pointers.
    if (!stun_retry_ && !quit_.load() && !aux_stopped_)
        stun_retry_ = new StunRetry();
}

// The quit request comes first so that waiting threads can end. The pointers are taken under the
// lock but deleted outside it, and deleting a null one does nothing. EndDhcpProgress() locks the
// same non-recursive mutex, so it must stay outside the block.
void KX7phone::StopAuxThreads()
{
    RequestQuit();
    StunRetry* retry;
    RestartWait* restart;
    {
        std::lock_guard<std::mutex> lock(aux_mutex_);
        aux_stopped_ = true;
        retry = stun_retry_;
        stun_retry_ = nullptr;
        restart = restart_wait_;
        restart_wait_ = nullptr;
    }
    app::Services().StunCancel();
    delete retry;
    delete restart;
    EndDhcpProgress();
}

void KX7phone::StartDhcpProgress()
{
    std::lock_guard<std::mutex> lock(aux_mutex_);
    if (dhcp_busy_ || aux_stopped_ || quit_.load())
        return;
    Diag("Starting DHCP progress bar..");
    dhcp_busy_ = new DHCPBusyReport();
}

// The pointer is taken and cleared under one lock, so two callers cannot both delete the same
// report.
bool KX7phone::EndDhcpProgress()
{
    DHCPBusyReport* busy;
    {
        std::lock_guard<std::mutex> lock(aux_mutex_);
        busy = dhcp_busy_;
        dhcp_busy_ = nullptr;
    }
    // Joined outside the lock: the thread may wait for the phone to be idle, which a quit ends.
    delete busy;
    return busy != nullptr;
}

// Returns at once and leaves the waiting to the RestartWait object. While one exists, further
// calls change nothing.
void KX7phone::RebootWhenIdle()
{
    std::lock_guard<std::mutex> lock(aux_mutex_);
    if (restart_wait_ || aux_stopped_ || quit_.load())
        return;
    Info("The phone restarts once it is idle");
    restart_wait_ = new RestartWait();
}
