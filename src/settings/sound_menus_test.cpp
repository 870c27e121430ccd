// Sound menus: option menus' cursor and stored value on OK, Esc and Menu, previews, the audio
// settings list, the tone menus' custom selection states, the listing client's reuse, and the
// custom ring texts, names and addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/section_guards.h"
#include "screens/volume_window.h"
#include "settings/option_menus.h"
#include "settings/ring_tones.h"
#include "settings/settings_test_support.h"

namespace {

// The audio manager's tone calls, recorded.
struct FakeAudio : KX::SettingsAudio {
    int SetHoldTone(int type) override
    {
        calls.push_back("hold" + std::to_string(type));
        return 0;
    }
    int SetClick(int type) override
    {
        calls.push_back("click" + std::to_string(type));
        return 0;
    }
    bool SetRingType(int ring, int type, const unsigned char*, int) override
    {
        calls.push_back("ring" + std::to_string(ring) + "=" + std::to_string(type));
        return true;
    }
    bool SetSecondCallTone(int type, const unsigned char*, int) override
    {
        calls.push_back("second=" + std::to_string(type));
        return true;
    }
    void PlayOnce(int, int, int tone) override { calls.push_back("play" + std::to_string(tone)); }
    void DiscDst(int, int) override { calls.push_back("disc"); }
    bool CheckFormat(const unsigned char*, int) override { return true; }
    void SaveTone(int index) override { calls.push_back("save" + std::to_string(index)); }
    void RestoreTone(int index) override { calls.push_back("restore" + std::to_string(index)); }
    std::vector<std::string> calls;
};

// A server on loopback that takes connections (the kernel's backlog) and never answers: a listing
// asked of it stays under way until it is let go.
struct SilentServer {
    SilentServer()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

audio_info& audio() { return KXConfigManager::instance()->audio_info(); }

class SoundMenus : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        KX::SetSettingsAudio(&fake);
        audio_info_WA guard;
        audio().sound_url = "";
        audio().distinctive_ring = true;
        audio().set_hold_tone(0);
        audio().set_key_click(1);
        audio().set_ext_ring_tone(0);
        audio().set_ring_tone2(0);
    }
    void TearDown() override
    {
        SettingsTest::TearDown();
        KX::SetSettingsAudio(nullptr);
    }
    // Runs every queued event as the UI thread does (the highlight's select events reach the menu).
    void settle()
    {
        while (KXEvent* e = ui->GetEvent(0)) {
            ui->HandleEvent(e);
            e->release();
        }
    }
    void show(KX::Window* w)
    {
        w->push();
        settle();
    }
    void press(int tkey, int button)
    {
        KX::KeyEvent k(tkey, button);
        screen->getActiveWindow()->handleEvent(&k);
        settle();
    }
    int current()
    {
        auto* menu = dynamic_cast<KX::MenuWindow*>(screen->getActiveWindow());
        return menu && menu->currentSubMenu() ? menu->currentSubMenu()->currentIndex() : -1;
    }
    FakeAudio fake;
    SilentServer silent;  // outlives the windows and their listings (freed in TearDown)
};

TEST_F(SoundMenus, HoldToneCursorByKeyPreviewAndValueOnClose)
{
    {
        audio_info_WA guard;
        audio().set_hold_tone(3);
    }
    show(new KX::HoldTone(base));
    EXPECT_EQ(current(), 2) << "bleep, the third entry, has key 3";
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"hold3", "play10"})) << "the sound in use plays once";
    fake.calls.clear();
    press(259, BN_UP);
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"hold2", "play10"})) << "beep previews sound 2";
    press(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), base);
    audio_info_RA guard;
    EXPECT_EQ(audio().hold_tone(), 3) << "Esc writes the value read";
}

TEST_F(SoundMenus, HoldToneOneOpensOnOffWithoutPreview)
{
    {
        audio_info_WA guard;
        audio().set_hold_tone(1);
    }
    show(new KX::HoldTone(base));
    EXPECT_EQ(current(), 0);
    EXPECT_TRUE(fake.calls.empty());
    press(27, BN_ESC);
    audio_info_RA guard;
    EXPECT_EQ(audio().hold_tone(), 1);
}

TEST_F(SoundMenus, KeyClickOkStoresMenuForwards)
{
    show(new KX::KeyClicks(base));
    EXPECT_EQ(current(), 1);
    press(258, BN_DOWN);
    press(258, BN_DOWN);
    EXPECT_EQ(fake.calls.back(), "play8");
    press(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base);
    {
        audio_info_RA guard;
        EXPECT_EQ(audio().key_click(), 3);
    }
    show(new KX::KeyClicks(base));
    press(259, BN_UP);
    press(274, BN_MENU);
    EXPECT_EQ(screen->getActiveWindow(), base);
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
    audio_info_RA guard;
    EXPECT_EQ(audio().key_click(), 3) << "Menu writes the value read";
}

TEST_F(SoundMenus, CallAnswerKindsEditTheirOwnFieldsAndKeepOutOfRangeValues)
{
    {
        audio_info_WA guard;
        audio().ext_call_answer = 5;
        audio().int_call_answer = 0;
        audio().vireo_call_answer = 0;
    }
    show(new KX::CallAnswer(base, 0));
    EXPECT_EQ(current(), 2) << "a value past the end selects the last entry";
    press(27, BN_ESC);
    show(new KX::CallAnswer(base, 1));
    press(258, BN_DOWN);
    press(13, BN_ENTER);
    show(new KX::CallAnswer(base, 2));
    press(258, BN_DOWN);
    press(258, BN_DOWN);
    press(13, BN_ENTER);
    audio_info_RA guard;
    EXPECT_EQ(audio().ext_call_answer, 5);
    EXPECT_EQ(audio().int_call_answer, 1);
    EXPECT_EQ(audio().vireo_call_answer, 2);
}

TEST_F(SoundMenus, StutterToneOpensOnOnAndOffStoresFalse)
{
    {
        audio_info_WA guard;
        audio().stutter_tone = true;
        audio().int_call_disconnect = 0;
        audio().startup_tone = 1;
    }
    show(new KX::StutterTone(base));
    EXPECT_EQ(current(), 1);
    press(259, BN_UP);
    press(13, BN_ENTER);
    show(new KX::CallDisconnect(base));
    press(258, BN_DOWN);
    press(258, BN_DOWN);
    press(13, BN_ENTER);
    show(new KX::StartupTone(base));
    EXPECT_EQ(current(), 1);
    press(258, BN_DOWN);
    press(258, BN_DOWN);
    press(13, BN_ENTER);
    audio_info_RA guard;
    EXPECT_FALSE(audio().stutter_tone);
    EXPECT_EQ(audio().int_call_disconnect, 2);
    EXPECT_EQ(audio().startup_tone, 3);
}

TEST_F(SoundMenus, AudioMenuListsTwelveOrElevenEntries)
{
    auto* menu = new KX::SettingsAudioMenu(base);
    show(menu);
    ASSERT_NE(menu->currentSubMenu(), nullptr);
    EXPECT_EQ(menu->currentSubMenu()->itemCount(), 12);
    EXPECT_STREQ(menu->currentSubMenu()->key(0), "ext_ring");
    EXPECT_STREQ(menu->currentSubMenu()->key(11), "pgvol");
    press(27, BN_ESC);
    {
        audio_info_WA guard;
        audio().distinctive_ring = false;
    }
    menu = new KX::SettingsAudioMenu(base);
    show(menu);
    EXPECT_EQ(menu->currentSubMenu()->itemCount(), 11);
    EXPECT_STREQ(menu->currentSubMenu()->key(0), "ring");
    // "ring tone" edits the internal ring.
    press(13, BN_ENTER);
    auto* rings = dynamic_cast<KX::RingTones*>(screen->getActiveWindow());
    ASSERT_NE(rings, nullptr);
    press(274, BN_MENU);
    EXPECT_EQ(screen->getActiveWindow(), base) << "Menu closes the whole tree";
    EXPECT_EQ(base->buttons, std::vector<int> {BN_MENU});
}

TEST_F(SoundMenus, PagingVolumeOkStoresEscDoesNot)
{
    {
        hw_config_WA guard;
        KXConfigManager::instance()->hw_config().paging_volume = 10;
    }
    auto* menu = new KX::SettingsAudioMenu(base);
    show(menu);
    for (int i = 0; i < 11; ++i)
        press(258, BN_DOWN);
    press(13, BN_ENTER);
    ASSERT_NE(dynamic_cast<KX::PagingVolume*>(screen->getActiveWindow()), nullptr);
    press(259, BN_UP);
    press(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), menu);
    {
        hw_config_RA guard;
        EXPECT_EQ(KXConfigManager::instance()->hw_config().paging_volume, 10);
    }
    press(13, BN_ENTER);
    press(259, BN_UP);
    press(13, BN_ENTER);
    press(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), base);
    hw_config_RA guard;
    EXPECT_EQ(KXConfigManager::instance()->hw_config().paging_volume, 11);
}

TEST_F(SoundMenus, RingToneEscAfterMovingRestoresTheConfiguredTone)
{
    {
        audio_info_WA guard;
        audio().set_ext_ring_tone(2);
    }
    show(new KX::RingTones(base, false, false));
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"ring1=2", "play1"}));
    press(258, BN_DOWN);
    EXPECT_EQ(fake.calls.back(), "play1");
    EXPECT_EQ(fake.calls[fake.calls.size() - 2], "ring1=3");
    press(27, BN_ESC);
    EXPECT_EQ(fake.calls.back(), "disc");
    audio_info_RA guard;
    EXPECT_EQ(audio().ext_ring_tone(), 2);
}

TEST_F(SoundMenus, SecondCallToneWithoutServerHasSilentFifth)
{
    {
        audio_info_WA guard;
        audio().set_ring_tone2(5);
    }
    auto* menu = new KX::SecondCallTone(base);
    show(menu);
    EXPECT_EQ(menu->currentSubMenu()->itemCount(), 5);
    EXPECT_EQ(current(), 4);
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"second=5", "play7"}));
    press(259, BN_UP);
    press(13, BN_ENTER);
    audio_info_RA guard;
    EXPECT_EQ(audio().ring_tone2(), 3);
}

// Both lists of second-call tones entry by entry, the cursor put on the configured tone, and the
// last entry taken with OK.
TEST_F(SoundMenus, SecondCallToneListsWithAndWithoutServer)
{
    struct Entry {
        const char* label;
        const char* key;
    };
    const std::vector<Entry> without = {{"short high beep", "0"}, {"long high beep", "1"}, {"short low beep", "2"},
        {"long low beep", "3"}, {"silent", "5"}};
    std::vector<Entry> with = without;
    with.insert(with.begin() + 4, Entry {"custom", "4"});
    const struct {
        const char* url;
        const std::vector<Entry>& entries;
        int tone;
        int cursor;
    } rows[] = {
        {"", without, 0, 0},
        {"", without, 3, 3},
        {"", without, 5, 4},
        {"http://127.0.0.1:9/", with, 3, 3},
        {"http://127.0.0.1:9/", with, 4, 4},
        {"http://127.0.0.1:9/", with, 5, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "server \"" << row.url << "\", tone " << row.tone);
        {
            audio_info_WA guard;
            audio().sound_url = row.url;
            audio().set_ring_tone2(row.tone);
        }
        fake.calls.clear();
        auto* menu = new KX::SecondCallTone(base);
        show(menu);
        KX::Menu* list = menu->currentSubMenu();
        ASSERT_EQ(int(row.entries.size()), list->itemCount());
        for (int i = 0; i < list->itemCount(); ++i) {
            EXPECT_STREQ(row.entries[i].label, list->label(i)) << i;
            EXPECT_STREQ(row.entries[i].key, list->key(i)) << i;
        }
        EXPECT_EQ(row.cursor, current());
        EXPECT_EQ(fake.calls, (std::vector<std::string> {"second=" + std::to_string(row.tone), "play7"}));
        // Down to the last entry ("silent") and OK.
        for (int i = row.cursor; i < list->itemCount() - 1; ++i)
            press(258, BN_DOWN);
        EXPECT_EQ(fake.calls.back(), "play7");
        EXPECT_EQ(fake.calls[fake.calls.size() - 2], "second=5");
        press(13, BN_ENTER);
        EXPECT_EQ(screen->getActiveWindow(), base);
        audio_info_RA guard;
        EXPECT_EQ(audio().ring_tone2(), 5);
    }
}

// The tone menus' states of a custom selection, driven by the dialog answers and keys.
TEST_F(SoundMenus, RingToneCustomHighlightPlaysOnlyWhenInUse)
{
    {
        audio_info_WA guard;
        audio().sound_url = "http://127.0.0.1:9/tones";
        audio().set_ext_ring_tone(1);
    }
    auto* menu = new KX::RingTones(base, false, false);
    show(menu);
    EXPECT_EQ(menu->baseUrl(), KX::String("http://127.0.0.1:9/tones/"));
    EXPECT_EQ(menu->currentSubMenu()->itemCount(), 5);
    press(258, BN_DOWN);
    press(258, BN_DOWN);
    fake.calls.clear();
    press(258, BN_DOWN);
    EXPECT_TRUE(fake.calls.empty()) << "custom while another tone is in use";
    press(27, BN_ESC);
}

// The tone menus' states of a custom selection, driven by the dialog answers and keys.
TEST_F(SoundMenus, RingToneCustomSelectionStates)
{
    // The listing stays under way, so that the list window (not its failure) is what opens.
    ASSERT_GT(silent.port, 0);
    {
        audio_info_WA guard;
        audio().sound_url = ("http://127.0.0.1:" + std::to_string(silent.port) + "/tones").c_str();
        audio().set_ext_ring_tone(4);
        audio().ext_cust_ring = "old.wav";
    }
    auto* menu = new KX::RingTones(base, false, false);
    show(menu);
    EXPECT_EQ(current(), 4);
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"ring1=4", "play1"})) << "the custom ring in use plays";
    fake.calls.clear();
    // Choosing "custom" saves the tone in use and opens the list window.
    press(13, BN_ENTER);
    EXPECT_TRUE(menu->customActive());
    EXPECT_EQ(fake.calls, std::vector<std::string> {"save1"});
    ASSERT_NE(dynamic_cast<KX::CustomRingTones*>(screen->getActiveWindow()), nullptr);
    press(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), menu);
    {
        audio_info_WA guard;
        audio().ext_cust_ring = "tried.wav";
    }
    // Answer 1: the saved tone and file come back.
    KX::DialogEvent refused(1);
    menu->onNotify(&refused);
    EXPECT_FALSE(menu->customActive());
    EXPECT_EQ(fake.calls.back(), "disc");
    EXPECT_EQ(fake.calls[1], "restore1");
    {
        audio_info_RA guard;
        EXPECT_EQ(std::string(audio().ext_cust_ring.c_str()), "old.wav");
    }
    // Answer 0, then OK: tone 4 is committed and the menu closes.
    press(13, BN_ENTER);
    press(27, BN_ESC);
    {
        audio_info_WA guard;
        audio().ext_cust_ring = "new.wav";
    }
    KX::DialogEvent accepted(0);
    menu->onNotify(&accepted);
    EXPECT_TRUE(menu->accepted());
    press(13, BN_ENTER);
    EXPECT_EQ(screen->getActiveWindow(), base);
    audio_info_RA guard;
    EXPECT_EQ(audio().ext_ring_tone(), 4);
    EXPECT_EQ(std::string(audio().ext_cust_ring.c_str()), "new.wav");
}

TEST_F(SoundMenus, RingToneOtherKeyDuringSelectionRestores)
{
    {
        audio_info_WA guard;
        audio().sound_url = "http://127.0.0.1:9/";
    }
    auto* menu = new KX::RingTones(base, true, true);
    show(menu);
    for (int i = 0; i < 4; ++i)
        press(258, BN_DOWN);
    press(13, BN_ENTER);
    press(27, BN_ESC);
    fake.calls.clear();
    press(259, BN_UP);
    EXPECT_FALSE(menu->customActive());
    EXPECT_EQ(fake.calls.front(), "restore0");
    press(27, BN_ESC);
}

TEST_F(SoundMenus, SecondCallToneEscWithAcceptanceActsAsOk)
{
    {
        audio_info_WA guard;
        audio().sound_url = "http://127.0.0.1:9/";
    }
    auto* menu = new KX::SecondCallTone(base);
    show(menu);
    EXPECT_EQ(menu->currentSubMenu()->itemCount(), 6);
    press(258, BN_DOWN);
    press(258, BN_DOWN);
    KX::DialogEvent accepted(0);
    menu->onNotify(&accepted);
    press(27, BN_ESC);
    EXPECT_EQ(screen->getActiveWindow(), base);
    audio_info_RA guard;
    EXPECT_EQ(audio().ring_tone2(), 2) << "the highlighted entry was chosen";
}

TEST_F(SoundMenus, ListingClientReusedOnlyAfterSuccess)
{
    {
        audio_info_WA guard;
        audio().sound_url = "http://127.0.0.1:9";
    }
    KX::HttpClientHelper helper;
    EXPECT_EQ(helper.baseUrl(), KX::String("http://127.0.0.1:9/"));
    auto first = helper.getClient();
    ASSERT_TRUE(pumpUntil([&] { return first->poll() != 1; }));
    EXPECT_EQ(first->poll(), 2) << "a refused connection fails";
    EXPECT_EQ(first->result(), 2);
    auto second = helper.getClient();
    EXPECT_NE(first, second) << "a failed listing is replaced";
    EXPECT_TRUE(first->released());
    EXPECT_EQ(first->poll(), 2) << "a released listing is never polled again";
    helper.releaseClient();
    EXPECT_TRUE(second->released());
}

TEST_F(SoundMenus, ResultTexts)
{
    struct Row {
        int result;
        const char* list;
        const char* download;
    } rows[] = {
        {2, "Internal ring\nErr: Connection\nfailure", "Internal ring\nErr: Connection\nfailure"},
        {3, "Internal ring\nRetrieving list\nError: timeout", "Internal ring\nDownloading file\nError: timeout"},
        {4, "Internal ring\nErr: Connection\nfailure", "Internal ring\nErr: Connection\nfailure"},
        {5, "Internal ring\nRetrieving list\nErr:unauthorized", "Internal ring\nDownloading file\nErr:unauthorized"},
        {6, "Internal ring\nRetrieving list\nError: forbidden", "Internal ring\nDownloading file\nError: forbidden"},
        {7, "Internal ring\nRetrieving list\nError: no files", "Internal ring\nDownloading file\nError: no files"},
        {8, "Internal ring\nRetrieving list\nErr: bad server", "Internal ring\nDownloading file\nErr: bad server"},
        {0, "Retrieving list\nError: int error", "\nDownloading file\nError: int error"},
        {1, "Retrieving list\nError: int error", "\nDownloading file\nError: int error"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(std::string(KX::httpResultText(r.result, 0, true).c_str()), r.list) << r.result;
        EXPECT_EQ(std::string(KX::httpResultText(r.result, 0, false).c_str()), r.download) << r.result;
    }
    EXPECT_EQ(
        std::string(KX::httpResultText(5, 2, true).c_str()), "Second call tone\nRetrieving list\nErr:unauthorized");
    EXPECT_EQ(std::string(KX::ringTypeName(1).c_str()), "External ring");
    EXPECT_TRUE(KX::ringTypeName(3).empty());
}

TEST_F(SoundMenus, FileNamesFromTheListing)
{
    for (const char* good : {"ring1.wav", "a b.WAV", "x.y.wav"})
        EXPECT_TRUE(KX::isPlainFileName(good)) << good;
    for (const char* bad : {"", "../x.wav", "a/b.wav", "a\\b.wav", "..wav", "a\tb.wav", "a\x7f.wav"})
        EXPECT_FALSE(KX::isPlainFileName(bad)) << bad;
    EXPECT_EQ(std::string(KX::percentEncode("a b%#?.wav").c_str()), "a%20b%25%23%3F.wav");
    char page[] = "<html><A HREF=\"ring1.wav\">ring1.wav</A><br><a href='x'>../evil.wav</a><br>"
                  "<A HREF=\"b\">Bell.WAV</A><br><A HREF=\"c\">notes.txt</A></html>";
    const std::vector<KX::String> files = KX::listedFiles(page);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], KX::String("ring1.wav"));
    EXPECT_EQ(files[1], KX::String("Bell.WAV"));
}

}  // namespace
