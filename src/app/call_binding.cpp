// Call control bound to the session manager's senders, the RTP manager, the audio manager and the hardware.
#include "app/call_binding.h"

#include "sip/delayed_requests.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio/audio_manager.h"
#include "audio/audio_port.h"
#include "board/hardware.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "app/controller_binding.h"
#include "call/session.h"
#include "call/session_event.h"
#include "hxl/hxl_object_manager.h"
#include "net/time_service.h"
#include "rtp/rtp_media_ports.h"
#include "rtp/rtp_monitor.h"
#include "runtime/event.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "runtime/timer.h"
#include "sip/call_message_readers.h"
#include "sip/session_manager.h"
#include "ui/ui_event.h"
#include "ui/ui_manager.h"

namespace KX {

int AudioPortOf(int type)
{
    switch (type) {
    case KX::AP_ANALOG:
        return ::AP_ANALOG;
    case KX::AP_RTP0:
        return ::AP_RTP0;
    case KX::AP_MIXER0:
        return ::AP_MIXER0;
    case KX::AP_TONE:
        return ::AP_TONE;
    default:
        return -1;
    }
}

std::vector<SipHeaderText> ToSipHeaders(const SipHeaderList& headers)
{
    std::vector<SipHeaderText> out;
    out.reserve(headers.size());
    for (const SipHeaderLine& h : headers)
        out.push_back(SipHeaderText {KX::String(h.text.c_str()), h.kind});
    return out;
}

::ReferTarget ToReferTarget(const ReferToInfo& info)
{
    ::ReferTarget target;
    for (const SipHeaderText* h : info.headers) {
        if (h != nullptr)
            target.headers.push_back(SipHeaderLine {std::string(h->text.c_str()), h->kind});
    }
    target.url = info.url;
    target.display_name = info.display_name;
    return target;
}

uint16_t SessionMediaAdapter::GetLocalMediaPort() { return session_.GetLocalMediaPort(); }
uint16_t SessionMediaAdapter::GetLocalMediaPortFor(bool encrypted) { return session_.GetLocalMediaPort(encrypted); }
std::string SessionMediaAdapter::GetLocalMediaAddr() { return session_.GetLocalMediaAddress().c_str(); }
std::string SessionMediaAdapter::GetLocalMediaProto() { return session_.GetLocalMediaProto().c_str(); }
bool SessionMediaAdapter::IsEncrypted() { return session_.IsEncrypted(); }
std::string SessionMediaAdapter::GetMikeyMessage() { return session_.CreateMikeyRequest().c_str(); }

void MikeyAdapter::Init(const char* identity)
{
    sa_.reset();
    sa_.init(identity ? identity : "");
}

namespace {

// Builds a message with one of the association's builders; false when it built none.
bool build_mikey(::MIKEY_SA& sa, int (::MIKEY_SA::*builder)(uint32_t, uint32_t, HXL_String&), uint32_t ssrc,
    uint32_t roc, KX::String& out)
{
    HXL_String text;
    try {
        if ((sa.*builder)(ssrc, roc, text) != 0)
            return false;
    } catch (const ::MIKEY_SA::Exception&) {
        return false;
    }
    out = text;
    return true;
}

}  // namespace

bool MikeyAdapter::CreateRequest(uint32_t ssrc, uint32_t roc, KX::String& out)
{
    return build_mikey(sa_, &::MIKEY_SA::create_request, ssrc, roc, out);
}

bool MikeyAdapter::CreateResponse(uint32_t ssrc, uint32_t roc, KX::String& out)
{
    return build_mikey(sa_, &::MIKEY_SA::create_response, ssrc, roc, out);
}

bool MikeyAdapter::ProcessMessage(const char* text)
{
    try {
        return text != nullptr && sa_.process_message(text) == 0;
    } catch (const ::MIKEY_SA::Exception&) {
        return false;
    }
}

const uint8_t* MikeyAdapter::Key() { return sa_.is_established() ? sa_.get_key() : nullptr; }
const uint8_t* MikeyAdapter::Salt() { return sa_.is_established() ? sa_.get_salt() : nullptr; }
int MikeyAdapter::SaltLength() { return sa_.is_established() ? sa_.get_salt_length() : 0; }

namespace {

// Runs f on the session manager while it exists; r when it does not.
template <typename R, typename F> R with_manager(R r, F f)
{
    KXSessionManager* s = KXSessionManager::current();
    return s ? f(*s) : r;
}

template <typename F> void with_manager(F f)
{
    if (KXSessionManager* s = KXSessionManager::current())
        f(*s);
}

}  // namespace

CallControlBinding::~CallControlBinding() = default;

RTPManager* CallControlBinding::rtp() { return rtp_ ? rtp_ : RTPManager::instance(); }
AudioManager* CallControlBinding::audio() { return audio_ ? audio_ : AudioManager::instance(); }

// ---- audio and hardware ----

bool CallControlBinding::IsCallsBlocked()
{
    return with_manager(false, [](KXSessionManager& s) { return s.IsCallsBlocked(); });
}

bool CallControlBinding::IsPagingActive() { return audio()->IsPagingActive(); }

void CallControlBinding::UnitTestReport(int code, const char* text)
{
    SignallingPort* link = GetSignallingPort();
    if (link->utm_link_active())
        link->UTLog(static_cast<unsigned>(code), text ? text : "");
}

bool CallControlBinding::UnitTestListening() { return GetSignallingPort()->utm_link_active(); }

int CallControlBinding::SpecialDialToneLength() { return audio()->GetSpecialDialToneLength(); }

void CallControlBinding::TimeOfDay(timeval* tv)
{
    if (tv != nullptr)
        TimeService::instance()->GetTimeOfDay(tv);
}

bool CallControlBinding::IsAudioIdle() { return audio()->IsIdle(); }
void CallControlBinding::RestoreVolumesWhenIdle() { audio()->RestoreVolumesWhenIdle(); }
void CallControlBinding::AnalogCodecSelect(int set) { audio()->AnalogCodecSelect(set); }
void CallControlBinding::CodecVolume(int set, int volume) { TAbstractHardware::instance()->CodecVolume(set, volume); }

void CallControlBinding::Connect(int srcType, int srcIndex, int dstType, int dstIndex)
{
    audio()->Connect(AudioPortOf(srcType), srcIndex, AudioPortOf(dstType), dstIndex);
}

void CallControlBinding::DiscDst(int type, int index) { audio()->DiscDst(AudioPortOf(type), index); }
void CallControlBinding::DiscSrc(int type, int index) { audio()->DiscSrc(AudioPortOf(type), index); }

void CallControlBinding::ReplaceSrc(int oldType, int oldIndex, int newType, int newIndex, bool /*force*/)
{
    // A permanent replacement (no timed tone), which the audio manager makes even while paging.
    audio()->ReplaceSrc(AudioPortOf(oldType), oldIndex, AudioPortOf(newType), newIndex, 0);
}

bool CallControlBinding::IsConnected(int type, int index) { return audio()->IsConnected(AudioPortOf(type), index); }
bool CallControlBinding::IsTonePlaying() { return audio()->IsTonePlaying(); }
void CallControlBinding::PlayOnce(int tone, int type, int index) { audio()->PlayOnce(AudioPortOf(type), index, tone); }

void CallControlBinding::ReplaceSrcByDst(int tone, int type, int index, int ms)
{
    audio()->ReplaceSrcByDst(AudioPortOf(type), index, ::AP_TONE, tone, ms);
}

// ---- RTP ----

void CallControlBinding::SendDtmf(int rtpId, char digit)
{
    try {
        rtp()->SendDTMF(rtpId, digit);
    } catch (const HXL_Exception&) {
        // Not a DTMF digit: nothing is sent.
    }
}

int32_t CallControlBinding::CreateRtpSession(LineRtpListener* listener)
{
    if (listener == nullptr)
        return -1;
    auto adapter = std::make_unique<RtpListenerAdapter>(*listener);
    const int32_t id = rtp()->CreateSession(adapter.get());
    if (id >= 0) {
        std::lock_guard<std::mutex> lock(listeners_mutex_);
        listeners_[id] = std::move(adapter);
    }
    return id;
}

bool CallControlBinding::GetRtpInfo(int32_t id, uint8_t line, RtpInfo* out)
{
    if (out == nullptr)
        return false;
    try {
        *out = rtp()->GetRtpInfo(id);
    } catch (const RTPException&) {
        return false;
    }
    out->line = line;
    return true;
}

void CallControlBinding::AddRtpToHistory(int32_t id, uint8_t line)
{
    RtpInfo info {};
    if (GetRtpInfo(id, line, &info))
        HXL_Singleton<RTP_Monitor>::instance()->AddToHistory(info);
}

void CallControlBinding::CloseRtpSession(int32_t id)
{
    // The line keeps its slot: the manager's next destination for it rebuilds the stream with the same
    // listener, so the adapter stays until the slot is made anew or the binding goes.
    rtp()->CloseSession(id);
}

uint16_t CallControlBinding::GetRtpMediaPort(int32_t id, bool encrypted) { return rtp()->GetMediaPort(id, encrypted); }
uint32_t CallControlBinding::GetRtpMediaAddress(int32_t id) { return rtp()->GetMediaAddress(id); }

void CallControlBinding::SetRtpDestination(int32_t id, const SdpMediaInfo& media, int32_t payloadType,
    uint16_t localSeq, uint32_t localSsrc, uint16_t peerSeq, uint32_t peerSsrc, const uint8_t* key, const uint8_t* salt,
    int32_t dtmfPayloadType, bool verifyBySsrc)
{
    rtp()->SetDestination(id, &media.address, payloadType, localSeq, localSsrc, peerSeq, peerSsrc, key, salt,
        dtmfPayloadType, verifyBySsrc ? 1 : 0);
}

void CallControlBinding::SetRtpPayloadType(int32_t id, int32_t receiveType, int32_t sendType)
{
    rtp()->SetPayloadType(id, receiveType, sendType);
}

void CallControlBinding::SetRtpDtmfPayloadType(int32_t id, int32_t type) { rtp()->SetDtmfPayloadType(id, type); }

// ---- session manager ----

CallObjectRef CallControlBinding::FetchCallObject(Sdf_st_callObjectKey* key)
{
    KXSessionManager* s = KXSessionManager::current();
    return s != nullptr ? ::FetchCallObject(*s, key) : CallObjectRef();
}

bool CallControlBinding::IsSameCall(Sdf_st_callObjectKey* a, Sdf_st_callObjectKey* b)
{
    return a != nullptr && b != nullptr && ::IsSameCall(a, b);
}

bool CallControlBinding::SendRequest(Sdf_st_callObject* call, int method, KXSession* session)
{
    return SendRequestWith(call, method, session, nullptr, nullptr);
}

bool CallControlBinding::SendRequestWith(
    Sdf_st_callObject* call, int method, KXSession* session, const SipHeaderList* headers, const char* body)
{
    return with_manager(false, [&](KXSessionManager& s) {
        std::unique_ptr<SessionMediaAdapter> media =
            session ? std::make_unique<SessionMediaAdapter>(*session) : nullptr;
        if (headers == nullptr)
            return s.SendRequest(call, method, media.get(), nullptr, body);
        const std::vector<SipHeaderText> list = ToSipHeaders(*headers);
        return s.SendRequest(call, method, media.get(), &list, body);
    });
}

bool CallControlBinding::MakeCall(CallObjectRef call, uint16_t port, const char* address, const char* proto,
    const char* mikey, const SipHeaderList* headers)
{
    return with_manager(false, [&](KXSessionManager& s) {
        // The session manager takes the creator's reference over: the table keeps it for the call.
        if (headers == nullptr)
            return s.MakeCall(std::move(call), port, address, proto, mikey, nullptr);
        const std::vector<SipHeaderText> list = ToSipHeaders(*headers);
        return s.MakeCall(std::move(call), port, address, proto, mikey, &list);
    });
}

void CallControlBinding::Send200ToInvite(Sdf_st_callObject* call, bool hold)
{
    with_manager([&](KXSessionManager& s) { s.Send200ToInvite(call, hold); });
}

void CallControlBinding::SendErrorResponse(Sdf_st_callObject* call, const char* method, int code)
{
    with_manager([&](KXSessionManager& s) {
        Sdf_st_error err;
        s.SendErrorResponse(call, method, static_cast<uint16_t>(code), err);
    });
}

void CallControlBinding::SendTracedResponse(Sdf_st_callObject* call, const char* method, int code)
{
    with_manager([&](KXSessionManager& s) {
        Sdf_st_error err;
        s.SendTracedResponse(call, method, static_cast<uint16_t>(code), err);
    });
}

void CallControlBinding::Send2XXResponse(Sdf_st_callObject* call, const char* method, int code)
{
    with_manager([&](KXSessionManager& s) {
        Sdf_st_error err;
        s.Send2XXResponse(call, method, static_cast<uint16_t>(code), err, false, nullptr);
    });
}

void CallControlBinding::SendAck(Sdf_st_callObject* call)
{
    with_manager([&](KXSessionManager& s) { s.SendAck(call); });
}

bool CallControlBinding::SendRefer(Sdf_st_callObject* call, const char* referTo)
{
    return with_manager(false, [&](KXSessionManager& s) { return s.SendRefer(call, referTo); });
}

void CallControlBinding::DeleteCallFromHash(Sdf_st_callObject* call)
{
    with_manager([&](KXSessionManager& s) { s.DeleteCallFromHash(call); });
}

void CallControlBinding::AddReceivedCall(PartyRecord& party, timeval* out)
{
    with_manager([&](KXSessionManager& s) { s.AddReceivedCall(party, out); });
}

void CallControlBinding::AddDialedCall(PartyRecord& party, timeval* out)
{
    with_manager([&](KXSessionManager& s) { s.AddDialedCall(party, out); });
}

void CallControlBinding::AddParkedCall(PartyRecord& party)
{
    with_manager([&](KXSessionManager& s) { s.AddParkedCall(party); });
}

int CallControlBinding::GetRegistrationStatus()
{
    return with_manager(2, [](KXSessionManager& s) { return s.GetRegistrationStatus(); });
}

int CallControlBinding::GetPrimaryRegistrationStatus()
{
    return with_manager(2, [](KXSessionManager& s) { return s.GetPrimaryRegistrationStatus(); });
}

void CallControlBinding::PostSessionEvent(KXEvent* event)
{
    if (event == nullptr)
        return;
    KXSessionManager* s = KXSessionManager::current();
    if (s != nullptr)
        s->PostEvent(event, false);
    else
        event->release();
}

void CallControlBinding::SendConferenceStatusNotify(bool withHold)
{
    with_manager([&](KXSessionManager& s) { s.SendConferenceStatusNotify(withHold); });
}

void CallControlBinding::SendPbxNotify(const char* header, const char* body, int kind)
{
    with_manager([&](KXSessionManager& s) {
        std::vector<SipHeaderText> headers;
        if (header != nullptr && *header != '\0')
            headers.push_back(SipHeaderText {KX::String(header), SipHdrTypeUnknown});
        s.SendNotify(headers, body, kind);
    });
}

void CallControlBinding::GetServerSdpOrigin(Sdf_st_callObject* call, KX::String& origin)
{
    if (!GetSdpOriginFromTransaction(0, call, origin))
        origin = "";
}

void CallControlBinding::GetClientSdpOrigin(Sdf_st_callObject* call, KX::String& origin)
{
    if (!GetSdpOriginFromTransaction(1, call, origin))
        origin = "";
}

KX::String CallControlBinding::GetCallRedirectUrl(Sdf_st_callObject* call)
{
    if (call == nullptr || call->pUacTransaction == nullptr)
        return KX::String("");
    char* url = ::GetCallRedirectUrl(call->pUacTransaction);
    KX::String out(url ? url : "");
    free(url);
    return out;
}

bool CallControlBinding::SetLocalMediaPortInMessage(SipMsgBody* body, uint16_t port, int index)
{
    return index >= 0 && ::SetLocalMediaPortInMessage(body, port, static_cast<uint32_t>(index));
}

bool CallControlBinding::SetLocalMediaAddrInMessage(SipMsgBody* body, const char* address)
{
    return ::SetLocalMediaAddrInMessage(body, address);
}

bool CallControlBinding::SetLocalMediaProtoInMessage(SipMsgBody* body, const char* proto, int index)
{
    return index >= 0 && ::SetLocalMediaProtoInMessage(body, proto, static_cast<uint32_t>(index));
}

bool CallControlBinding::SetMikeyMsgInMessage(SipMsgBody* body, const char* mikey, int index)
{
    return index >= 0 && ::SetMikeyMsgInMessage(body, mikey, static_cast<uint32_t>(index));
}

bool CallControlBinding::GetReplaces(
    Sdf_st_callObject* call, KX::String& callId, KX::String& toTag, KX::String& fromTag)
{
    // The INVITE itself: once 100 and 180 went out the transaction's message is the last answer.
    return ReadReplaces(CallReceivedRequest(call), callId, toTag, fromTag);
}

bool CallControlBinding::GetUnknownHeader(Sdf_st_callObject* call, const char* name, KX::String& value)
{
    // The request being answered: with a second NOTIFY waiting, the Parking-ID of each is its own.
    Sdf_st_error err;
    return KXSessionManager::GetUnknownHeader(CallRequestInTurn(call), name, value, &err);
}

bool CallControlBinding::GetStatusLine(Sdf_st_callObject* call, KX::String& line)
{
    return ReadStatusLine(CallClientMessage(call), line);
}

bool CallControlBinding::GetNotifyBody(Sdf_st_callObject* call, KX::String& body)
{
    // The NOTIFY itself, the one the next answer goes to (a second one may wait behind it): read
    // before that answer goes out.
    return ReadNotifyBody(CallReceivedRequest(call, "NOTIFY"), body);
}

bool CallControlBinding::GetAnswerToTag(Sdf_st_callObject* call, KX::String& tag)
{
    return ReadToTag(CallClientMessage(call), tag);
}

bool CallControlBinding::IsFromProxy(Sdf_st_callObject* call)
{
    // The datagram's transport source decides, never a Via the sender wrote.
    // (The request itself: once answered, the transaction's message is the phone's own answer.)
    return with_manager(false, [&](KXSessionManager& s) { return s.IsFromProxy(CallReceivedRequest(call)); });
}

void CallControlBinding::SetInitDataInCallObject(Sdf_st_callObject* call, int profile)
{
    with_manager([&](KXSessionManager& s) {
        Sdf_st_error err;
        if (call != nullptr)
            SetProfileInCallObject(call, s.GetProfileManager(), profile, &err);
    });
}

void CallControlBinding::AddMissedCall(PartyRecord& party)
{
    with_manager([&](KXSessionManager& s) { s.AddCancelledCall(party); });
}

// ---- user interface ----

void CallControlBinding::PostKey(int terminalKey, int button)
{
    UIManager::instance()->Post(new KeyEvent(terminalKey, button), false);
}

void CallControlBinding::PostButtonState(int button, int state)
{
    UIManager::instance()->Post(new ButtonStateEvent(button, state), false);
}

void CallControlBinding::PostTelephony(int type)
{
    UIManager::instance()->Post(new TelephonyEvent(type, nullptr, 0), false);
}

// ---- settings ----

bool CallControlBinding::IsMuted()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().mute_status;
}

int CallControlBinding::EncryptionSetting()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().encryption;
}

bool CallControlBinding::IsStutterToneOn()
{
    audio_info_RA guard;
    return KXConfigManager::instance()->audio_info().stutter_tone;
}

KX::String CallControlBinding::DeviceId()
{
    sip_config_RA guard;
    return KXConfigManager::instance()->sip_config().device_id;
}

uint32_t CallControlBinding::LocalAddress() { return GetSignallingPort()->GetLocalAddress(); }

namespace {

// Reads a field of a settings section under the section's read guard.
template <class Guard, class Section, class F> auto read_section(Section& (KXConfigManager::*section)(), F f)
{
    Guard guard;
    return f((KXConfigManager::instance()->*section)());
}

template <class F> auto read_sip(F f) { return read_section<sip_config_RA>(&KXConfigManager::sip_config, f); }
template <class F> auto read_audio(F f) { return read_section<audio_info_RA>(&KXConfigManager::audio_info, f); }

std::atomic<void (*)(const char*)> terminal_printer {nullptr};

}  // namespace

bool CallControlBinding::SetMuted(bool mute)
{
    sip_config_WA guard;
    bool& status = KXConfigManager::instance()->sip_config().mute_status;
    if (status == mute)
        return false;
    status = mute;
    return true;
}

KX::String CallControlBinding::MediaProto(bool encrypted)
{
    return read_sip([encrypted](const ::sip_config& c) { return encrypted ? c.sdp_secure_proto : c.sdp_proto; });
}

uint16_t CallControlBinding::RtpStartPort()
{
    return read_sip([](const ::sip_config& c) { return c.rtp_start_port; });
}

bool CallControlBinding::IsDndDisabled()
{
    return read_sip([](const ::sip_config& c) { return c.disable_dnd; });
}

void CallControlBinding::SetDndStatus(bool on)
{
    sip_config_WA guard;
    KXConfigManager::instance()->sip_config().dnd_status = on;
}

int CallControlBinding::ForwardCondition()
{
    return read_sip([](const ::sip_config& c) { return c.fwd_condition; });
}

KX::String CallControlBinding::ForwardAddress()
{
    return read_sip([](const ::sip_config& c) { return c.fwd_address; });
}

int CallControlBinding::ForwardTimeout()
{
    return read_sip([](const ::sip_config& c) { return c.fwd_timeout; });
}

bool CallControlBinding::UseDnsSrv()
{
    return read_sip([](const ::sip_config& c) { return c.use_dns_srv; });
}

KX::String CallControlBinding::CallParkExtension()
{
    return read_sip([](const ::sip_config& c) { return c.call_park_extension; });
}

KX::String CallControlBinding::PageExtension()
{
    return read_sip([](const ::sip_config& c) { return c.page_extension; });
}

KX::String CallControlBinding::ProxyAddr()
{
    return read_sip([](const ::sip_config& c) { return c.proxy_addr; });
}

int CallControlBinding::ExtCallAnswer()
{
    return read_audio([](const ::audio_info& a) { return a.ext_call_answer; });
}

int CallControlBinding::IntCallAnswer()
{
    return read_audio([](const ::audio_info& a) { return a.int_call_answer; });
}

int CallControlBinding::VireoCallAnswer()
{
    return read_audio([](const ::audio_info& a) { return a.vireo_call_answer; });
}

int CallControlBinding::IntCallDisconnect()
{
    return read_audio([](const ::audio_info& a) { return a.int_call_disconnect; });
}

bool CallControlBinding::DistinctiveRing()
{
    return read_audio([](const ::audio_info& a) { return a.distinctive_ring; });
}

int CallControlBinding::DisplayEvents()
{
    return read_section<general_info_RA>(
        &KXConfigManager::general_info, [](const ::general_info& g) { return g.display_events; });
}

KX::String CallControlBinding::PagingGroupExtension(const char* name)
{
    return with_manager(KX::String(""), [name](KXSessionManager& s) {
        return name != nullptr ? s.GetPagingGroupExtension(KX::String(name)) : KX::String("");
    });
}

bool CallControlBinding::IsMessageWaiting()
{
    return with_manager(false, [](KXSessionManager& s) { return s.IsMessageWaiting(); });
}

void CallControlBinding::TalkTimeStart()
{
    with_manager([](KXSessionManager& s) { s.GetTalkTimeCalculator().start_calc(); });
}

void CallControlBinding::TalkTimeStop()
{
    with_manager([](KXSessionManager& s) { s.GetTalkTimeCalculator().stop_calc(); });
}

void CallControlBinding::TerminalPrint(const char* text)
{
    if (auto print = terminal_printer.load(); print != nullptr && text != nullptr)
        print(text);
}

void set_terminal_printer(void (*print)(const char* text)) { terminal_printer.store(print); }

void CallControlBinding::AddTimer(TimerEvent* event)
{
    if (HXL_Singleton<Timer>::instance()->add(event) < 0)
        delete event;
}

bool CallControlBinding::ProfileProxy(int profile, KX::String& host, uint16_t& port)
{
    return with_manager(false, [&](KXSessionManager& s) {
        SipProfilePort* profiles = s.GetProfileManager();
        if (profiles == nullptr)
            return false;
        HXL_Guard<HXL_Mutex> guard(profiles->Lock());
        Sdf_st_initData* data = profiles->GetProfile(profile);
        if (data == nullptr || data->pOutboundProxy == nullptr)
            return false;
        host = data->pOutboundProxy->pIp ? data->pOutboundProxy->pIp : "";
        port = data->pOutboundProxy->dPort;
        return true;
    });
}

bool CallControlBinding::ProfileHasProxyHost()
{
    KX::String host("");
    uint16_t port = 0;
    return ProfileProxy(0, host, port) && !host.empty();
}

namespace {

// The hw_config volume of that name, or null.
int* volume_field(::hw_config& hw, const char* field)
{
    if (field == nullptr)
        return nullptr;
    const std::string f(field);
    if (f == "RING_VOLUME")
        return &hw.ring_volume;
    if (f == "SPEAKER_VOLUME")
        return &hw.speaker_volume;
    if (f == "HANDSET_VOLUME")
        return &hw.handset_volume;
    if (f == "PAGING_VOLUME")
        return &hw.paging_volume;
    return nullptr;
}

}  // namespace

int CallControlBinding::ReadVolume(const char* field)
{
    hw_config_RA guard;
    const int* v = volume_field(KXConfigManager::instance()->hw_config(), field);
    return v ? *v : 0;
}

void CallControlBinding::WriteVolume(const char* field, int volume)
{
    hw_config_WA guard;
    if (int* v = volume_field(KXConfigManager::instance()->hw_config(), field))
        *v = volume;
}

bool CallControlBinding::FindNameInAddressBook(const char* number, char* name, unsigned size)
{
    if (number == nullptr || *number == '\0' || name == nullptr || size == 0)
        return false;
    // Only the name is read from the entry found: the record takes no time of day of its own.
    const timeval none {};
    PartyRecord found(&none, nullptr, PartyRecord::CT_UNKNOWN, nullptr);
    {
        address_book_RA guard;
        const ::address_book& book = KXConfigManager::instance()->address_book();
        const KX::String n(number);
        if (book.find_by_number(found, n) < 0 && book.find_by_digits(found, n) < 0)
            return false;
    }
    std::snprintf(name, size, "%s", found.name_.c_str());
    return true;
}

bool CallControlBinding::IsStunUsedForRtp() { return rtp_ports::stun_used_for_rtp(); }

void CallControlBinding::DeliverRefer(KXSession& session, Sdf_st_callObject* call, const ReferToInfo& info)
{
    ::ReferTarget target = ToReferTarget(info);
    session.NotifyRefer(call, &target);
}

// ---- the session controller ----

KXSession* CallControlBinding::GetLineSession(int line)
{
    KXSessionController* c = CurrentSessionController();
    return c ? c->GetSession(static_cast<uint8_t>(line)) : nullptr;
}

int CallControlBinding::LineSessionState(int line)
{
    KXSession* s = GetLineSession(line);
    return s ? static_cast<int>(s->GetState()) : -1;
}

bool CallControlBinding::LineSessionEncrypted(int line)
{
    KXSession* s = GetLineSession(line);
    return s != nullptr && s->IsEncrypted();
}

int CallControlBinding::MonitoringSessionAttached()
{
    KXSession* s = GetMonitoringSession();
    return s == nullptr ? -1 : s->IsUIAttached() ? 1 : 0;
}

KXSession* CallControlBinding::GetMonitoringSession()
{
    KXSessionController* c = CurrentSessionController();
    return c ? c->GetMonitoringSession() : nullptr;
}

void CallControlBinding::SetControllerIdle()
{
    if (KXSessionController* c = CurrentSessionController())
        c->SetState(SM_State_Idle);
}

void CallControlBinding::SendResponse(Sdf_st_callObject* call, const char* method, int code)
{
    with_manager([&](KXSessionManager& s) {
        Sdf_st_error err;
        s.SendResponse(call, method, static_cast<uint16_t>(code), err);
    });
}

void CallControlBinding::Send302Response(Sdf_st_callObject* call, const char* method, const char* target)
{
    with_manager([&](KXSessionManager& s) {
        Sdf_st_error err;
        s.Send302Response(call, method, target, err);
    });
}

void CallControlBinding::RejectRequest(Sdf_st_callObject* call, int code)
{
    with_manager([&](KXSessionManager& s) { s.RejectRequest(call, static_cast<uint16_t>(code)); });
}

void CallControlBinding::AddMissedCallOf(Sdf_st_callObject* call)
{
    with_manager([&](KXSessionManager& s) { s.AddMissedCall(call); });
}

void CallControlBinding::AddForwardedMissedCall(Sdf_st_callObject* call)
{
    with_manager([&](KXSessionManager& s) { s.AddForwardedMissedCall(call); });
}

KX::String CallControlBinding::GetKorvanDataValue(Sdf_st_callObject* call, const char* key)
{
    SipMessage* message = CallClientMessage(call);
    if (message == nullptr)
        message = CallServerMessage(call);
    return KXSessionManager::getKorvanDataKeyValue(message, key);
}

KX::String CallControlBinding::GetAlertInfoAnswer(Sdf_st_callObject* call)
{
    return KXSessionManager::getAlertInfoHeader(CallServerMessage(call));
}

void CallControlBinding::AddDispatchTimer(TimerEvent* event)
{
    KXSessionManager* s = KXSessionManager::current();
    if (s == nullptr || s->timers().add(event) < 0)
        delete event;
}

void CallControlBinding::UpdatePhoneStatus(bool wait) { GetSignallingPort()->UpdatePhoneStatus(wait); }

bool CallControlBinding::IsPbxSubscriptionRequest(Sdf_st_callObject* request)
{
    KXSessionManager* manager = KXSessionManager::current();
    return manager && manager->IsPbxSubscriptionRequest(request);
}

void CallControlBinding::SetRtpBasePort(uint16_t port)
{
    if (RTPManager* r = rtp())
        r->SetStartPort(port);
}

void CallControlBinding::PlayLocalDtmf(char sign, int ms)
{
    audio()->ReplaceSrcByDst(::AP_ANALOG, 0, ::AP_PSEUDO_DTMF, static_cast<unsigned char>(sign), ms);
}

void CallControlBinding::NotifyConfEncryptTrans(int line, bool success)
{
    if (KXSessionController* c = CurrentSessionController())
        c->NotifyConfEncryptTrans(line, success);
}

namespace {

DelayedRequestProcessor* delayed_requests()
{
    KXSessionManager* manager = KXSessionManager::current();
    return manager ? manager->GetDelayedRequestProcessor() : nullptr;
}

}  // namespace

bool CallControlBinding::OfferToDelayedRequests(SipEvent* event)
{
    DelayedRequestProcessor* delayed = delayed_requests();
    return delayed != nullptr && event != nullptr && delayed->ProcessSipEvent(event);
}

void CallControlBinding::AddDelayedBlindTransfer(
    const char* referTo, Sdf_st_callObject* consult, Sdf_st_callObject* transferred)
{
    if (DelayedRequestProcessor* delayed = delayed_requests())
        delayed->AddRequest(new DelayedBlindTransfer(referTo, consult, transferred));
    else
        HXL_Singleton<KX::GlobalLog>::instance()->Err(
            "No held-back request list: the blind transfer's REFER is not sent");
}

void CallControlBinding::AddDelayedRequest(int kind, Sdf_st_callObject* call)
{
    if (DelayedRequestProcessor* delayed = delayed_requests())
        delayed->AddRequest(new SipDelayedReq(kind, call));
    else
        HXL_Singleton<KX::GlobalLog>::instance()->Err("No held-back request list: the call's request is not sent");
}

::ReferTarget* CallControlBinding::GetReferTarget(Sdf_st_callObject* call)
{
    // The Refer-To read when the REFER arrived: the call's transaction now holds the 202.
    KXSessionManager* manager = KXSessionManager::current();
    std::unique_ptr<ReferToInfo> info = manager ? manager->GetReceivedRefers().Take(call) : nullptr;
    return info ? new ::ReferTarget(ToReferTarget(*info)) : nullptr;
}

SdpMediaInfo* CallControlBinding::GetOfferMedia(Sdf_st_callObject* call) { return ReadOfferMedia(call); }

void install_call_binding()
{
    static CallControlBinding binding;
    static std::once_flag once;
    std::call_once(once, [] {
        SetCallControlPort(&binding);
        install_session_controller();
    });
}

}  // namespace KX
