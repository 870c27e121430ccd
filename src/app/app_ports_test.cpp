// Tests of the application's installed roles: each reaches its installed binding, one role installed or
// taken back leaves the others alone, and the neutral roles stand in while none is installed.
#include "app/app_ports.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "net/dhcp_message.h"
#include "runtime/event.h"
#include "runtime/runtime_test_library.h"

namespace {

// Checks the role slots by asking one question per role and comparing the nine answers with an
// expected set. The first test installs one marked object for all roles and takes roles back
// singly or in groups; the second asks the idle objects directly. The slots are global to the
// program, so TearDown empties them before the base fixture shuts down, and no later test meets a
// role left by this one.
class AppPortsTest : public Runtime_Test {
protected:
    void TearDown() override
    {
        app::ResetPorts();
        Runtime_Test::TearDown();
    }
};

// One answer per role that differs from the neutral one, so that a role reaching the wrong object shows.
class Marked : public app::TestPhonePorts, public app::TestProgramPorts {
public:
    bool UserWindowActive() override { return true; }
    bool HasSessions() override { return true; }
    int FirstKey() override { return 7; }
    bool MayConfigureNetwork() override { return true; }
    // Here 0 is the marked answer, since the idle role gives 5; the same holds for WebRun(), where
    // the idle role gives -1.
    int TftpLookup() override { return 0; }
    bool AudioCheckFormat(const char*, long) override { return true; }
    int WebRun() override { return 0; }
    bool UtmActive() override { return true; }
    bool RemoteTerminalSocket(bool, int) override { return true; }
};

// One field per role, in the order that the brace lists below rely on.
struct Answers {
    bool ui, sessions;
    int board;
    bool network;
    int services;
    bool audio;
    int web;
    bool ut_link, terminals;
};

Answers answers()
{
    // A braced list is evaluated from left to right, so the roles are asked in field order.
    return {app::Ui().UserWindowActive(), app::Sessions().HasSessions(), app::Board().FirstKey(),
        app::Network().MayConfigureNetwork(), app::Services().TftpLookup(), app::Audio().AudioCheckFormat("", 0),
        app::WebServer().WebRun(), app::UtLink().UtmActive(), app::Terminals().RemoteTerminalSocket(true, 8023)};
}

void expect(const Answers& got, const Answers& want, const char* step)
{
    // Expectations rather than assertions, so one wrong role does not hide the others. The
    // failures all point into this helper, and the step text tells which case they belong to.
    EXPECT_EQ(got.ui, want.ui) << step;
    EXPECT_EQ(got.sessions, want.sessions) << step;
    EXPECT_EQ(got.board, want.board) << step;
    EXPECT_EQ(got.network, want.network) << step;
    EXPECT_EQ(got.services, want.services) << step;
    EXPECT_EQ(got.audio, want.audio) << step;
    EXPECT_EQ(got.web, want.web) << step;
    EXPECT_EQ(got.ut_link, want.ut_link) << step;
    EXPECT_EQ(got.terminals, want.terminals) << step;
}

// The two sets differ in every field, so any role that answers from the wrong object is noticed.
const Answers neutral {false, false, 0, false, 5, false, -1, false, false};
const Answers marked {true, true, 7, true, 0, true, 0, true, true};

// Each accessor answers from the installed object seen as that role; taking one role back restores
// only that role's neutral answers, and the reset restores every role's.
TEST_F(AppPortsTest, EachRoleReachesItsInstalledBinding)
{
    // The slots keep bare pointers to this local object; the table's last case resets them all
    // before it goes out of scope.
    Marked m;
    expect(answers(), neutral, "none installed");
    app::SetPhonePorts(&m);
    app::SetProgramPorts(&m);
    expect(answers(), marked, "all installed");
    // Each role is a separate base inside the object, so the object is converted to that role
    // before the addresses are compared.
    EXPECT_EQ(&app::Ui(), static_cast<app::UiPort*>(&m));
    EXPECT_EQ(&app::Terminals(), static_cast<app::TerminalPort*>(&m));

    // Each expected set is the marked one with only the taken-back fields made neutral. For
    // "board" the third field drops from 7 to 0, while the 0 in the fifth is still the marked
    // answer of the services. The lambdas capture nothing, so they convert to plain function
    // pointers, and ResetPorts fits as it is.
    const struct {
        const char* role;
        void (*take_back)();
        Answers want;
    } cases[] = {
        {"ui", [] { app::SetUiPort(nullptr); }, {false, true, 7, true, 0, true, 0, true, true}},
        {"sessions", [] { app::SetSessionPort(nullptr); }, {true, false, 7, true, 0, true, 0, true, true}},
        {"board", [] { app::SetBoardPort(nullptr); }, {true, true, 0, true, 0, true, 0, true, true}},
        {"network", [] { app::SetNetworkPort(nullptr); }, {true, true, 7, false, 0, true, 0, true, true}},
        {"services", [] { app::SetServicePort(nullptr); }, {true, true, 7, true, 5, true, 0, true, true}},
        {"audio", [] { app::SetAudioPort(nullptr); }, {true, true, 7, true, 0, false, 0, true, true}},
        {"web server", [] { app::SetWebServerPort(nullptr); }, {true, true, 7, true, 0, true, -1, true, true}},
        {"ut link", [] { app::SetUtLinkPort(nullptr); }, {true, true, 7, true, 0, true, 0, false, true}},
        {"terminals", [] { app::SetTerminalPort(nullptr); }, {true, true, 7, true, 0, true, 0, true, false}},
        {"phone roles", [] { app::SetPhonePorts(nullptr); }, {false, false, 0, false, 5, false, 0, true, true}},
        {"program roles", [] { app::SetProgramPorts(nullptr); }, {true, true, 7, true, 0, true, -1, false, false}},
        {"reset", app::ResetPorts, neutral},
    };
    for (const auto& c : cases) {
        // Everything is installed again first, because the previous case left roles empty.
        app::SetPhonePorts(&m);
        app::SetProgramPorts(&m);
        c.take_back();
        expect(answers(), c.want, c.role);
    }
}

// An event that counts its releases.
class CountedEvent : public KXEvent {
public:
    explicit CountedEvent(int& released)
        : KXEvent(KX_System_Event)
        , released_(released)
    {
    }
    // Counted in the destructor, so the number rises when the event is really destroyed and not
    // merely when release() is called. The counter is the caller's, so it can still be read
    // afterwards.
    ~CountedEvent() override { ++released_; }

private:
    int& released_;
};

// The neutral roles: a phone without its subsystems. Every question gets the answer the start-up
// treats as "nothing there", and an event handed to the absent UI is freed.
TEST_F(AppPortsTest, NeutralRolesAnswerAsAPhoneWithoutItsSubsystems)
{
    app::ResetPorts();
    EXPECT_FALSE(app::Ui().UserWindowActive());
    int released = 0;
    // The test does not free the event: posting hands it over, even when there is no UI to receive
    // it.
    app::Ui().PostToUi(new CountedEvent(released));
    EXPECT_EQ(released, 1);

    // Idle has to be true here, since the shutdown thread waits until it is; with false, a phone
    // without sessions would never finish that wait.
    EXPECT_TRUE(app::Sessions().SessionsIdle());
    EXPECT_FALSE(app::Sessions().HasSessions());
    EXPECT_EQ(app::Sessions().PrimaryRegistrationStatus(), -1);
    EXPECT_EQ(app::Sessions().BackupRegistrationStatus(), -1);

    EXPECT_TRUE(app::Board().LinkUp());
    EXPECT_EQ(app::Board().FirstKey(), 0);

    DHCP_Config lease;
    EXPECT_FALSE(app::Network().MayConfigureNetwork());
    EXPECT_FALSE(app::Network().DhcpGetConfig(lease));
    EXPECT_FALSE(app::Network().NetRemoveSettings("eth0"));
    // Addresses are numbers with the first octet in the top byte, so the mask 0xFFFFFF00 stands
    // for 255.255.255.0.
    EXPECT_FALSE(app::Network().NetInit(0x0A000002, 0xFFFFFF00, 0x0A000001, "eth0"));
    EXPECT_FALSE(app::Network().SetupDns("kx7", "example", 0x0A000001, 0));
    // All bits set means no address.
    EXPECT_EQ(app::Network().IfAddress("eth0"), 0xFFFFFFFFu);

    EXPECT_EQ(app::Services().TftpLookup(), 5);
    EXPECT_FALSE(app::Services().StunHasServer());
    // Any answer other than 0 keeps the background STUN retry going, so 2 counts as a failed
    // lookup.
    EXPECT_EQ(app::Services().StunLookup(), 2);
    EXPECT_EQ(app::Services().HttpStart("http://127.0.0.1/ring.wav", 1000), nullptr);

    const char wav[] = "RIFF";
    // The length is passed explicitly as 4, leaving out the terminating zero of the array.
    EXPECT_FALSE(app::Audio().AudioCheckFormat(wav, 4));
    EXPECT_FALSE(app::Audio().AudioSetRing(1, wav, 4));
    EXPECT_FALSE(app::Audio().AudioSetSecondCallTone(wav, 4));

    // The web server thread takes -1 as a failed start and logs an error for it.
    EXPECT_EQ(app::WebServer().WebRun(), -1);
    EXPECT_FALSE(app::UtLink().StartUtmLink());
    EXPECT_FALSE(app::UtLink().UtmActive());
    EXPECT_TRUE(app::UtLink().UtmTftpOption().empty());
    // Asked with both values, as the flag selects between two kinds of terminal and neither exists
    // here.
    EXPECT_EQ(app::Terminals().MakeUiTerminal(false), nullptr);
    EXPECT_EQ(app::Terminals().MakeUiTerminal(true), nullptr);
    EXPECT_FALSE(app::Terminals().RemoteTerminalSocket(true, 8023));
    EXPECT_EQ(app::Terminals().DebugShell(), nullptr);
}

}  // namespace
