// The program kx7 on the console under tmux with a sound server (python's http.server serving WAV files
// made with sox): a custom external ring listed, downloaded, accepted with Yes and stored, and fetched
// again by the next start; stored rings the start cannot or must not fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/e2e/kx7_net_pane.h"
#include "net/net_test_peers.h"

namespace {

class Kx7CustomRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enter_private_network()) << "a private network namespace is needed";
        ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "tmux is needed";
        ASSERT_EQ(std::system(("mkdir " + dir + "/tones").c_str()), 0);
        for (const char* name : {"bell.wav", "ring1.wav"}) {
            const std::string command =
                "sox -n -r 8000 -c 1 -b 8 -e a-law " + dir + "/tones/" + name + " synth 0.5 sine 440";
            ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed: " << command;
        }
        server = std::make_unique<Test_Peer>(std::vector<std::string> {
            "/usr/bin/python3", source_path("src/settings/sound_server_peer.py"), dir, dir + "/requests.log"});
        ASSERT_TRUE(server->started());
    }
    void TearDown() override
    {
        if (started)
            phone.stop();
    }
    // Starts kx7 with the sound server and the audio settings given, up to the idle screen.
    void start_phone(const std::string& audio)
    {
        started = true;
        ASSERT_TRUE(phone.start(dir,
            "[SIP_CONFIG]\nDEVICE_ID=2001\nREGISTER_W_PROXY=No\n[AUDIO_INFO]\nSOUND_URL=http://127.0.0.1:" +
                server->first_line() + "/tones\n" + audio));
        ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 90)) << phone.history();
    }
    // How often the server was asked for the request line.
    long asked(const std::string& request_line) const
    {
        std::istringstream in(e2e::readFile(dir + "/requests.log"));
        long count = 0;
        for (std::string line; std::getline(in, line);)
            count += line == request_line + "\r";
        return count;
    }

    std::string dir = e2e::tempDir();
    Kx7NetPane phone;
    std::unique_ptr<Test_Peer> server;
    bool started = false;
};

TEST_F(Kx7CustomRing, ListedFileAcceptedIsStoredAndFetchedAgainAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(start_phone(""));
    // "external ring", its fifth entry "custom".
    ASSERT_NO_FATAL_FAILURE(phone.open_audio_settings());
    phone.keys("-");
    ASSERT_TRUE(phone.row_starts(0, "External ring")) << phone.history();
    phone.keys("Down Down Down Down");
    ASSERT_TRUE(phone.shows("custom")) << phone.history();
    phone.keys("-");
    // The list: the names without their extension, in the server's order.
    ASSERT_TRUE(phone.shows("ring1")) << phone.history();
    const std::string list = phone.display();
    EXPECT_EQ(list.rfind("External ring", 0), 0u) << list;
    EXPECT_LT(list.find("bell"), list.find("ring1")) << list;
    EXPECT_EQ(list.find(".wav"), std::string::npos) << list;
    EXPECT_EQ(asked("GET /tones/ HTTP/1.0"), 1);

    phone.keys("Down");
    phone.keys("-");
    ASSERT_TRUE(phone.row_starts(0, "Accept tone?")) << phone.history();
    EXPECT_NE(phone.display().find("No"), std::string::npos);
    EXPECT_NE(phone.display().find("Yes"), std::string::npos);
    EXPECT_EQ(asked("GET /tones/ring1.wav HTTP/1.0"), 1);
    // Yes (Enter): the tone menu takes the custom tone and closes.
    phone.keys(kx7_e2e::function_then("-"));
    ASSERT_TRUE(phone.row_starts(0, "Settings | Audio")) << phone.history();
    ASSERT_NO_FATAL_FAILURE(phone.leave_menus());
    ASSERT_TRUE(kx7_e2e::wait_for(
        [&] {
            const std::string s = phone.stored();
            return s.find("EXT_RING_TONE=4\n") != std::string::npos &&
                s.find("EXT_CUST_RING=ring1.wav\n") != std::string::npos;
        },
        15))
        << phone.stored();

    // The next start downloads the stored file again.
    phone.stop();
    phone.screens.clear();
    ASSERT_TRUE(phone.restart());
    ASSERT_TRUE(phone.row_starts(0, "QelWren SIP Phon", 90)) << phone.history();
    EXPECT_TRUE(kx7_e2e::wait_for([&] { return asked("GET /tones/ring1.wav HTTP/1.0") == 2; }, 30))
        << e2e::readFile(dir + "/requests.log");
    EXPECT_EQ(asked("GET /tones/bell.wav HTTP/1.0"), 0);
}

// At start a stored custom ring that cannot be fetched is given up with its error in the log; a stored
// name that is not a plain file name is never asked for.
TEST_F(Kx7CustomRing, StartGivesUpARingItCannotFetch)
{
    struct Row {
        const char* file;
        const char* request;  // null: nothing asked
        const char* logged;
    } rows[] = {
        {"403-denied.wav", "GET /tones/403-denied.wav HTTP/1.0", "Download failed(error 2)"},
        {"../secret.wav", nullptr, "is not a plain file name"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        ASSERT_NO_FATAL_FAILURE(start_phone("EXT_RING_TONE=4\nEXT_CUST_RING=" + std::string(r.file) + "\n"));
        EXPECT_TRUE(kx7_e2e::wait_for(
            [&] { return e2e::readFile(dir + "/data/kx7.log").find(r.logged) != std::string::npos; }, 30))
            << e2e::readFile(dir + "/data/kx7.log");
        if (r.request) {
            EXPECT_EQ(asked(r.request), 1) << e2e::readFile(dir + "/requests.log");
        }
        EXPECT_EQ(e2e::readFile(dir + "/requests.log").find(".."), std::string::npos);
        phone.stop();
        started = false;
    }
}

}  // namespace
