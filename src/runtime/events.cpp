// The concrete events: construction, owned copies and their text forms.
#include "runtime/events.h"

#include <arpa/inet.h>

#include <cstring>

#include "hxl/hxl_format_text.h"
#include "runtime/upper_ports.h"

namespace {

std::unique_ptr<char[]> copy_text(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return copy;
}

const char* const kTelephonyTypeNames[] = {"KX_Tel_Idle_Ev_Type", "KX_Tel_Line_Activated_Ev_Type",
    "KX_Tel_Proceeding_Ev_Type", "KX_Tel_Ringing_Ev_Type", "KX_Tel_Connected_Ev_Type", "KX_Tel_Disconnected_Ev_Type",
    "KX_Tel_OnHold_Ev_Type", "KX_Tel_OffHold_Ev_Type", "KX_Tel_BusyOn_Ev_Type", "KX_Tel_BusyOff_Ev_Type",
    "KX_Tel_FrwdOn_Ev_Type", "KX_Tel_FrwdOff_Ev_Type", "KX_Tel_FarEndDisconnect_Ev_Type", "KX_Tel_CallMissed_Ev_Type",
    "KX_Tel_Muted_Ev_Type", "KX_Tel_UnMuted_Ev_Type", "KX_Tel_Conf_Started_Ev_Type", "KX_Tel_Conf_Stopped_Ev_Type",
    "KX_Tel_Park_Ev_Type", "KX_Tel_Encrypt_On_Ev_Type", "KX_Tel_Encrypt_Off_Ev_Type", "KX_Tel_Encrypt_Far_Off_Ev_Type",
    "KX_Tel_Encrypt_Rejected_Ev_Type", "KX_Tel_Encrypt_Setup_Ev_Type", "KX_Tel_Msg_On_Ev_Type",
    "KX_Tel_Msg_Off_Ev_Type", "KX_Tel_IM_On_Ev_Type", "KX_Tel_IM_Off_Ev_Type", "KX_Tel_Resource_Temporary_Unavailable",
    "KX_Tel_Presence", "KX_Tel_SetLocation"};

// Reasons 15 to 21 are not used and print as "Unknown".
const char* const kSystemReasonNames[] = {"boot",  // 0
    "DHCP_failed",  // 1
    "not_connected",  // 2
    "no_SIP_registrar",  // 3
    "SIP_registration_failed",  // 4
    "cfg_incomplete",  // 5
    "Network_init_failed",  // 6
    "Time_setup_required",  // 7
    "SIP_registration",  // 8
    "SIP_registration_completed",  // 9
    "no_TFTP",  // 10
    "no_cfg",  // 11
    "TFTP_lookup",  // 12
    "DHCP_lookup",  // 13
    "DHCP_found",  // 14
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown",  // 15 .. 21
    "Stun_lookup",  // 22
    "Stun_up",  // 23
    "Stun_Wrong_NAT",  // 24
    "self_test_mode",  // 25
    "manu_test",  // 26
    "Firmware_download",  // 27
    "Firmware_write",  // 28
    "Firmware_update_failure",  // 29
    "System ready"};  // 30

template <size_t N> const char* table_text(const char* const (&table)[N], int index)
{
    if (index < 0 || static_cast<size_t>(index) >= N)
        return "Unknown";
    return table[index];
}

}  // namespace

ButtonEvent::ButtonEvent(int button, int state)
    : KXEvent(KX_Button_Event)
    , button_(button)
    , state_(state)
{
}

ButtonEvent::~ButtonEvent() = default;

KX::String ButtonEvent::print() const
{
    return KX::String::format("%s(%s)", event_type_name(this).c_str(), button_name(button_));
}

ButtonStateEvent::ButtonStateEvent(int button, int new_state)
    : ButtonEvent(button, -1)
    , new_state_(new_state)
{
}

ButtonStateEvent::~ButtonStateEvent() = default;

KX::String ButtonStateEvent::print() const
{
    return KX::String::format("ButtonStateEvent(%s: %s)", button_name(GetButton()), new_state_ == 0 ? "off" : "on");
}

HookEvent::HookEvent(int hook, const char* dnis, int state, int origin, int line)
    : KXEvent(KX_Hook_Event)
    , hook_(hook)
    , dnis_(copy_text(dnis))
    , state_(state)
    , origin_(origin)
    , assoc_line_(line)
{
}

int HookEvent::handset_state(int hook, int state)
{
    if (state != -1 || hook != BN_HOOK)
        return state;
    KX::UIPort* ui = KX::GetUIPort();
    // The switch position: 0 lifted, 1 put down (also before the UI has a translator).
    return (ui != nullptr && ui->HandsetOffHook()) ? 0 : 1;
}

HookEvent::HookEvent(int hook, const char* dnis, int state)
    : HookEvent(hook, dnis, handset_state(hook, state), 3, -1)
{
}

HookEvent::HookEvent(int hook, const char* dnis, Origin origin)
    : HookEvent(hook, dnis, handset_state(hook, -1), origin.value, -1)
{
}

HookEvent::HookEvent(int hook, const char* dnis, Line line)
    : HookEvent(hook, dnis, handset_state(hook, -1), 3, line.value)
{
}

HookEvent::HookEvent(const HookEvent& other)
    : KXEvent(other)
    , hook_(other.hook_)
    , dnis_(copy_text(other.dnis_.get()))
    , state_(other.state_)
    , origin_(other.origin_)
    , assoc_line_(-1)
{
}

HookEvent::~HookEvent() = default;

KX::String HookEvent::print() const
{
    return KX::String::format("%s(%s, %ld, Assoc Line=%ld)", event_type_name(this).c_str(),
        dnis_ ? dnis_.get() : "NULL", static_cast<long>(state_), static_cast<long>(assoc_line_));
}

NetworkEvent::NetworkEvent(const void* data, uint32_t length, int connection, uint32_t peer_addr, uint16_t local_port,
    uint16_t peer_port, uint32_t extra)
    : KXEvent(KX_Network_Event)
    , length_(data != nullptr ? length : 0)
    , connection_(connection)
    , local_port_(local_port)
    , peer_port_(peer_port)
    , extra_(extra)
{
    data_.reset(new unsigned char[length_ > 0 ? length_ : 1]);
    if (length_ > 0)
        std::memcpy(data_.get(), data, length_);
    // The dotted text is written directly: every received datagram carries one.
    peer_[hxl_format_text::ipv4_text(ntohl(peer_addr), peer_)] = '\0';
}

NetworkEvent::NetworkEvent(const NetworkEvent& other)
    : KXEvent(other)
    , length_(other.length_)
    , connection_(other.connection_)
    , local_port_(other.local_port_)
    , peer_port_(other.peer_port_)
    , extra_(other.extra_)
{
    data_.reset(new unsigned char[length_ > 0 ? length_ : 1]);
    if (length_ > 0)
        std::memcpy(data_.get(), other.data_.get(), length_);
    std::memcpy(peer_, other.peer_, sizeof peer_);
}

NetworkEvent::~NetworkEvent() = default;

TelephonyEvent::TelephonyEvent(int type, KXbaseSession* session, int failure_code)
    : KXEvent(KX_Telephony_Event)
    , type_(type)
    , session_(session)
    , failure_code_(failure_code)
{
}

TelephonyEvent::~TelephonyEvent() = default;

KX::String TelephonyEvent::print() const
{
    long line = -1;
    if (session_ != nullptr) {
        if (KX::SessionLineReader reader = KX::GetSessionLineReader())
            line = reader(session_);
    }
    return KX::String::format("TelephonyEvent: type=%s, line=%ld, failure code=%ld",
        table_text(kTelephonyTypeNames, type_), line, static_cast<long>(failure_code_));
}

ParkEvent::ParkEvent(
    KXbaseSession* session, const char* park_id, bool conference, int failure_code, const char* party_name)
    : TelephonyEvent(KX_Tel_Park_Ev_Type, session, failure_code)
    , park_id_(park_id)
    , conference_(conference)
    , party_name_(party_name != nullptr ? party_name : "")
{
}

ParkEvent::~ParkEvent() = default;

KX::String ParkEvent::print() const
{
    return KX::String::format("ParkEvent: id=%s, conf=%s", park_id_.c_str(), conference_ ? "Y" : "N");
}

SystemEvent::SystemEvent(int reason)
    : KXEvent(KX_System_Event)
    , reason_(reason)
{
}

SystemEvent::~SystemEvent() = default;

KX::String SystemEvent::print() const
{
    return KX::String::format("SystemEvent: reason=%s", table_text(kSystemReasonNames, reason_));
}

UsrAcdLoginEvent::UsrAcdLoginEvent(const char* text, int first, int second)
    : KXEvent(KX_UsrAcdLogin_Event)
    , text_(copy_text(text != nullptr ? text : ""))
    , second_(second)
    , first_(first)
{
}

UsrAcdLoginEvent::~UsrAcdLoginEvent() = default;
