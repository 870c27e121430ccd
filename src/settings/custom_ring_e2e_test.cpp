// Custom ring tones from a real sound server (python's http.server on loopback, WAV files made with
// sox): a file listed, downloaded, heard and accepted; listing and download failures with their texts;
// wrong and oversized files; a stalled server given up by the deadlines; what the server was asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wav_file.h"
#include "config/section_guards.h"
#include "net/net_test_peers.h"
#include "screens/error_window.h"
#include "settings/custom_ring_tones.h"
#include "settings/ring_tones.h"
#include "settings/settings_test_support.h"
#include "ui/garbage_collector.h"

namespace {

// The audio manager: the real WAV check; what the windows install, play and check is recorded.
struct ServerAudio : KX::SettingsAudio {
    bool SetRingType(int ring, int type, const unsigned char* data, int size) override
    {
        calls.push_back("ring" + std::to_string(ring) + "=" + std::to_string(type));
        if (data)
            installed.assign(reinterpret_cast<const char*>(data), size_t(size));
        return true;
    }
    bool SetSecondCallTone(int type, const unsigned char* data, int size) override
    {
        calls.push_back("second=" + std::to_string(type));
        if (data)
            installed.assign(reinterpret_cast<const char*>(data), size_t(size));
        return true;
    }
    void PlayOnce(int, int, int tone) override { calls.push_back("play" + std::to_string(tone)); }
    void DiscDst(int, int) override { calls.push_back("disc"); }
    bool CheckFormat(const unsigned char* data, int size) override
    {
        checked.push_back(size);
        try {
            WavFile wav(data, size);
            return true;
        } catch (...) {
            return false;
        }
    }
    void SaveTone(int index) override { calls.push_back("save" + std::to_string(index)); }
    void RestoreTone(int index) override { calls.push_back("restore" + std::to_string(index)); }
    std::vector<std::string> calls;
    std::vector<int> checked;
    std::string installed;
};

audio_info& audio() { return KXConfigManager::instance()->audio_info(); }

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files on the server, in the order of its listing (names compared without regard to case).
const std::vector<std::string> kListed = {
    "403-denied.wav", "bad.wav", "bell.wav", "chime.wav", "long.wav", "my ring.wav", "stall-slow.wav"};

class SoundServer : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        KX::SetSettingsAudio(&fake);
        char tmpl[] = "/tmp/kx_sounds_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(::mkdir((dir_ + "/tones").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir_ + "/notes").c_str(), 0755), 0);
        // 8000 Hz, mono, 8-bit A-law and mu-law; "long" is 20 s, past the ring's limit of 131072 bytes.
        const std::string sox = "sox -n -r 8000 -c 1 -b 8 ";
        for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>> {
                 {"bell.wav", "-e u-law"}, {"chime.wav", "-e a-law"}, {"my ring.wav", "-e a-law"}}) {
            const std::string command = sox + args + " '" + dir_ + "/tones/" + name + "' synth 0.5 sine 440";
            ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed: " << command;
        }
        ASSERT_EQ(std::system((sox + "-e a-law " + dir_ + "/tones/long.wav synth 20 sine 300").c_str()), 0);
        std::ofstream(dir_ + "/tones/bad.wav") << "not a sound\n";
        std::ofstream(dir_ + "/tones/notes.txt") << "text\n";
        std::ofstream(dir_ + "/tones/403-denied.wav") << "";
        std::ofstream(dir_ + "/tones/stall-slow.wav") << "";
        std::ofstream(dir_ + "/notes/readme.txt") << "text\n";
        peer_ = std::make_unique<Test_Peer>(std::vector<std::string> {
            "/usr/bin/python3", source_path("src/settings/sound_server_peer.py"), dir_, dir_ + "/requests.log"});
        ASSERT_TRUE(peer_->started());
        server_ = "http://127.0.0.1:" + peer_->first_line();
        setServer("/tones");
        audio_info_WA guard;
        audio().distinctive_ring = true;
        for (auto set : {&audio_info::set_ext_ring_tone, &audio_info::set_int_ring_tone, &audio_info::set_ring_tone2})
            (audio().*set)(4, nullptr, 0);
        audio().ext_cust_ring = audio().int_cust_ring = audio().cust_ring2 = "chime.wav";
    }
    void TearDown() override
    {
        // Past every window's deadline: the timers of the closed screens end and the screens are freed.
        clock.advance(60000);
        settle(50);
        pumpUntil([] { return KX::GarbageCollector::instance()->pending() == 0; });
        SettingsTest::TearDown();
        KX::SetSettingsAudio(nullptr);
        peer_.reset();
        std::system(("rm -rf " + dir_).c_str());
    }
    void setServer(const std::string& path)
    {
        audio_info_WA guard;
        audio().sound_url = (server_ + path).c_str();
    }
    // Runs every queued event as the UI thread does, waiting up to wait_ms for the first.
    void settle(int wait_ms = 0)
    {
        while (KXEvent* e = ui->GetEvent(wait_ms)) {
            ui->HandleEvent(e);
            e->release();
            wait_ms = 0;
        }
    }
    void press(int tkey, int button)
    {
        KX::KeyEvent k(tkey, button);
        screen->getActiveWindow()->handleEvent(&k);
        settle();
    }
    template <class W> W* active() { return dynamic_cast<W*>(screen->getActiveWindow()); }
    // One second passes on the UI timers: the progress windows poll their jobs.
    void tick()
    {
        clock.advance(1000);
        settle(50);
    }
    // Seconds pass (at most 25, under the tone menu's 30 s) until done answers true; the server gets a
    // little more real time before each.
    bool tickUntil(const std::function<bool()>& done)
    {
        for (int i = 1; i <= 25 && !done(); ++i) {
            ::poll(nullptr, 0, 20 * i);
            tick();
        }
        return done();
    }
    // Opens the tone menu of the ring type (0 internal, 1 external, 2 second call) and chooses
    // "custom", on which it opens (the custom tone is in use).
    KX::MenuWindow* openCustom(int type)
    {
        KX::MenuWindow* menu = type == 2 ? static_cast<KX::MenuWindow*>(new KX::SecondCallTone(base))
                                         : new KX::RingTones(base, type == 0, false);
        menu->push();
        settle();
        EXPECT_EQ(menu->currentSubMenu()->currentIndex(), 4);
        press(13, BN_ENTER);
        return menu;
    }
    // Waits for the file list and moves its cursor to the file.
    KX::SelectFile* chooseFile(const std::string& name)
    {
        if (!tickUntil([&] { return active<KX::SelectFile>() != nullptr; }))
            return nullptr;
        auto* list = active<KX::SelectFile>();
        KX::SubMenu* items = list->currentSubMenu();
        for (int i = 0; i < items->itemCount() && name != items->key(items->currentIndex()); ++i)
            press(258, BN_DOWN);
        EXPECT_EQ(name, items->key(items->currentIndex()));
        return list;
    }
    bool errorShown()
    {
        return tickUntil([&] { return active<KX::ErrorWindow>() != nullptr; });
    }
    std::string shown() { return rows(*screen->getActiveWindow()); }
    // Nothing shown through the 39th second of the wait; "Time Out" at the 40th.
    void timeOutAtForty()
    {
        for (int s = 1; s < 40; ++s)
            tick();
        EXPECT_EQ(active<KX::ErrorWindow>(), nullptr) << "39 s: " << shown();
        clock.advance(1000);
        ASSERT_TRUE(pumpUntil([&] { return active<KX::ErrorWindow>() != nullptr; })) << shown();
        EXPECT_EQ(row(*screen->getActiveWindow(), 0), "Time Out        ");
    }
    // The request lines the server received, in order.
    std::vector<std::string> requests()
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(dir_ + "/requests.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("GET ", 0) == 0)
                lines.push_back(line.substr(0, line.size() - 1));
        return lines;
    }
    bool requested(const std::string& line)
    {
        return pumpUntil([&] {
            const auto seen = requests();
            return std::find(seen.begin(), seen.end(), line) != seen.end();
        });
    }
    std::string stored(int type)
    {
        audio_info_RA guard;
        return KX::customRingFile(type).c_str();
    }
    int tone(int type)
    {
        audio_info_RA guard;
        return type == 0 ? audio().int_ring_tone() : type == 1 ? audio().ext_ring_tone() : audio().ring_tone2();
    }

    ServerAudio fake;
    std::string dir_;
    std::string server_;
    std::unique_ptr<Test_Peer> peer_;
};

TEST_F(SoundServer, ListedFileDownloadedHeardAcceptedAndCommitted)
{
    openCustom(1);
    ASSERT_TRUE(tickUntil([&] { return active<KX::SelectFile>() != nullptr; })) << shown();
    auto* list = active<KX::SelectFile>();
    KX::SubMenu* items = list->currentSubMenu();
    std::vector<std::string> keys;
    for (int i = 0; i < items->itemCount(); ++i)
        keys.push_back(items->key(i));
    EXPECT_EQ(keys, kListed) << "WAV links only, in page order";
    EXPECT_EQ(items->currentIndex(), 3) << "the cursor stands on the stored file";
    const std::string page = rows(*items->window());
    EXPECT_NE(page.find("chime "), std::string::npos) << page;
    EXPECT_EQ(page.find(".wav"), std::string::npos) << "labels drop the extension: " << page;

    press(258, BN_DOWN);
    press(258, BN_DOWN);
    ASSERT_STREQ(items->key(items->currentIndex()), "my ring.wav");
    fake.calls.clear();
    press(13, BN_ENTER);
    ASSERT_TRUE(tickUntil([&] { return active<KX::ToneConfirmWindow>() != nullptr; })) << shown();
    EXPECT_EQ(shown(), "Accept tone?    |                | No      \x8aYes   ");
    EXPECT_EQ(fake.installed, read_file(dir_ + "/tones/my ring.wav")) << "the downloaded bytes are the tone";
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"ring1=4", "play1"}));
    EXPECT_EQ(stored(1), "chime.wav") << "nothing stored before Yes";

    press(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base) << "Yes, then the OK that commits, closed every menu";
    EXPECT_EQ(tone(1), 4);
    EXPECT_EQ(stored(1), "my ring.wav");
    EXPECT_EQ(stored(0), "chime.wav");

    EXPECT_EQ(requests(), (std::vector<std::string> {"GET /tones/ HTTP/1.0", "GET /tones/my%20ring.wav HTTP/1.0"}));
    const std::string log = read_file(dir_ + "/requests.log");
    EXPECT_NE(log.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nAccept: */*\r\n"), std::string::npos) << log;
}

TEST_F(SoundServer, ListingFailuresShowTheirTextAndKeepTheRing)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port(SOCK_STREAM));
    struct Row {
        std::string url;
        const char* request;
        const char* screen;
    } rows_[] = {
        {server_ + "/404-list", "GET /404-list/ HTTP/1.0", "External ring   |Retrieving list |Error: no files "},
        {server_ + "/401-list", "GET /401-list/ HTTP/1.0", "External ring   |Retrieving list |Err:unauthorized"},
        {server_ + "/403-list", "GET /403-list/ HTTP/1.0", "External ring   |Retrieving list |Error: forbidden"},
        {server_ + "/503-list", "GET /503-list/ HTTP/1.0", "External ring   |Retrieving list |Err: bad server "},
        {server_ + "/notes/", "GET /notes/ HTTP/1.0", "External ring   |no files        |                "},
        {refused, nullptr, "External ring   |Err: Connection |failure         "},
    };
    for (const Row& r : rows_) {
        SCOPED_TRACE(r.url);
        {
            audio_info_WA guard;
            audio().sound_url = r.url.c_str();
        }
        fake.calls.clear();
        KX::MenuWindow* menu = openCustom(1);
        ASSERT_TRUE(errorShown()) << shown();
        EXPECT_EQ(shown(), r.screen);
        if (r.request) {
            EXPECT_EQ(requests().back(), r.request);
        }
        press(13, BN_ENTER);
        EXPECT_EQ(screen->getActiveWindow(), menu) << "the message closes on a key";
        press(27, BN_ESC);
        EXPECT_EQ(screen->getActiveWindow(), base);
        EXPECT_EQ(tone(1), 4);
        EXPECT_EQ(stored(1), "chime.wav");
        EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "restore1"), fake.calls.end());
    }
}

// A refused download clears the ring's file name until the menu restores it; a file that does not
// check (not a WAV, or cut at the type's limit) leaves the name alone.
TEST_F(SoundServer, DownloadFailuresShowTheirTextAndTheMenuKeepsTheRing)
{
    struct Row {
        int type;
        const char* file;
        const char* screen;
        const char* storedMeanwhile;
        int checked;  // bytes handed to the format check, -1 none
    } rows_[] = {
        {0, "403-denied.wav", "Internal ring   |Downloading file|Error: forbidden", "", -1},
        {0, "bad.wav", "Internal ring   |wrong format    |                ", "chime.wav", 12},
        {1, "long.wav", "External ring   |wrong format    |                ", "chime.wav", 131072},
        {2, "long.wav", "Second call tone|wrong format    |                ", "chime.wav", 8192},
    };
    for (const Row& r : rows_) {
        SCOPED_TRACE(std::string(r.file) + " type " + std::to_string(r.type));
        fake.checked.clear();
        openCustom(r.type);
        KX::SelectFile* list = chooseFile(r.file);
        ASSERT_NE(list, nullptr) << shown();
        press(13, BN_ENTER);
        ASSERT_TRUE(errorShown()) << shown();
        EXPECT_EQ(shown(), r.screen);
        EXPECT_EQ(requests().back(), "GET /tones/" + std::string(r.file) + " HTTP/1.0");
        EXPECT_EQ(stored(r.type), r.storedMeanwhile);
        if (r.checked >= 0) {
            EXPECT_EQ(fake.checked, std::vector<int> {r.checked});
        } else {
            EXPECT_TRUE(fake.checked.empty());
        }
        press(13, BN_ENTER);
        EXPECT_EQ(screen->getActiveWindow(), list) << "back to the file list";
        press(27, BN_ESC);
        press(27, BN_ESC);
        EXPECT_EQ(screen->getActiveWindow(), base);
        EXPECT_EQ(stored(r.type), "chime.wav");
        EXPECT_EQ(tone(r.type), 4);
    }
}

// A server that takes the request and never answers: the list and download windows give up after
// 40 s (the menu lets its listing go at 30 s without stalling the screen); the client's own 30 s
// wait for the reply ends a listing with the time-out text.
TEST_F(SoundServer, StalledServerIsGivenUpByTheDeadlines)
{
    setServer("/stall");
    KX::MenuWindow* menu = openCustom(1);
    ASSERT_TRUE(requested("GET /stall/ HTTP/1.0"));
    ASSERT_NO_FATAL_FAILURE(timeOutAtForty());
    press(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), menu);
    press(27, BN_ESC);

    setServer("/tones");
    openCustom(0);
    KX::SelectFile* list = chooseFile("stall-slow.wav");
    ASSERT_NE(list, nullptr) << shown();
    press(13, BN_ENTER);
    ASSERT_TRUE(requested("GET /tones/stall-slow.wav HTTP/1.0"));
    ASSERT_NO_FATAL_FAILURE(timeOutAtForty());
    press(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), list);
    EXPECT_EQ(stored(0), "chime.wav") << "a time-out stores nothing";
    press(27, BN_ESC);
    press(27, BN_ESC);

    Fast_Clock fast(300);  // the client's waits pass after 300 ms
    Clock_Scope scope(&fast);
    setServer("/stall");
    openCustom(1);
    ASSERT_TRUE(errorShown()) << shown();
    EXPECT_EQ(shown(), "External ring   |Retrieving list |Error: timeout  ");
    ASSERT_FALSE(fast.waits().empty());
    EXPECT_EQ(fast.waits().back(), 30000);
    press(13, BN_ENTER);
    press(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(stored(1), "chime.wav");
}

}  // namespace
