// The program kx7 on the console under tmux with SIPp as its proxy: "auto answ spkr" chosen for internal
// calls on the audio settings screens is stored, and then a call from the proxy is answered by itself
// 600 ms after it starts ringing, while a call from any other address only rings; after the caller of
// such a call hangs up, the hook key (Home) hangs up at its first press. An address typed at ten keys a
// second is dialled as typed, and two full stops in a row open the symbol picker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/e2e/kx7_net_pane.h"
#include "app/e2e/kx7_proxy_calls.h"

namespace {

// The registrar: the phone's REGISTER gets its 200 (the phone then sends through this proxy).
const char* const kRegistrar = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar">
  <recv request="REGISTER" />
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:]
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";

// The proxy answers the phone's INVITE with 404 and takes its ACK.
const char* const kNotFound = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="not found">
  <recv request="INVITE" />
  <send>
    <![CDATA[

      SIP/2.0 404 Not Found
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK" />
</scenario>
)";

using namespace kx7_e2e;

// The hook key, Home, as the program's console terminal (xterm) sends it: ESC O H.
const char* const kHome = "-H 1b 4f 48";

// The time of day in ms of SIPp's trace line that precedes the message starting with start_line.
long trace_ms(const std::string& trace, const std::string& start_line)
{
    const size_t message = trace.find("\n" + start_line);
    if (message == std::string::npos)
        return -1;
    const size_t header = trace.rfind("----------", message);
    if (header == std::string::npos)
        return -1;
    std::istringstream line(trace.substr(header, trace.find('\n', header) - header));
    std::string dashes, date, time;
    line >> dashes >> date >> time;  // "HH:MM:SS.uuuuuu"
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(time.c_str(), "%d:%d:%lf", &h, &m, &s) != 3)
        return -1;
    return (h * 3600L + m * 60L) * 1000L + static_cast<long>(s * 1000);
}

class Kx7AutoAnswer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enter_private_network()) << "a private network namespace is needed";
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_TRUE(e2e::programExists("sipp")) << "sipp is needed";
        // SIPp on 127.0.0.1 is the proxy, where the phone registers.
        registrar =
            sipp_peer(dir, "registrar", kRegistrar, phone_port, {"-p", std::to_string(proxy_port)}, "127.0.0.1", "90s");
        ASSERT_TRUE(e2e::waitUdpBound(proxy_port, 10000)) << messages("registrar");
        ASSERT_TRUE(phone.start(dir,
            "[SIP_CONFIG]\nDEVICE_ID=2001\nPROXY_ADDR=127.0.0.1\nPROXY_PORT=" + std::to_string(proxy_port) +
                "\nREGISTER_W_PROXY=Yes\nPHONE_SIP_PORT=" + std::to_string(phone_port) + "\n"));
        ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 90)) << phone.history();
        ASSERT_EQ(registrar->wait(60000), 0) << messages("registrar");
    }
    void TearDown() override { phone.stop(); }
    // SIPp calling the phone from the address, with the rest of the scenario after the 180: from the
    // proxy's own port on 127.0.0.1 (the registrar has ended by then), from any port elsewhere.
    std::unique_ptr<e2e::Peer> call(const std::string& address, const std::string& rest, const std::string& name,
        const std::string& display = "Alice")
    {
        const unsigned short from = address == "127.0.0.1" ? proxy_port : e2e::freeUdpPort();
        return sipp_peer(dir, name, caller_scenario(kRinging + rest, display), phone_port,
            {"127.0.0.1:" + std::to_string(phone_port), "-p", std::to_string(from)}, address, "30s");
    }
    std::string messages(const std::string& name) const { return sipp_messages(dir, name); }

    // On the audio settings, the answer menu downs entries below "external ring", titled title; its
    // value downs entries below "ring phone" is chosen and stored as the line.
    void choose_answer(int entry, const std::string& title, int value, const std::string& stored_line)
    {
        ASSERT_NO_FATAL_FAILURE(phone.open_audio_settings());
        for (int i = 0; i < entry; ++i)
            phone.keys("Down");
        phone.keys("-");
        ASSERT_TRUE(phone.row_starts(0, title)) << phone.history();
        for (int i = 0; i < value; ++i)
            phone.keys("Down");
        phone.keys("-");
        ASSERT_TRUE(phone.row_starts(0, "Settings | Audio")) << phone.history();
        ASSERT_NO_FATAL_FAILURE(phone.leave_menus());
        ASSERT_TRUE(kx7_e2e::wait_for([&] { return phone.stored().find(stored_line) != std::string::npos; }, 15))
            << phone.stored();
    }
    // A call from the address that rings only: the caller gives up after three seconds.
    void rings_only(const std::string& address, const std::string& display)
    {
        // Still ringing after three seconds (a 200 meanwhile fails the scenario).
        auto caller = call(address, sipp_pause(3000) + caller_cancel() + invite_error_ack(), "ringing", display);
        ASSERT_TRUE(phone.row_starts(0, "1. To", 20)) << phone.history() << messages("ringing");
        EXPECT_EQ(caller->wait(20000), 0) << messages("ringing");
        EXPECT_NE(messages("ringing").find("SIP/2.0 487"), std::string::npos) << messages("ringing");
        ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 20)) << phone.history();
    }
    // A call from the proxy answered by the phone itself: the 200 follows the 180 by about 600 ms.
    void answered_by_itself(const std::string& display)
    {
        // Answered: ACK, a moment in the call, BYE.
        auto caller = call("127.0.0.1", std::string(kAnswered) + sipp_pause(1000) + kCallerBye, "answered", display);
        ASSERT_TRUE(phone.row_starts(0, "1. Connected", 20)) << phone.history() << messages("answered");
        EXPECT_EQ(caller->wait(20000), 0) << messages("answered");
        const std::string trace = e2e::readFile(dir + "/answered.messages");
        const long ringing = trace_ms(trace, "SIP/2.0 180");
        const long answer = trace_ms(trace, "SIP/2.0 200");
        ASSERT_GE(ringing, 0) << trace;
        ASSERT_GE(answer, 0) << trace;
        EXPECT_GE(answer - ringing, 550) << trace;
        EXPECT_LT(answer - ringing, 5000) << trace;
    }

    std::string dir = e2e::tempDir();
    Kx7NetPane phone;
    std::unique_ptr<e2e::Peer> registrar;
    unsigned short proxy_port = e2e::freeUdpPort();
    unsigned short phone_port = e2e::freeUdpPort();
};

// "auto answ spkr" for internal calls ("intl call answ", fourth entry with separate rings).
TEST_F(Kx7AutoAnswer, SpeakerAutoAnswerSetOnTheScreensAnswersTheProxysCallOnly)
{
    ASSERT_NO_FATAL_FAILURE(choose_answer(3, "Intl call answer", 1, "INT_CALL_ANSWER=1\n"));
    ASSERT_NO_FATAL_FAILURE(answered_by_itself("Alice"));
    // The caller's BYE: the speaker key leaves the disconnect screen.
    ASSERT_TRUE(phone.row_starts(0, "1. Disconnected", 20)) << phone.history();
    phone.keys("=");
    ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 20)) << phone.history();
    // From elsewhere: it only rings, until the caller gives up.
    rings_only("127.0.0.2", "Alice");
}

// "auto answ hook" for external calls ("extl call answ", third entry): an internal call still rings, an
// external one (the PBX's "e:" marker in the caller's name) is answered.
TEST_F(Kx7AutoAnswer, HookAutoAnswerForExternalCallsLeavesInternalCallsRinging)
{
    ASSERT_NO_FATAL_FAILURE(choose_answer(2, "Extl call answer", 2, "EXT_CALL_ANSWER=2\n"));
    rings_only("127.0.0.1", "Alice");
    answered_by_itself("e:Bob");
}

// A call answered by the phone itself on the speaker ("auto answ spkr") or the headset ("auto answ hook")
// and ended by its caller: the first Home hangs up, and the next call rings on the screen.
TEST_F(Kx7AutoAnswer, HomeHangsUpAtOnceAfterTheCallerEndsAnAutoAnsweredCall)
{
    for (int value : {1, 2}) {
        SCOPED_TRACE(value);
        // The value's list opens at the value chosen before: one down from "ring phone", then from "auto
        // answ spkr".
        ASSERT_NO_FATAL_FAILURE(
            choose_answer(3, "Intl call answer", 1, "INT_CALL_ANSWER=" + std::to_string(value) + "\n"));
        ASSERT_NO_FATAL_FAILURE(answered_by_itself("Alice"));
        ASSERT_TRUE(phone.row_starts(0, "1. Disconnected", 20)) << phone.history();
        phone.keys(kHome);
        ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 20)) << phone.history();
        ASSERT_NO_FATAL_FAILURE(rings_only("127.0.0.2", "Bob"));
        // And the hook key lifts and puts down again.
        phone.keys(kHome);
        ASSERT_TRUE(phone.shows("1. Call", 20)) << phone.history();
        phone.keys(kHome);
        ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 20)) << phone.history();
    }
}

// "10.77.0" typed at ten keys a second after lifting the hook goes out as typed: a full stop after
// other keys is a full stop of its own, not the second of a pair that opens the symbol picker.
TEST_F(Kx7AutoAnswer, AnAddressTypedQuicklyIsDialledAsTyped)
{
    auto proxy =
        sipp_peer(dir, "dialled", kNotFound, phone_port, {"-p", std::to_string(proxy_port)}, "127.0.0.1", "60s");
    ASSERT_TRUE(e2e::waitUdpBound(proxy_port, 10000)) << messages("dialled");
    phone.keys(kHome);
    ASSERT_TRUE(phone.shows("1. Call", 20)) << phone.history();
    for (char c : std::string("10.77.0")) {
        phone.keys(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the typing pace
    }
    ASSERT_TRUE(phone.shows("10.77.0", 20)) << phone.history();
    phone.keys("'#'");  // send
    EXPECT_EQ(proxy->wait(30000), 0) << messages("dialled");
    EXPECT_NE(messages("dialled").find("INVITE sip:10.77.0@"), std::string::npos) << messages("dialled");
    phone.keys(kHome);
}

// Two full stops typed together in an address: the second takes the first back and opens the symbol
// picker, which lists the symbols from the full stop on; Up twice chooses the colon, and the next key types
// it where the first full stop stood ("1:"; a full stop left in gives "1.:").
TEST_F(Kx7AutoAnswer, TwoFullStopsInARowOpenTheSymbolPicker)
{
    phone.keys(kHome);
    ASSERT_TRUE(phone.shows("1. Call", 20)) << phone.history();
    phone.keys("1 . .");
    ASSERT_TRUE(phone.row_starts(0, "Select character")) << phone.history();
    EXPECT_TRUE(phone.row_starts(1, ".,:;-_#*()'\"@&%/")) << phone.history();
    phone.keys("-H 1b 4f 41 1b 4f 41");  // Up, Up
    phone.keys("5");
    EXPECT_TRUE(phone.shows("1:", 20)) << phone.history();
    phone.keys(kHome);
    ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 20)) << phone.history();
}

}  // namespace
