// The paging receiver: start and stop of paging, and the check of a paging stream's source.
#include "sip/page_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/power_mgr.h"

PageDebugGroup::PageDebugGroup()
    : HXL_Debug_Group("page", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

namespace KX {

namespace {
PagingMediaPort g_default_port;
std::atomic<PagingMediaPort*> g_port {nullptr};
}  // namespace

void SetPagingMediaPort(PagingMediaPort* port) { g_port.store(port); }

PagingMediaPort* GetPagingMediaPort()
{
    PagingMediaPort* port = g_port.load();
    return port ? port : &g_default_port;
}

}  // namespace KX

namespace {
KX::PagingMediaPort* media() { return KX::GetPagingMediaPort(); }

// True when the text is the dotted form of the address (host order).
bool names_address(const KX::String& text, uint32_t address)
{
    in_addr parsed {};
    const char* s = text.c_str_or_null();
    return s && ::inet_pton(AF_INET, s, &parsed) == 1 && ntohl(parsed.s_addr) == address;
}

int page_mode()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().page_mode;
}

int hw_volume(bool paging)
{
    hw_config_RA guard;
    const hw_config& hw = KXConfigManager::instance()->hw_config();
    return paging ? hw.paging_volume : hw.ring_volume;
}
}  // namespace

namespace {

// The live receivers; a change of the SIP section makes each follow the configured group. Group
// changes run under the lock, so a receiver taken out of the list sees none after.
std::mutex receivers_mutex;
std::vector<KXPageReceiver*> receivers;

class SipSectionWatch : public ConfigChangeListener {
public:
    void SectionChanged(const char* section) override
    {
        if (std::strcmp(section, "sip_config") != 0)
            return;
        std::lock_guard<std::mutex> lock(receivers_mutex);
        for (KXPageReceiver* receiver : receivers)
            receiver->FollowConfiguredGroup();
    }
};
SipSectionWatch sip_section_watch;

}  // namespace

KXPageReceiver::KXPageReceiver()
    : KX::KLog(HXL_Singleton<PageDebugGroup>::instance())
{
    static std::once_flag watching;
    std::call_once(watching, [] { config_ports::add_change_listener(&sip_section_watch); });
    id_ = media()->CreateSession(this);
    KX_INFO("Pager created; id=%d", static_cast<int>(id_));
    std::lock_guard<std::mutex> lock(receivers_mutex);
    receivers.push_back(this);
    FollowConfiguredGroup();
}

// The session goes with the receiver: a stream arriving later must find no listener that is gone.
KXPageReceiver::~KXPageReceiver()
{
    {
        std::lock_guard<std::mutex> lock(receivers_mutex);
        receivers.erase(std::remove(receivers.begin(), receivers.end(), this), receivers.end());
    }
    if (group_ != 0)
        media()->SetGroupMembership(id_, group_, false);
    if (id_ >= 0)
        media()->CloseSession(id_);
}

void KXPageReceiver::FollowConfiguredGroup()
{
    const uint32_t group = ConfiguredGroup();
    if (id_ < 0 || group == group_)
        return;
    if (group_ != 0) {
        media()->SetGroupMembership(id_, group_, false);
        KX_INFO("Left the paging group.");
        group_ = 0;
    }
    if (group == 0)
        return;
    if (media()->SetGroupMembership(id_, group, true))
        group_ = group;
    else
        Err("Could not join the paging group.");
}

void KXPageReceiver::OnDtmf(char) { }

void KXPageReceiver::OnSilence(bool) { }

void KXPageReceiver::OnRtpStream(bool on)
{
    if (on)
        StartPaging();
    else
        StopPaging();
}

void KXPageReceiver::StartPaging()
{
    if (media()->GetFirstActiveLine() != 0 && page_mode() == 0) {
        Warn("Ignoring paging... There is an active call...");
        return;
    }
    KX::PowerMgr::instance()->OnNetworkActivity();
    if (active_) {
        KX_INFO("Restarting paging...");
        StopPaging();
    }
    active_ = true;
    media()->CodecVolume(kPagingOutput, hw_volume(true));
    if (media()->IsAnalogConnected())
        media()->ReplaceAnalogSourceByRtp(id_);
    else
        media()->ConnectRtpToAnalog(id_);
    KX_DIAG("Paging started.");
}

void KXPageReceiver::StopPaging()
{
    if (!active_) {
        Warn("Ignore stop paging request. It's not started.");
        return;
    }
    media()->SetReceiveOption(id_, -1, -1);
    active_ = false;
    media()->DiscRtp(id_);
    KX_DIAG("Paging stopped.");
    media()->CodecVolume(kPagingOutput, hw_volume(false));
}

uint32_t KXPageReceiver::ConfiguredGroup()
{
    sip_config_RA guard;
    in_addr parsed {};
    const char* s = KXConfigManager::instance()->sip_config().page_server_addr.c_str_or_null();
    if (s == nullptr || ::inet_pton(AF_INET, s, &parsed) != 1)
        return 0;
    const uint32_t address = ntohl(parsed.s_addr);
    return IN_MULTICAST(address) ? address : 0;
}

bool KXPageReceiver::IsAllowedSource(uint32_t address, uint32_t destination)
{
    // Anyone may send to a group: the group itself, the configured one only, is what is checked.
    if (IN_MULTICAST(destination))
        return destination == ConfiguredGroup();
    sip_config_RA guard;
    const sip_config& c = KXConfigManager::instance()->sip_config();
    for (const KX::String* text : {&c.page_server_addr, &c.proxy_addr, &c.srv_proxy_addr, &c.backup_proxy_addr}) {
        if (names_address(*text, address))
            return true;
    }
    return false;
}
