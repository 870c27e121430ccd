// Call control's port over the real audio manager and a recording RTP manager: port mapping, RTP
// listener adapters, statistics and the conversions of headers and Refer-To.
#include "app/call_binding.h"

#include <gtest/gtest.h>

#include "app/call_binding_test_env.h"
#include "audio/audio_manager_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "net/test_clock.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sipkit/call_internal.h"
#include "sipkit/sipkit.h"

namespace {

// Writes each event as one character, so a test can check the order and the value of a whole run
// with one string: a digit stands for itself, S and s mean silence began and ended, R and r mean
// the stream came up and went down.
class LineEvents : public KX::LineRtpListener {
public:
    void OnDtmf(char digit) override { text += digit; }
    void OnSilence(bool silence) override { text += silence ? "S" : "s"; }
    void OnRtpStream(bool on) override { text += on ? "R" : "r"; }
    std::string text;
};

// Builds the binding over a given RTP recorder and audio manager, so the port works on these two
// and not on the process's own. The fixture's own set-up makes no session manager; a test that
// wants one creates it itself.
class CallBindingTest : public AudioManagerTest {
protected:
    void SetUp() override
    {
        AudioManagerTest::SetUp();
        manager = std::make_unique<PlainManager>();
        // The binding gets plain pointers and owns neither manager, so both must outlive it.
        port = std::make_unique<KX::CallControlBinding>(&rtp, manager.get());
    }
    void TearDown() override
    {
        // The reverse of SetUp: the port goes before the manager it points to, and the base
        // fixture is torn down last.
        port.reset();
        manager.reset();
        AudioManagerTest::TearDown();
    }
    std::unique_ptr<PlainManager> manager;
    std::unique_ptr<KX::CallControlBinding> port;
    PlainManager& audio() { return *manager; }
    // Declared after port and therefore destroyed before it. The reset in TearDown is what keeps
    // the port from holding a pointer to a dead recorder.
    RecordingRtp rtp;
};

using CallBindingConversions = CallBindingTest;

// The expected numbers are written out because call control and the audio manager have constants
// of the same names in different scopes. Comparing names alone could hide a mix-up of the two.
TEST(CallBindingMapping, PortTypesMapToTheAudioManagersPorts)
{
    EXPECT_EQ(KX::AudioPortOf(KX::AP_ANALOG), 0);
    EXPECT_EQ(KX::AudioPortOf(KX::AP_RTP0), 6);
    EXPECT_EQ(KX::AudioPortOf(KX::AP_MIXER0), 2);
    EXPECT_EQ(KX::AudioPortOf(KX::AP_TONE), 9);
    // A type with no counterpart gives -1 instead of being passed through as a number.
    EXPECT_EQ(KX::AudioPortOf(4), -1);
    EXPECT_EQ(KX::AudioPortOf(-1), -1);
}

TEST_F(CallBindingTest, SwitchChangesReachTheAudioManagerOnItsPorts)
{
    EXPECT_TRUE(port->IsAudioIdle());
    // Changes go in with call control's constants and are checked on the manager with the
    // manager's own (unqualified) ones, so a port type passed on without mapping shows up as a
    // missing connection.
    port->Connect(KX::AP_RTP0, 1, KX::AP_ANALOG, 0);
    EXPECT_TRUE(audio().IsConnectedTo(AP_RTP0, 1, AP_ANALOG, 0));
    EXPECT_TRUE(port->IsConnected(KX::AP_ANALOG, 0));
    EXPECT_FALSE(port->IsAudioIdle());
    port->Connect(KX::AP_ANALOG, 0, KX::AP_MIXER0, 1);
    EXPECT_TRUE(audio().IsConnectedTo(AP_ANALOG, 0, AP_MIXER0, 1));
    // The line's stream is replaced by the mixer for good, whatever force says.
    port->ReplaceSrc(KX::AP_RTP0, 1, KX::AP_MIXER0, 0, true);
    // The replacement takes over the destination of the old source: analog 0 was fed by RTP 1 and
    // is now fed by mixer 0, and the old link is gone.
    EXPECT_TRUE(audio().IsConnectedTo(AP_MIXER0, 0, AP_ANALOG, 0));
    EXPECT_FALSE(audio().IsConnectedTo(AP_RTP0, 1, AP_ANALOG, 0));
    // DiscSrc cuts what starts at a port, here analog 0 to mixer 1. DiscDst below cuts what ends
    // at it, here mixer 0 to analog 0. Both are needed before the audio counts as idle again.
    port->DiscSrc(KX::AP_ANALOG, 0);
    EXPECT_FALSE(port->IsConnected(KX::AP_MIXER0, 1));
    port->DiscDst(KX::AP_ANALOG, 0);
    EXPECT_FALSE(port->IsConnected(KX::AP_ANALOG, 0));
    EXPECT_TRUE(port->IsAudioIdle());
    EXPECT_FALSE(port->IsTonePlaying());
    EXPECT_FALSE(port->IsPagingActive());
    audio().Connect(AP_RTP0, 2, AP_ANALOG, 0);  // the paging stream
    EXPECT_TRUE(port->IsPagingActive());

    port->AnalogCodecSelect(2);
    port->RestoreVolumesWhenIdle();
    EXPECT_EQ(audio().selected, 2);
    EXPECT_EQ(audio().restores, 1);
}

// A line keeps its RTP slot for every call: after a close, the next call's destination rebuilds the
// stream with the same listener, whose events must still reach the line.
TEST_F(CallBindingTest, RtpEventsReachTheLineThroughItsAdapterAlsoAfterAClose)
{
    LineEvents line;
    // The recorder hands out this id for the next session, so the line gets slot 1.
    rtp.next_id = 1;
    ASSERT_EQ(port->CreateRtpSession(&line), 1);
    ASSERT_NE(rtp.listener, nullptr);
    // The events are raised on the listener the manager was given, which is the binding's adapter
    // and not the line itself. The five calls add 5, S, R, s and r in that order.
    rtp.listener->OnDtmf('5');
    rtp.listener->OnSilence(true);
    rtp.listener->OnRtpStream(true);
    rtp.listener->OnSilence(false);
    rtp.listener->OnRtpStream(false);
    EXPECT_EQ(line.text, "5SRsr");
    // The same slot has two media ports, one for encrypted and one for plain media, so the flag
    // must reach the manager unchanged.
    EXPECT_EQ(port->GetRtpMediaPort(1, true), 101);
    EXPECT_EQ(port->GetRtpMediaPort(1, false), 100);
    EXPECT_EQ(port->GetRtpMediaAddress(1), 0x7F000001u);
    port->CloseRtpSession(1);
    EXPECT_EQ(rtp.closed, std::vector<int32_t> {1});
    // The manager still holds the adapter's pointer after the close and goes on calling it.
    // Dropping the adapter in CloseRtpSession would leave that pointer dangling, so it has to stay
    // alive with its slot.
    rtp.listener->OnRtpStream(true);
    rtp.listener->OnDtmf('7');
    EXPECT_EQ(line.text, "5SRsrR7");

    // A manager that has no slot to give answers -1, and the caller gets the same -1.
    rtp.next_id = -1;
    EXPECT_EQ(port->CreateRtpSession(&line), -1);
    EXPECT_EQ(port->CreateRtpSession(nullptr), -1);
}

TEST_F(CallBindingTest, RtpSettingsAndDigitsPassEveryField)
{
    SdpMediaInfo media;
    // The socket address holds its port in network byte order, while the recorder is expected to
    // show 40000 as an ordinary number.
    media.address.sin_port = htons(40000);
    const uint8_t key[16] = {}, salt[14] = {};
    // The numeric arguments all differ, so two swapped ones in this long list would make the
    // comparison fail. The closing true is recorded as 1.
    port->SetRtpDestination(2, media, 8, 11, 22, 33, 44, key, salt, 101, true);
    EXPECT_EQ(rtp.dest, (RecordingRtp::Dest {2, 40000, 8, 11, 22, 33, 44, key, salt, 101, 1}));
    // Null key and salt are valid arguments for a stream without keys, and false must arrive as 0.
    port->SetRtpDestination(0, media, 0, 0, 0, 0, 0, nullptr, nullptr, -1, false);
    EXPECT_EQ(rtp.dest.check, 0);
    port->SetRtpPayloadType(1, 18, 0);
    EXPECT_EQ(rtp.payload, (std::vector<int32_t> {1, 18, 0}));
    port->SetRtpDtmfPayloadType(1, 96);
    EXPECT_EQ(rtp.dtmf_payload, (std::vector<int32_t> {1, 96}));
    port->SendDtmf(1, '#');
    port->SendDtmf(1, 'x');  // refused by the manager: nothing sent, nothing thrown
    EXPECT_EQ(rtp.sent, (std::vector<std::pair<int32_t, char>> {{1, '#'}}));
}

TEST_F(CallBindingTest, StatisticsCarryTheLineAndAnUnknownStreamHasNone)
{
    KX::RtpInfo info {};
    ASSERT_TRUE(port->GetRtpInfo(0, 2, &info));
    EXPECT_EQ(info.line, 2);
    EXPECT_EQ(info.ssrc, 0x1234u);
    // The recorder has no stream in slot 1, so the answer is false. A null target is refused as
    // well, even for the known slot.
    EXPECT_FALSE(port->GetRtpInfo(1, 2, &info));
    EXPECT_FALSE(port->GetRtpInfo(0, 2, nullptr));
}

TEST_F(CallBindingTest, VolumesAreTheHardwareFieldsOfTheirNames)
{
    // Each field gets its own value, 11 to 14 in this order, so a name tied to the wrong field is
    // noticed.
    const char* const fields[] = {"RING_VOLUME", "SPEAKER_VOLUME", "HANDSET_VOLUME", "PAGING_VOLUME"};
    for (int i = 0; i < 4; ++i)
        port->WriteVolume(fields[i], 11 + i);
    // An unknown or null name must write nothing. Had it landed in one of the four fields, the
    // checks below would find 99 there.
    port->WriteVolume("BASS_VOLUME", 99);
    port->WriteVolume(nullptr, 99);
    {
        // The guard covers the direct look at the shared settings and ends with the block, before
        // the port is used again.
        hw_config_RA guard;
        const ::hw_config& hw = KXConfigManager::instance()->hw_config();
        EXPECT_EQ(hw.ring_volume, 11);
        EXPECT_EQ(hw.speaker_volume, 12);
        EXPECT_EQ(hw.handset_volume, 13);
        EXPECT_EQ(hw.paging_volume, 14);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(port->ReadVolume(fields[i]), 11 + i) << fields[i];
    // The answer for an unknown name is 0, which a caller cannot tell from a stored volume of 0.
    EXPECT_EQ(port->ReadVolume("BASS_VOLUME"), 0);
    EXPECT_EQ(port->ReadVolume(nullptr), 0);
}

TEST_F(CallBindingTest, AddressBookNamesANumberByTextOrDigits)
{
    {
        // The entry is written under the section's write guard, which is released at the end of
        // the block, before the lookups start.
        address_book_WA guard;
        PartyRecord r(nullptr, "sip:2001@pbx.example.com", PartyRecord::CT_UNKNOWN, "Reception");
        ASSERT_TRUE(KXConfigManager::instance()->address_book().set_entry(3, r));
    }
    // The text put in beforehand shows that a miss leaves the caller's buffer as it was. An empty
    // number is a miss too and does not match some arbitrary entry.
    char name[16] = "unchanged";
    EXPECT_FALSE(port->FindNameInAddressBook("2002", name, sizeof name));
    EXPECT_STREQ(name, "unchanged");
    EXPECT_FALSE(port->FindNameInAddressBook("", name, sizeof name));
    ASSERT_TRUE(port->FindNameInAddressBook("sip:2001@pbx.example.com", name, sizeof name));
    EXPECT_STREQ(name, "Reception");
    // Five bytes hold four characters and the terminator, so Reception becomes Rece. This lookup
    // also uses only the digits, which match the user part of the stored SIP address.
    char small[5];
    ASSERT_TRUE(port->FindNameInAddressBook("2001", small, sizeof small));
    EXPECT_STREQ(small, "Rece");  // cut to the buffer, always terminated
}

// Runs the whole exchange between two associations: a makes the request, b reads it and answers, a
// reads the answer. The order matters, as b can only answer a request it has processed and a has
// no keys until the answer is in.
TEST_F(CallBindingConversions, MikeyExchangeGivesBothSidesTheSameKeys)
{
    std::unique_ptr<KX::MikeyAssociation> a = port->CreateMikey(), b = port->CreateMikey();
    a->Init("desk@192.0.2.4");
    b->Init("bob@192.0.2.9");
    KX::String request(""), response("");
    ASSERT_TRUE(a->CreateRequest(0x11111111, 7, request));
    EXPECT_EQ(a->Key(), nullptr);  // nothing before the answer
    ASSERT_TRUE(b->ProcessMessage(request.c_str()));
    ASSERT_TRUE(b->CreateResponse(0x22222222, 9, response));
    ASSERT_TRUE(a->ProcessMessage(response.c_str()));
    ASSERT_NE(a->Key(), nullptr);
    ASSERT_NE(b->Key(), nullptr);
    // Lengths are those of an SRTP master key and salt for AES-128: 16 bytes and 14 bytes. Key
    // returns a bare pointer without a length, so the reader has to know the size.
    EXPECT_EQ(memcmp(a->Key(), b->Key(), 16), 0);
    EXPECT_EQ(a->SaltLength(), 14);
    EXPECT_EQ(b->SaltLength(), 14);
    EXPECT_EQ(memcmp(a->Salt(), b->Salt(), 14), 0);
    // Each side reports the values the other put into its message: a sees 0x22222222 and 9 from
    // the response, b sees 0x11111111 and 7 from the request.
    EXPECT_EQ(a->PeerSsrc(), 0x22222222u);
    EXPECT_EQ(a->PeerRoc(), 9u);
    EXPECT_EQ(b->PeerSsrc(), 0x11111111u);
    EXPECT_EQ(b->PeerRoc(), 7u);
    // A garbled or missing message is refused, never thrown.
    std::unique_ptr<KX::MikeyAssociation> c = port->CreateMikey();
    // A new association, so the null key at the end follows from the refused messages and cannot
    // be mixed up with the finished exchange above.
    c->Init("x@y");
    EXPECT_FALSE(c->ProcessMessage("not base64 !!"));
    EXPECT_FALSE(c->ProcessMessage(nullptr));
    EXPECT_EQ(c->Key(), nullptr);
}

TEST_F(CallBindingConversions, TimeOfDayIsTheTimeServices)
{
    Test_Clock clock;
    // Both parts are set, so a port that dropped the microseconds would be caught: 250000 is a
    // quarter of a second.
    clock.now = timeval {1700000000, 250000};
    timeval tv {};
    port->TimeOfDay(&tv);
    EXPECT_EQ(tv.tv_sec, 1700000000);
    EXPECT_EQ(tv.tv_usec, 250000);
    // A null target is ignored; the call only has to return.
    port->TimeOfDay(nullptr);
}

TEST_F(CallBindingConversions, HeadersAndReferTargetsKeepEveryField)
{
    // Two headers with different kinds show that the order is kept and that each text stays with
    // its own kind.
    const KX::SipHeaderList headers {{"Replaces: a;to-tag=b;from-tag=c", 63}, {"Referred-By: <sip:x@y>", 7}};
    const std::vector<SipHeaderText> out = KX::ToSipHeaders(headers);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(out[0].text.c_str(), "Replaces: a;to-tag=b;from-tag=c");
    EXPECT_EQ(out[0].kind, 63);
    EXPECT_STREQ(out[1].text.c_str(), "Referred-By: <sip:x@y>");
    EXPECT_EQ(out[1].kind, 7);

    ReferToInfo info;
    // The parsed form holds its headers by pointer and the converted one by value, so the target
    // does not depend on the parsed object once it is made.
    info.headers.push_back(new SipHeaderText {KX::String("Replaces: a;to-tag=b;from-tag=c"), 63});
    info.url = "bob@example.com:5070";
    info.display_name = "Bob";
    const ReferTarget target = KX::ToReferTarget(info);
    ASSERT_EQ(target.headers.size(), 1u);
    EXPECT_EQ(target.headers[0].text, "Replaces: a;to-tag=b;from-tag=c");
    EXPECT_EQ(target.headers[0].kind, 63);
    EXPECT_STREQ(target.url.c_str(), "bob@example.com:5070");
    EXPECT_STREQ(target.display_name.c_str(), "Bob");
}

// With no session manager to find, the calls must still return a usable result: false, an empty
// handle, an empty text or a fixed status. Call control can then run on without checking for the
// manager first.
TEST_F(CallBindingTest, WithoutASessionManagerSendersFailAndEventsAreReleased)
{
    EXPECT_FALSE(port->SendRequestWith(nullptr, 4, nullptr, nullptr, nullptr));
    EXPECT_FALSE(port->MakeCall(CallObjectRef(), 0, "", "RTP/AVP", "", nullptr));
    {
        // A call object handed over with no one to send it goes with the handle (no leak).
        Sdf_st_callObject* made = nullptr;
        Sdf_st_error err;
        ASSERT_TRUE(sdf_ivk_uaInitCall(&made, &err));
        // Adopt takes over the reference that the init call returned, and MakeCall takes the
        // handle by value. The caller therefore has nothing to release, whether the call was sent
        // or not.
        EXPECT_FALSE(port->MakeCall(CallObjectRef::Adopt(made), 0, "", "RTP/AVP", "", nullptr));
    }
    EXPECT_FALSE(port->SendRefer(nullptr, "sip:a@b"));
    EXPECT_EQ(port->FetchCallObject(nullptr).get(), nullptr);
    EXPECT_FALSE(port->IsSameCall(nullptr, nullptr));
    EXPECT_EQ(port->GetRegistrationStatus(), 2);
    // No manager means not blocked, so its absence alone does not stop calls.
    EXPECT_FALSE(port->IsCallsBlocked());
    port->PostSessionEvent(nullptr);
    EXPECT_FALSE(port->IsMessageWaiting());
    EXPECT_STREQ(port->PagingGroupExtension("sales").c_str(), "");
    // These return nothing, so the test only shows that they come back normally without a manager.
    port->TalkTimeStart();
    port->TalkTimeStop();
    port->AddDelayedRequest(2, nullptr);
}

TEST_F(CallBindingTest, SettingsAreReadFromTheirSections)
{
    KXConfigManager* c = KXConfigManager::instance();
    {
        // Each settings section has its own guard. The three blocks fill one section each and
        // release it before anything is read through the port.
        sip_config_WA guard;
        ::sip_config& sip = c->sip_config();
        sip.use_dns_srv = true;
        sip.call_park_extension = "*70";
        sip.page_extension = "*88";
        sip.proxy_addr = "pbx.example.com";
        sip.device_id = "desk-7";
        sip.mute_status = true;
        sip.encryption = 3;
        sip.rtp_start_port = 21000;
        sip.disable_dnd = true;
        sip.fwd_condition = 3;
        sip.fwd_address = "4711";
        sip.fwd_timeout = 12000;
        sip.sdp_proto = "RTP/AVPF";
        sip.sdp_secure_proto = "RTP/SAVPF";
    }
    {
        audio_info_WA guard;
        ::audio_info& a = c->audio_info();
        a.ext_call_answer = 11;
        a.int_call_answer = 12;
        a.vireo_call_answer = 13;
        a.int_call_disconnect = 14;
        a.distinctive_ring = true;
        a.stutter_tone = true;
    }
    {
        general_info_WA guard;
        c->general_info().display_events = 7000;
    }
    using S = KX::CallSettingsPort;
    // Each row pairs a reader of the port with the value stored above. The key is only the label
    // printed when a row fails; nothing is looked up by it.
    const struct {
        const char* key;
        int (S::*read)();
        int value;
    } numbers[] = {{"EXT_CALL_ANSWER", &S::ExtCallAnswer, 11}, {"INT_CALL_ANSWER", &S::IntCallAnswer, 12},
        {"VIREO_CALL_ANSWER", &S::VireoCallAnswer, 13}, {"INT_CALL_DISCONNECT", &S::IntCallDisconnect, 14},
        {"DISPLAY_EVENTS", &S::DisplayEvents, 7000}, {"FWD_CONDITION", &S::ForwardCondition, 3},
        {"FWD_TIMEOUT", &S::ForwardTimeout, 12000}};
    // The table's member pointers belong to the base port type, so they are called through a base
    // pointer; virtual dispatch still runs the binding's own readers.
    KX::CallSettingsPort* settings = port.get();
    for (const auto& n : numbers)
        EXPECT_EQ((settings->*n.read)(), n.value) << n.key;
    EXPECT_TRUE(port->DistinctiveRing());
    EXPECT_TRUE(port->UseDnsSrv());
    EXPECT_TRUE(port->IsDndDisabled());
    EXPECT_EQ(port->RtpStartPort(), 21000);
    const struct {
        const char* key;
        KX::String (S::*read)();
        const char* value;
    } texts[] = {{"CALL_PARK_EXTENSION", &S::CallParkExtension, "*70"}, {"PAGE_EXTENSION", &S::PageExtension, "*88"},
        {"PROXY_ADDR", &S::ProxyAddr, "pbx.example.com"}, {"FWD_ADDRESS", &S::ForwardAddress, "4711"}};
    // The returned string is a temporary that lives until the end of the whole expression, so its
    // c_str stays valid for the comparison.
    for (const auto& t : texts)
        EXPECT_STREQ((settings->*t.read)().c_str(), t.value) << t.key;
    // The flag picks between the two stored protocol texts, the plain one and the secure one.
    EXPECT_STREQ(port->MediaProto(false).c_str(), "RTP/AVPF");
    EXPECT_STREQ(port->MediaProto(true).c_str(), "RTP/SAVPF");
    EXPECT_STREQ(port->DeviceId().c_str(), "desk-7");
    EXPECT_TRUE(port->IsMuted());
    EXPECT_EQ(port->EncryptionSetting(), 3);
    EXPECT_TRUE(port->IsStutterToneOn());
    // Without the session manager there is no profile and so no proxy.
    KX::String host("x");
    uint16_t p = 0;
    EXPECT_FALSE(port->ProfileProxy(0, host, p));
    EXPECT_FALSE(port->ProfileHasProxyHost());
}

TEST_F(CallBindingTest, MuteAndDndAreWrittenToTheSipSettings)
{
    KXConfigManager* c = KXConfigManager::instance();
    {
        // Starts from a known state. If mute were already on, the first SetMuted below would
        // rightly report no change and the test would fail.
        sip_config_WA guard;
        c->sip_config().mute_status = false;
        c->sip_config().dnd_status = false;
    }
    // Setting mute reports a change once; the same value again changes nothing.
    EXPECT_TRUE(port->SetMuted(true));
    EXPECT_TRUE(port->IsMuted());
    // The result tells whether the value changed, not whether mute is on: it is false here
    // although the phone is muted, and true below when mute is switched off.
    EXPECT_FALSE(port->SetMuted(true));
    EXPECT_TRUE(port->IsMuted());
    EXPECT_TRUE(port->SetMuted(false));
    EXPECT_FALSE(port->IsMuted());
    port->SetDndStatus(true);
    {
        sip_config_RA guard;
        EXPECT_TRUE(c->sip_config().dnd_status);
    }
    port->SetDndStatus(false);
    // This guard lives to the end of the test, so it is taken only after the last call that writes
    // through the port.
    sip_config_RA guard;
    EXPECT_FALSE(c->sip_config().dnd_status);
}

TEST_F(CallBindingTest, TerminalTextsGoToTheInstalledPrinterOnly)
{
    // Static because the printer is a plain function pointer, and a lambda with captures cannot be
    // turned into one. A static keeps its text when the test is repeated in one process, hence the
    // clear.
    static std::string printed;
    printed.clear();
    port->TerminalPrint("dropped\n");
    KX::set_terminal_printer([](const char* text) { printed += text; });
    port->TerminalPrint("Session Controller: State: Idle\n");
    // A null text must stop at the port. The printer installed here appends its argument to a
    // string, which is undefined for a null pointer.
    port->TerminalPrint(nullptr);
    // The printer is shared by the whole process and would stay installed after this test, so it
    // is taken out again. From here on texts are dropped as they were before the first install.
    KX::set_terminal_printer(nullptr);
    port->TerminalPrint("dropped too\n");
    EXPECT_EQ(printed, "Session Controller: State: Idle\n");
}

// A call object whose server (request) or client (response) transaction holds a decoded message.
class HeldMessage {
public:
    // Decodes the text and hangs the transaction on the client side of the call if client is true,
    // otherwise on the server side. The call points into this same object, so it must not be
    // copied: the copy's call would point at the first object's transaction, and both would free
    // the same message.
    HeldMessage(const std::string& text, bool client)
    {
        Sdf_st_error e;
        EXPECT_TRUE(sip_decodeMessage(text.data(), static_cast<Sdf_ty_u32bit>(text.size()), &transaction.pSipMsg, &e))
            << e.ErrMsg;
        (client ? call.pUacTransaction : call.pUasTransaction) = &transaction;
    }
    // Frees only the decoded message. Whatever else a test attaches to the transaction, it must
    // detach and free itself.
    ~HeldMessage() { sip_freeSipMessage(transaction.pSipMsg); }
    Sdf_st_transaction transaction;
    Sdf_st_callObject call;
};

// Builds a request around the given headers and body. Text in extra goes in as it is, so each
// header there must bring its own line end. A Content-Type is written only if there is a body, and
// Content-Length is always the exact size, 5 for hello.
std::string request(
    const char* method, const std::string& extra, const std::string& body = "", const char* type = "message/sipfrag")
{
    std::string m = std::string(method) +
        " sip:desk@192.0.2.4 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK77\r\n"
        "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:desk@192.0.2.4>\r\n"
        "Call-ID: c1@h\r\nCSeq: 2 " +
        method + "\r\n" + extra;
    if (!body.empty())
        m += std::string("Content-Type: ") + type + "\r\n";
    return m + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(CallBindingConversions, ReplacesGivesItsThreePartsAndMissingTagsStayEmpty)
{
    KX::String id(""), to(""), from("");
    {
        HeldMessage m(request("INVITE", "Replaces: 98asjd8@pc33;to-tag=12345;from-tag=54321\r\n"), false);
        ASSERT_TRUE(port->GetReplaces(&m.call, id, to, from));
        EXPECT_STREQ(id.c_str(), "98asjd8@pc33");
        EXPECT_STREQ(to.c_str(), "12345");
        EXPECT_STREQ(from.c_str(), "54321");
    }
    {
        // The strings still hold the values of the first message. The empty to-tag below therefore
        // proves that a missing part is cleared and not left over from the last call.
        HeldMessage m(request("INVITE", "Replaces: 98asjd8@pc33;from-tag=54321\r\n"), false);
        ASSERT_TRUE(port->GetReplaces(&m.call, id, to, from));
        EXPECT_STREQ(id.c_str(), "98asjd8@pc33");
        EXPECT_STREQ(to.c_str(), "");
        EXPECT_STREQ(from.c_str(), "54321");
    }
    HeldMessage plain(request("INVITE", ""), false);
    // A message without the header gives false, as does a null call, so callers can tell this from
    // a header with missing tags, which gives true.
    EXPECT_FALSE(port->GetReplaces(&plain.call, id, to, from));
    EXPECT_FALSE(port->GetReplaces(nullptr, id, to, from));
}

TEST_F(CallBindingConversions, ExtensionHeadersAreFoundByNameInAnyCase)
{
    HeldMessage m(request("INVITE", "Korvan-Data: a=1\r\nAlert-Kind: internal\r\n"), false);
    KX::String value("");
    ASSERT_TRUE(port->GetUnknownHeader(&m.call, "alert-kind", value));
    EXPECT_STREQ(value.c_str(), "internal");
    ASSERT_TRUE(port->GetUnknownHeader(&m.call, "Korvan-Data", value));
    EXPECT_STREQ(value.c_str(), "a=1");
    // The name is compared as a whole: Alert does not match Alert-Kind, although the case of the
    // letters does not matter.
    EXPECT_FALSE(port->GetUnknownHeader(&m.call, "Alert", value));
    EXPECT_FALSE(port->GetUnknownHeader(&m.call, nullptr, value));
}

TEST_F(CallBindingConversions, ResponsesGiveTheirStatusLineAndToTag)
{
    HeldMessage m("SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bK1\r\n"
                  "From: <sip:desk@192.0.2.4>;tag=a\r\nTo: <sip:bob@192.0.2.9>;tag=dlg2\r\n"
                  "Call-ID: c2@h\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n",
        true);
    KX::String text("");
    ASSERT_TRUE(port->GetStatusLine(&m.call, text));
    // The status line comes with its line end, so code that compares or shows it has to allow for
    // the CRLF.
    EXPECT_STREQ(text.c_str(), "SIP/2.0 486 Busy Here\r\n");
    ASSERT_TRUE(port->GetAnswerToTag(&m.call, text));
    EXPECT_STREQ(text.c_str(), "dlg2");
    // A request has no status line; a call without a client transaction has neither.
    HeldMessage r(request("INVITE", ""), true);
    EXPECT_FALSE(port->GetStatusLine(&r.call, text));
    EXPECT_FALSE(port->GetAnswerToTag(&r.call, text));
    HeldMessage server(request("INVITE", ""), false);
    EXPECT_FALSE(port->GetStatusLine(&server.call, text));
}

TEST_F(CallBindingConversions, NotifyBodyIsTheFragmentsStatusLine)
{
    // A sipfrag body comes back as a status line with a proper CRLF, even when it arrived with a
    // bare LF as in the third case. Another type such as text/plain is returned unchanged, and an
    // empty body gives false and leaves the text empty.
    const struct {
        std::string body;
        const char* type;
        bool found;
        const char* text;
    } cases[] = {{"SIP/2.0 200 OK\r\n", "message/sipfrag", true, "SIP/2.0 200 OK\r\n"},
        {"SIP/2.0 603 Declined\r\n", "message/sipfrag", true, "SIP/2.0 603 Declined\r\n"},
        {"SIP/2.0 200 OK\n", "message/sipfrag", true, "SIP/2.0 200 OK\r\n"}, {"hello", "text/plain", true, "hello"},
        {"", "message/sipfrag", false, ""}};
    for (const auto& c : cases) {
        HeldMessage m(request("NOTIFY", "Event: refer\r\n", c.body, c.type), false);
        KX::String body("");
        EXPECT_EQ(port->GetNotifyBody(&m.call, body), c.found) << c.body;
        EXPECT_STREQ(body.c_str(), c.text) << c.body;
    }
}

// The phone answers the NOTIFY before it reads the body: the transaction's message is then the 200,
// and the fragment is read from the request the transaction keeps.
TEST_F(CallBindingConversions, NotifyBodyIsReadFromTheRequestOnceTheNotifyIsAnswered)
{
    // A server transaction that has been answered: its current message is the 200, which has no
    // body. Without a kept request there is nothing to read, so the first call below fails.
    HeldMessage m("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK77\r\n"
                  "From: <sip:alice@192.0.2.1>;tag=f1\r\nTo: <sip:desk@192.0.2.4>;tag=t1\r\n"
                  "Call-ID: c1@h\r\nCSeq: 2 NOTIFY\r\nContent-Length: 0\r\n\r\n",
        false);
    KX::String body("");
    EXPECT_FALSE(port->GetNotifyBody(&m.call, body)) << "the answer carries no body";
    const std::string notify = request("NOTIFY", "Event: refer\r\n", "SIP/2.0 202 Accepted\r\n");
    Sdf_st_error e;
    Sdf_st_transactionImpl impl;
    ASSERT_TRUE(sip_decodeMessage(notify.data(), static_cast<Sdf_ty_u32bit>(notify.size()), &impl.request, &e))
        << e.ErrMsg;
    // With the kept request attached, the same call object now yields the fragment, though its
    // current message is still the 200.
    m.transaction.pImpl = &impl;
    EXPECT_TRUE(port->GetNotifyBody(&m.call, body));
    EXPECT_STREQ(body.c_str(), "SIP/2.0 202 Accepted\r\n");
    // The request holder is declared after the held message and so is destroyed first. Detaching
    // it keeps the transaction from pointing at a dead object.
    m.transaction.pImpl = nullptr;
    // HeldMessage frees only its own message, so the request decoded here is freed here.
    sip_freeSipMessage(impl.request);
}

TEST_F(CallBindingConversions, WithoutAConfiguredProxyNoRequestIsFromIt)
{
    // The request is a complete one with a Via and a sender, so the false answer comes from having
    // no proxy to compare it with. A null call gives false too.
    HeldMessage m(request("INVITE", ""), false);
    EXPECT_FALSE(port->IsFromProxy(&m.call));
    EXPECT_FALSE(port->IsFromProxy(nullptr));
}

TEST_F(CallBindingConversions, ControllerReadsTheMessageHeaders)
{
    HeldMessage m(request("INVITE",
                      "Korvan-Data: talon_call_id=9; call_type=third_party\r\n"
                      "Alert-Info: <http://x>;info=alert-autoanswer\r\n"),
        false);
    // The header is a list of key=value pairs split by semicolons. The value is found in the
    // second pair, without the blank before its key, and a key that is not there gives an empty
    // text.
    EXPECT_EQ(std::string(port->GetKorvanDataValue(&m.call, "call_type").c_str()), "third_party");
    EXPECT_EQ(std::string(port->GetKorvanDataValue(&m.call, "answer_call").c_str()), "");
    // The answer is a fixed word derived from the info parameter, not the parameter itself:
    // alert-autoanswer gives default, while ring2 below gives an empty text.
    EXPECT_EQ(std::string(port->GetAlertInfoAnswer(&m.call).c_str()), "default");
    HeldMessage plain(request("INVITE", "Alert-Info: <http://x>;info=ring2\r\n"), false);
    EXPECT_EQ(std::string(port->GetAlertInfoAnswer(&plain.call).c_str()), "");
    EXPECT_EQ(std::string(port->GetKorvanDataValue(&plain.call, "call_type").c_str()), "");
}

}  // namespace

namespace {

// The session manager's services that call control asks for through the dispatch and settings
// roles: the message-waiting flag, the paging groups by name and the talk-time count.
TEST_F(CallBindingTest, SessionManagerServicesReachTheManager)
{
    // The port was built before this manager existed and still finds it, because it looks the
    // manager up at each call. For the same reason the manager may go away at the end of the test,
    // before the port does.
    auto sip = std::make_unique<KXSessionManager>();
    EXPECT_FALSE(port->IsMessageWaiting());
    sip->SetMessageWaiting(true);
    EXPECT_TRUE(port->IsMessageWaiting());
    sip->SetMessageWaiting(false);
    EXPECT_FALSE(port->IsMessageWaiting());

    sip->SetPagingGroups({{KX::String("sales"), KX::String("42")}, {KX::String("desk"), KX::String("43")}});
    EXPECT_STREQ(port->PagingGroupExtension("sales").c_str(), "42");
    EXPECT_STREQ(port->PagingGroupExtension("desk").c_str(), "43");
    // Group names are matched with their case, unlike header names: Sales does not find sales. An
    // unknown name and a null one both give an empty text.
    EXPECT_STREQ(port->PagingGroupExtension("Sales").c_str(), "");
    EXPECT_STREQ(port->PagingGroupExtension(nullptr).c_str(), "");

    // A reference into the manager, valid only while the manager lives.
    TalkTimeCalculator& talk = sip->GetTalkTimeCalculator();
    port->TalkTimeStart();
    EXPECT_EQ(talk.ActiveLines(), 1);
    // Starts are counted, not merged into one flag: two lines talking make 2, and it takes two
    // stops to get back to 0.
    port->TalkTimeStart();
    EXPECT_EQ(talk.ActiveLines(), 2);
    port->TalkTimeStop();
    port->TalkTimeStop();
    EXPECT_EQ(talk.ActiveLines(), 0);
}

}  // namespace
