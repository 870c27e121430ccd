// Tests of the event base, the event classes and their text forms.
#include "runtime/events.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hxl/hxl_test_library.h"
#include "runtime/upper_ports.h"

namespace {

// An event of any category that counts its deletions.
class CountedEvent : public KXEvent {
public:
    explicit CountedEvent(uint8_t category, int* deleted = nullptr)
        : KXEvent(category)
        , deleted_(deleted)
    {
    }
    CountedEvent(const CountedEvent&) = default;
    ~CountedEvent() override
    {
        if (deleted_)
            ++*deleted_;
    }

private:
    int* deleted_;
};

class FakeUI : public KX::UIPort {
public:
    bool off_hook = false;
    bool HandsetOffHook() override { return off_hook; }
    void Post(KXEvent* event, bool) override { event->release(); }
};

}  // namespace

using EventTest = HXL_Library_Test;

TEST_F(EventTest, ReleaseDeletesOnlyWithoutHolders)
{
    int deleted = 0;
    (new CountedEvent(KX_UI_Event, &deleted))->release();
    EXPECT_EQ(1, deleted);

    auto* held = new CountedEvent(KX_UI_Event, &deleted);
    held->incRef();
    held->incRef();
    held->release();
    EXPECT_EQ(1, deleted) << "a count of 2 survives release";
    held->decRef();
    held->release();
    EXPECT_EQ(1, deleted);
    held->decRef();
    held->release();
    EXPECT_EQ(2, deleted);
}

TEST_F(EventTest, CopyStartsWithItsOwnCount)
{
    int deleted = 0;
    CountedEvent queued(KX_UI_Event, &deleted);
    queued.incRef();
    auto* copy = new CountedEvent(queued);
    copy->release();
    EXPECT_EQ(1, deleted) << "a copy of a held event is not held";
    EXPECT_EQ(KX_UI_Event, queued.GetType());
}

TEST_F(EventTest, CategoryTexts)
{
    const struct {
        int category;
        const char* text;
    } cases[] = {{0, "KX_Telephony_Event"}, {1, "KX_Button_Event"}, {2, "KX_Hook_Event"}, {3, "KX_UI_Event"},
        {4, "KX_Network_Event"}, {5, "KX_Sip_Event"}, {6, "KX_Session_Event"}, {7, "KX_System_Event"},
        {8, "KX_UsrAcdLogin_Event"}, {9, "Unknown"}, {10, "Unknown"}, {11, "Unknown"}, {12, "KX_DnResolve_Event"},
        {13, "Unknown"}, {255, "Unknown"}};
    for (const auto& c : cases) {
        CountedEvent e(static_cast<uint8_t>(c.category));
        EXPECT_STREQ(c.text, event_type_name(&e).c_str()) << c.category;
    }
}

TEST_F(EventTest, TextForms)
{
    FakeUI ui;
    KX::SetUIPort(&ui);
    const unsigned char bytes[] = {1, 2, 3};
    const struct {
        KXEvent* event;
        const char* text;
    } cases[] = {
        {new ButtonEvent(BN_HOLD, -1), "KX_Button_Event(BN_HOLD)"},
        {new ButtonEvent(99, -1), "KX_Button_Event(UNKNOWN)"},
        {new ButtonStateEvent(BN_SPEAKER, 0), "ButtonStateEvent(BN_SPEAKER: off)"},
        {new ButtonStateEvent(BN_HOOK2, 7), "ButtonStateEvent(BN_HOOK2: on)"},
        {new HookEvent(BN_SPEAKER, "1234", -1), "KX_Hook_Event(1234, -1, Assoc Line=-1)"},
        {new HookEvent(BN_HOOK), "KX_Hook_Event(NULL, 1, Assoc Line=-1)"},  // no UI: put down
        {new HookEvent(BN_CALL2, nullptr, HookEvent::Line {2}), "KX_Hook_Event(NULL, -1, Assoc Line=2)"},
        {new NetworkEvent(bytes, 3, -1, 0x0100007f, 5060, 5070, 0), "NetworkEvent : KX_Network_Event"},
        {new UsrAcdLoginEvent("x", 1, 2), "UsrAcdLoginEvent : KX_UsrAcdLogin_Event"},
        {new TelephonyEvent(KX_Tel_Connected_Ev_Type, nullptr, 0),
            "TelephonyEvent: type=KX_Tel_Connected_Ev_Type, line=-1, failure code=0"},
        {new TelephonyEvent(KX_Tel_SetLocation, nullptr, 13),
            "TelephonyEvent: type=KX_Tel_SetLocation, line=-1, failure code=13"},
        {new ParkEvent(nullptr, "701", true, 0), "ParkEvent: id=701, conf=Y"},
        {new ParkEvent(nullptr, "", false, 0), "ParkEvent: id=, conf=N"},
        {new SystemEvent(0), "SystemEvent: reason=boot"},
        {new SystemEvent(14), "SystemEvent: reason=DHCP_found"},
        {new SystemEvent(15), "SystemEvent: reason=Unknown"},
        {new SystemEvent(21), "SystemEvent: reason=Unknown"},
        {new SystemEvent(22), "SystemEvent: reason=Stun_lookup"},
        {new SystemEvent(30), "SystemEvent: reason=System ready"},
        {new SystemEvent(31), "SystemEvent: reason=Unknown"},
        {new SystemEvent(-1), "SystemEvent: reason=Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.text, c.event->print().c_str());
        c.event->release();
    }
    KX::SetUIPort(nullptr);
}

TEST_F(EventTest, TelephonyEventPrintsTheSessionLine)
{
    KX::SetSessionLineReader([](KXbaseSession*) -> int8_t { return 2; });
    auto* session = reinterpret_cast<KXbaseSession*>(0x1000);
    TelephonyEvent e(KX_Tel_Ringing_Ev_Type, session, 0);
    EXPECT_STREQ("TelephonyEvent: type=KX_Tel_Ringing_Ev_Type, line=2, failure code=0", e.print().c_str());
    EXPECT_EQ(session, e.getSession());
    KX::SetSessionLineReader(nullptr);
}

TEST_F(EventTest, HandsetHookStateComesFromTheKeyTranslator)
{
    FakeUI ui;
    KX::SetUIPort(&ui);
    // The hook controller's switch position: 0 lifted, 1 put down.
    ui.off_hook = true;
    EXPECT_EQ(0, HookEvent(BN_HOOK).GetState());
    EXPECT_EQ(0, HookEvent(BN_HOOK, nullptr, HookEvent::Origin {2}).GetState());
    EXPECT_EQ(-1, HookEvent(BN_SPEAKER).GetState()) << "only the handset hook asks";
    EXPECT_EQ(1, HookEvent(BN_HOOK, nullptr, 1).GetState()) << "a given state is kept";
    ui.off_hook = false;
    EXPECT_EQ(1, HookEvent(BN_HOOK, nullptr, HookEvent::Line {1}).GetState());
    EXPECT_EQ(0, HookEvent(BN_HOOK, nullptr, 0).GetState()) << "a given state is kept";
    KX::SetUIPort(nullptr);
    EXPECT_EQ(1, HookEvent(BN_HOOK).GetState()) << "no UI yet: on hook";

    const HookEvent origin(BN_SPEAKER, nullptr, HookEvent::Origin {2});
    EXPECT_EQ(2, origin.GetOrigin());
    EXPECT_EQ(-1, origin.GetAssocLine());
    const HookEvent line(BN_CALL1, "55", HookEvent::Line {1});
    EXPECT_EQ(3, line.GetOrigin());
    EXPECT_EQ(1, line.GetAssocLine());
    EXPECT_EQ(KX_Hook_Event, line.GetType());
}

TEST_F(EventTest, HookEventCopyOwnsItsDnisAndHasNoLine)
{
    char dnis[] = "5551234";
    HookEvent original(BN_HOOK2, dnis, HookEvent::Line {3});
    dnis[0] = 'X';
    EXPECT_STREQ("5551234", original.GetDnis()) << "the constructor copies the text";
    HookEvent copy(original);
    EXPECT_NE(original.GetDnis(), copy.GetDnis());
    EXPECT_STREQ("5551234", copy.GetDnis());
    EXPECT_EQ(-1, copy.GetAssocLine());
    original.ClearDnis();
    EXPECT_EQ(nullptr, original.GetDnis());
    EXPECT_STREQ("5551234", copy.GetDnis());
}

TEST_F(EventTest, NetworkEventKeepsItsOwnCopies)
{
    unsigned char data[] = {'I', 'N', 'V'};
    NetworkEvent e(data, 3, -1, htonl(0xC0A80102), 5060, 5070, 0);
    data[0] = 'X';
    EXPECT_EQ(0, memcmp("INV", e.GetData(), 3));
    EXPECT_STREQ("192.168.1.2", e.GetPeerAddress());
    EXPECT_EQ(5060, e.GetLocalPort());
    EXPECT_EQ(5070, e.GetPeerPort());
    NetworkEvent copy(e);
    EXPECT_NE(e.GetData(), copy.GetData());
    EXPECT_EQ(0, memcmp("INV", copy.GetData(), 3));
    EXPECT_STREQ("192.168.1.2", copy.GetPeerAddress());

    NetworkEvent empty(data, 0, -1, 0, 5060, 1, 0);
    EXPECT_EQ(0u, empty.GetLength());
    EXPECT_STREQ("0.0.0.0", empty.GetPeerAddress());
    NetworkEvent no_data(nullptr, 10, -1, 0, 5060, 1, 0);
    EXPECT_EQ(0u, no_data.GetLength()) << "no bytes, no length";
}

TEST_F(EventTest, NetworkEventNamesItsSenderInDottedForm)
{
    const unsigned char data[] = {'A'};
    struct Case {
        uint32_t address;  // host order
        const char* text;
    };
    for (const Case& c : {Case {0xFFFFFFFF, "255.255.255.255"}, Case {0x0A006407, "10.0.100.7"},
             Case {0x7F000001, "127.0.0.1"}, Case {0x01090A63, "1.9.10.99"}}) {
        NetworkEvent e(data, 1, -1, htonl(c.address), 5060, 5070, 0);
        EXPECT_STREQ(c.text, e.GetPeerAddress());
    }
}

TEST_F(EventTest, ParkEventIsATelephonyEvent)
{
    KXEvent* e = new ParkEvent(nullptr, "12", false, 0);
    auto* tel = dynamic_cast<TelephonyEvent*>(e);
    ASSERT_NE(nullptr, tel);
    EXPECT_EQ(KX_Tel_Park_Ev_Type, tel->getType());
    EXPECT_EQ(KX_Telephony_Event, e->GetType());
    EXPECT_STREQ("ParkEvent", e->name());
    e->release();
}

TEST_F(EventTest, UsrAcdLoginEventStoresItsValues)
{
    UsrAcdLoginEvent e(nullptr, 1, 2);
    EXPECT_STREQ("", e.GetText());
    EXPECT_EQ(1, e.GetFirst());
    EXPECT_EQ(2, e.GetSecond());
}
