// The program kx7's LEDs read from its simulated board while real peers drive it: the message LED
// following message-summary NOTIFYs, the line LED through a call (ringing, connected, held, muted, far
// end gone, released), a waiting call answered with Call2, a call parked through the PBX's remote Park
// key, and the factory test's LED steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/e2e/kx7_leds_e2e_support.h"
#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// The PBX behind the proxy (whose Server header makes the phone subscribe), for the subscription (its
// requests along the recorded route): the body-less NOTIFY, then the phone's status NOTIFYs answered until one says
// "mute=on"; then the PBX presses the phone's Park key. The section headers of the body come from the
// injection file (field0 "[event]", field1 "[action]"): SIPp reads brackets as its own keywords.
const char* const kPbx = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="pbx">
  <recv request="SUBSCRIBE" rrs="true">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="phone" />
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="pbx" />
      <ereg regexp="&lt;(sip:[^&gt;]*)&gt;" search_in="hdr" header="Contact:" check_it="true" assign_to="contact,target" />
    </action>
  </recv>
  <Reference variables="contact" />
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      To:[$pbx];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:pbx@[local_ip]:[local_port]>
      Expires: 3600
      Server: Korvan Talon 4.2
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[

      NOTIFY [$target] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From:[$pbx];tag=[pid]SIPpTag01[call_number]
      To:[$phone]
      Call-ID: [call_id]
      CSeq: 1 NOTIFY
      Contact: <sip:pbx@[local_ip]:[local_port]>
      Max-Forwards: 70
      Event: korvan.event
      Subscription-State: active;expires=3600
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <label id="status" />
  <recv request="NOTIFY">
    <action>
      <ereg regexp="mute=on" search_in="body" check_it="false" assign_to="muted" />
    </action>
  </recv>
  <send next="press" test="muted">
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <nop next="status" />
  <label id="press" />
  <send>
    <![CDATA[

      NOTIFY [$target] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From:[$pbx];tag=[pid]SIPpTag01[call_number]
      To:[$phone]
      Call-ID: [call_id]
      CSeq: 2 NOTIFY
      Contact: <sip:pbx@[local_ip]:[local_port]>
      Max-Forwards: 70
      Event: korvan.event
      Content-Type: text/plain
      Content-Length: [len]

      [field0]
      name=korvan.event.phone.action
      [field1]
      button=Park

    ]]>
  </send>
  <recv response="200" />
</scenario>
)";

// A message-summary NOTIFY through the proxy (@WAITING@ "yes" or "no"), answered 200.
const char* const kMessageSummary = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="message summary">
  <send retrans="500">
    <![CDATA[

      NOTIFY sip:2001@127.0.0.1:@PHONE@ SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:voicemail@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:2001@127.0.0.1:@PHONE@>
      Call-ID: [call_id]
      CSeq: 1 NOTIFY
      Contact: <sip:voicemail@[local_ip]:[local_port]>
      Max-Forwards: 70
      Event: message-summary
      Subscription-State: active
      Content-Type: application/simple-message-summary
      Content-Length: [len]

      Messages-Waiting: @WAITING@
      Message-Account: sip:2001@127.0.0.1
      Voice-Message: @COUNT@/0

    ]]>
  </send>
  <recv response="200" />
</scenario>
)";

// The parked party: the phone's REFER accepted with 202, then the NOTIFY of its outcome carrying the
// park place ("Parking-ID: 701"); the phone's BYE follows (kByeFromPhone).
const char* const kParked = R"(  <recv request="REFER">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="phone" />
      <ereg regexp=".*" search_in="hdr" header="Refer-To:" check_it="true" assign_to="refer_to" />
    </action>
  </recv>
  <Reference variables="refer_to" />
  <send>
    <![CDATA[

      SIP/2.0 202 Accepted
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:3001@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[

      NOTIFY [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: "Alice" <sip:3001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To:[$phone]
      Call-ID: [call_id]
      CSeq: 2 NOTIFY
      Contact: <sip:3001@[local_ip]:[local_port]>
      Max-Forwards: 70
      Event: refer
      Subscription-State: terminated;reason=noresource
      Parking-ID: 701
      Content-Type: message/sipfrag;version=2.0
      Content-Length: [len]

      SIP/2.0 200 OK

    ]]>
  </send>
  <recv response="200" />
)";

// A call from "Alice" 3001 through the proxy, answered, then rest.
std::string answered_call(const std::string& rest) { return caller_scenario(std::string(kRinging) + kAnswered + rest); }

// kx7 as phone 2001 registered at Kamailio; its LEDs read from the state file of its simulated board.
class Kx7Leds : public Kx7AtProxy {
protected:
    // kx7's log must show no sanitizer error. Its exit status is not checked here: a stop while the
    // far end of a held call is gone leaves the shutdown's unanswered BYE (its call object) at exit.
    void TearDown() override
    {
        print_threads_if_failed();
        pane.stop();
        const std::string log = e2e::readFile(dir + "/data/kx7.log");
        EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
        print_log_if_failed();
    }
    // Starts Kamailio (as the PBX with its Server header when pbx_port is given, SUBSCRIBE going
    // there), then kx7, and waits for the idle screen and the phone's registration.
    void start(unsigned short pbx_port = 0)
    {
        Kx7AtProxy::start("if (is_method(\"SUBSCRIBE\")) { $du = \"sip:127.0.0.1:" + std::to_string(pbx_port) + "\"; }",
            pbx_port ? "server_header=\"Server: Korvan Talon 4.2\"" : "");
    }
    // The caller through the proxy with the rest of its scenario after the ACK; its call is taken
    // off hook while LED 0 flashes red, and LED 0 turns steady green.
    void answer(const std::string& rest, std::unique_ptr<e2e::Peer>& caller)
    {
        caller = sipp(answered_call(rest), "caller", true);
        ASSERT_TRUE(leds.wait_shows(0, "RORO", 20000)) << what() << messages("caller");
        hook();
        ASSERT_TRUE(leds.wait_shows(0, "GGGG", 15000)) << what() << messages("caller");
    }
    // baresip calls the phone's address while line 1 is in a call: LED 1 flashes red.
    void call_waiting(e2e::Baresip& second)
    {
        ASSERT_TRUE(second.Command("dial", "sip:2001@127.0.0.1:" + std::to_string(phone_port))) << second.Log();
        ASSERT_TRUE(leds.wait_shows(1, "RORO", 20000)) << what() << second.Log();
    }
    // Hold, and mute (the function key, then the hold key).
    void hold() { keys("/"); }
    void mute() { keys(function_then("/")); }
    std::string what() { return leds.history() + "[" + display() + "]\n"; }

    kx7_leds::LedBoard leds {dir + "/data"};
};

// Boot leaves LEDs 0 to 3 off; "Messages-Waiting: yes" through the proxy lights the message LED (2)
// half red, half off; "no" puts it out; no other LED moves.
TEST_F(Kx7Leds, MessageSummaryLightsAndClearsTheMessageLed)
{
    start();
    ASSERT_TRUE(leds.wait([&] { return leds.all_show("OOOO"); }, 10000)) << what();
    struct Step {
        const char* waiting;
        const char* count;
        const char* led2;
    };
    for (const Step& step : {Step {"yes", "2", "RROO"}, Step {"no", "0", "OOOO"}}) {
        std::string scenario = kMessageSummary;
        replace_all(scenario, "@WAITING@", step.waiting);
        replace_all(scenario, "@COUNT@", step.count);
        auto notify = sipp(scenario, std::string("notify-") + step.waiting, true);
        EXPECT_EQ(notify->wait(20000), 0) << messages(std::string("notify-") + step.waiting);
        EXPECT_TRUE(leds.wait_shows(2, step.led2, 10000)) << step.waiting << "\n" << what();
        for (int led : {0, 1, 3})
            EXPECT_EQ(leds.phases(led), "OOOO") << led << "\n" << what();
    }
}

// An incoming call on line 1: ringing flashes LED 0 red, off hook makes it steady green, mute adds a
// red phase and unmute takes it away, hold blinks it green and resume makes it steady again; the
// caller's BYE (three seconds after the resume) leaves it steady red, and on hook puts it out. LED 1
// stays off throughout.
TEST_F(Kx7Leds, LineLedFollowsTheCall)
{
    start();
    auto caller =
        sipp(answered_call(std::string(kReInviteAnswered) + kReInviteAnswered + sipp_pause(3000) + kCallerBye),
            "caller", true);
    ASSERT_TRUE(leds.wait_shows(0, "RORO", 20000)) << what() << messages("caller");
    ASSERT_TRUE(row_starts(0, "1. To")) << what();
    hook();
    ASSERT_TRUE(leds.wait_shows(0, "GGGG", 15000)) << what() << messages("caller");
    mute();
    ASSERT_TRUE(leds.wait_shows(0, "GGGR", 15000)) << what();
    mute();
    ASSERT_TRUE(leds.wait_shows(0, "GGGG", 15000)) << what();
    hold();
    ASSERT_TRUE(leds.wait_shows(0, "OOGG", 15000)) << what() << messages("caller");
    ASSERT_TRUE(row_starts(0, "1. Hold")) << what();
    hold();
    ASSERT_TRUE(leds.wait_shows(0, "GGGG", 15000)) << what() << messages("caller");
    ASSERT_TRUE(leds.wait_shows(0, "RRRR", 15000)) << what() << messages("caller");
    EXPECT_EQ(caller->wait(10000), 0) << messages("caller");
    hook();
    EXPECT_TRUE(leds.wait_shows(0, "OOOO", 15000)) << what();
    EXPECT_EQ(leds.phases(1), "OOOO") << what();
    // The re-INVITEs the LEDs followed: hold, then resume.
    const std::string seen = messages("caller");
    size_t reinvites = 0;
    for (size_t at = 0; (at = seen.find("INVITE sip:3001@", at)) != std::string::npos; ++at)
        ++reinvites;
    EXPECT_EQ(reinvites, 2u) << seen;
}

// At the PBX (its Server header makes the phone subscribe), in a call: mute sends the phone's status,
// on which the PBX presses the phone's Park key. The phone refers the call to the park extension
// ("*7" when none is set); the NOTIFY with "Parking-ID: 701" shows "Park on 701" and the phone ends the
// call with BYE.
TEST_F(Kx7Leds, ParkKeyFromThePbxParksTheCallAndShowsTheParkPlace)
{
    e2e::writeFile(dir + "/sections.csv", "SEQUENTIAL\n[event];[action];\n[event];[action];\n[event];[action];\n");
    const unsigned short pbx_port = e2e::freeUdpPort();
    auto pbx = sipp(kPbx, "pbx", false, pbx_port, {"-inf", dir + "/sections.csv"});
    start(pbx_port);
    ASSERT_TRUE(kx7_e2e::wait_for([&] { return messages("pbx").find("SUBSCRIBE sip:") != std::string::npos; }, 30))
        << messages("pbx") << e2e::readFile(dir + "/kamailio.log");
    std::unique_ptr<e2e::Peer> caller;
    ASSERT_NO_FATAL_FAILURE(answer(std::string(kParked) + kByeFromPhone, caller));
    mute();
    ASSERT_TRUE(row_starts(0, "Park on 701", 30000)) << what() << messages("pbx") << messages("caller");
    // The parked party's name (the caller's display name) on the rows below.
    EXPECT_TRUE(row_starts(1, "Alice", 5000)) << what();
    EXPECT_EQ(caller->wait(20000), 0) << messages("caller");
    const std::string seen = messages("caller");
    const size_t refer = seen.find("REFER sip:3001@");
    ASSERT_NE(refer, std::string::npos) << seen;
    // The park extension at the proxy (its port, not 5060).
    EXPECT_NE(seen.find("Refer-To: sip:*7@127.0.0.1:" + std::to_string(proxy_port) + "\r\n", refer), std::string::npos)
        << seen.substr(refer, 1500);
    EXPECT_NE(seen.find("BYE sip:3001@", refer), std::string::npos) << seen;
    hook();
}

// Call waiting: in a call on line 1, baresip calls the phone's address; line 2's LED flashes red while
// line 1's stays steady green and the in-call screen stays in front. Call2 takes the waiting call: line 1
// is given up (its caller gets the phone's BYE, its LED goes out) and line 2 is connected (steady green,
// its screen in front).
TEST_F(Kx7Leds, WaitingCallFlashesLineTwoAndCallTwoTakesItEndingLineOne)
{
    ASSERT_TRUE(e2e::programExists("baresip")) << "baresip is needed";
    start();
    std::unique_ptr<e2e::Peer> caller;
    ASSERT_NO_FATAL_FAILURE(answer(kByeFromPhone, caller));
    e2e::Baresip second;
    ASSERT_NO_FATAL_FAILURE(call_waiting(second));
    EXPECT_EQ(leds.phases(0), "GGGG") << what();
    EXPECT_TRUE(row_starts(0, "1. Connected")) << what();
    keys("-H 1b 5b 31 37 7e");  // F6, the Call2 key, as xterm sends it
    ASSERT_TRUE(second.WaitEvent("CALL_ESTABLISHED", 15000)) << second.Log() << what();
    EXPECT_TRUE(leds.wait_shows(1, "GGGG", 15000)) << what();
    EXPECT_TRUE(leds.wait_shows(0, "OOOO", 15000)) << what();
    EXPECT_TRUE(row_starts(0, "2. Connected")) << what();
    EXPECT_EQ(caller->wait(15000), 0) << messages("caller");
}

// Call waiting, the first call held: Hold puts line 1 on hold (its re-INVITE answered, its LED blinking
// green) while line 2 still flashes red; Call2 then takes the waiting call, and line 1 stays held.
TEST_F(Kx7Leds, WaitingCallTakenAfterHoldKeepsLineOneHeld)
{
    ASSERT_TRUE(e2e::programExists("baresip")) << "baresip is needed";
    start();
    std::unique_ptr<e2e::Peer> caller;
    ASSERT_NO_FATAL_FAILURE(answer(kReInviteAnswered, caller));
    e2e::Baresip second;
    ASSERT_NO_FATAL_FAILURE(call_waiting(second));
    hold();
    ASSERT_TRUE(leds.wait_shows(0, "OOGG", 15000)) << what() << messages("caller");
    EXPECT_EQ(caller->wait(15000), 0) << messages("caller");
    EXPECT_TRUE(leds.shows(1, "RORO")) << what();
    keys("-H 1b 5b 31 37 7e");  // F6, the Call2 key
    ASSERT_TRUE(second.WaitEvent("CALL_ESTABLISHED", 15000)) << second.Log() << what();
    EXPECT_TRUE(leds.wait_shows(1, "GGGG", 15000)) << what();
    EXPECT_TRUE(leds.shows(0, "OOGG")) << what();
    EXPECT_TRUE(row_starts(0, "2. Connected")) << what();
}

// kx7 in the embedded run, its debug terminal on a pipe, in a network namespace of its own.
struct EmbeddedKx7 {
    pid_t pid = -1;
    int input = -1;

    bool start(const std::string& data, const std::string& output)
    {
        int in[2];
        if (pipe(in) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0 || std::system("ip link set lo up") != 0 ||
                chdir(data.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
                _exit(120);
            execl(KX7_PROGRAM, KX7_PROGRAM, "-e", static_cast<char*>(nullptr));
            _exit(121);
        }
        close(in[0]);
        input = in[1];
        return pid > 0;
    }
    bool command(const std::string& line) const
    {
        const std::string text = line + "\r";
        return write(input, text.data(), text.size()) == ssize_t(text.size());
    }
    ~EmbeddedKx7()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (input >= 0)
            close(input);
    }
};

// The factory test (key code 24 held from power-on, let go at once): its LED cycle runs whole on all four
// LEDs, from steady green through the ten patterns (the blinking ones twice, so the cycle takes at least
// nine seconds back to green) and round to green again. The key that chose the test does not end it
// (nor does the end of the function-key mode it began); a key pressed on the keypad does, and all four
// LEDs are off for the keypad test.
TEST(Kx7FactoryLeds, CycleRunsThroughEveryPatternUntilAKeyIsPressed)
{
    const std::string dir = e2e::tempDir();
    ASSERT_EQ(std::system(("mkdir -m 0700 " + dir + "/data").c_str()), 0);
    kx7_leds::LedBoard leds(dir + "/data");
    EmbeddedKx7 kx7;
    setenv("KX7_HELD_KEY", "23", 1);  // keypad index 23: key code 24
    ASSERT_TRUE(kx7.start(dir + "/data", dir + "/out.txt"));
    unsetenv("KX7_HELD_KEY");
    // The finger leaves the key as soon as the board's control pipe is there: its press stays the
    // keypad's first record (a key still held would also repeat).
    auto board = [&](const std::string& line) {
        const int pipe = open((dir + "/data/board/link").c_str(), O_WRONLY | O_NONBLOCK);
        const bool sent = pipe >= 0 && write(pipe, line.data(), line.size()) == ssize_t(line.size());
        if (pipe >= 0)
            close(pipe);
        return sent;
    };
    ASSERT_TRUE(kx7_e2e::wait_for([&] { return board("key 23 up\n"); }, 90)) << e2e::readFile(dir + "/data/kx7.log");

    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(leds.wait([&] { return leds.all_show("GGGG"); }, 60000)) << leds.history();
    const Clock::time_point green = Clock::now();
    for (const char* step : {"YYYY", "OOOO", "RORO", "GOGO", "YOYO", "RRRR", "GGGG"})
        ASSERT_TRUE(leds.wait([&] { return leds.all_show(step); }, 5000)) << step << "\n" << leds.history();
    EXPECT_GE(Clock::now() - green, std::chrono::milliseconds(8500)) << "ten one-second steps from green to green\n"
                                                                     << leds.history();
    // Then YYYY again: the cycle goes on until a key.
    ASSERT_TRUE(leds.wait([&] { return leds.all_show("YYYY"); }, 5000)) << leds.history();
    EXPECT_EQ(e2e::readFile(dir + "/out.txt").find("Test Keypad"), std::string::npos);

    ASSERT_TRUE(board("key 16 down\n") &&
        board("key 16 up\n"));  // the digit 5 (the window keeps call keys such as Redial from the test)
    EXPECT_TRUE(leds.wait([&] { return leds.all_show("OOOO"); }, 5000)) << leds.history();
    EXPECT_TRUE(kx7_e2e::wait_for(
        [&] {
            kx7.command("screen");
            return e2e::readFile(dir + "/out.txt").find("Test Keypad") != std::string::npos;
        },
        30))
        << e2e::readFile(dir + "/out.txt");
    kx7.command("quit");
}

}  // namespace
