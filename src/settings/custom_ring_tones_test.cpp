// Custom ring windows: a refused listing shows the ring's name and the connection failure; the
// confirmation's choice row, what Yes stores and answers, and the tone stopped on leaving.
#include "settings/custom_ring_tones.h"

#include <gtest/gtest.h>

#include "config/section_guards.h"
#include "settings/settings_test_support.h"
#include "ui/ui_manager.h"

namespace {

struct Audio : KX::SettingsAudio {
    bool SetRingType(int ring, int type, const unsigned char*, int) override
    {
        calls.push_back("ring" + std::to_string(ring) + "=" + std::to_string(type));
        return true;
    }
    void PlayOnce(int, int, int tone) override { calls.push_back("play" + std::to_string(tone)); }
    void DiscDst(int, int) override { calls.push_back("disc"); }
    std::vector<std::string> calls;
};

// Records the dialog answers.
struct Answers : KX::EventListener {
    void onNotify(KXEvent* event) override
    {
        if (auto* d = dynamic_cast<KX::DialogEvent*>(event))
            seen.push_back(d->answer);
    }
    std::vector<int> seen;
};

class CustomRings : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        KX::SetSettingsAudio(&audio);
    }
    void TearDown() override
    {
        SettingsTest::TearDown();
        KX::SetSettingsAudio(nullptr);
    }
    Audio audio;
};

TEST_F(CustomRings, RefusedListingShowsTheConnectionFailure)
{
    // Nothing listens on port 9 of the test's own loopback.
    auto listing = std::make_shared<KX::SoundListing>("http://127.0.0.1:9/", 0x20000);
    ASSERT_TRUE(pumpUntil([&] { return listing->poll() != 1; }));
    auto* list = new KX::CustomRingTones(base, 0, listing);
    // Held while it is read: the error window replaces it, and the collector frees what nothing holds.
    list->addRef();
    open(list);
    KX::Window* shown = screen->getActiveWindow();
    EXPECT_NE(shown, list);
    EXPECT_EQ(rows(*shown), "Internal ring   |Err: Connection |failure         ");
    EXPECT_TRUE(list->isHandled());
    list->release();
    key(27, BN_ESC);
}

TEST_F(CustomRings, AcceptStoresTheNameAndAnswersZero)
{
    Answers answers;
    ui->AddListener(&answers, &typeid(KX::DialogEvent));
    auto* confirm = new KX::ToneConfirmWindow(base, "ring1.wav", 1, nullptr, 0);
    open(confirm);
    EXPECT_EQ(rows(*confirm), "Accept tone?    |                | No      \x8aYes   ");
    EXPECT_EQ(audio.calls, (std::vector<std::string> {"ring1=4", "play1"}));
    key(0, BN_DOWN);
    EXPECT_EQ(row(*confirm, 2), "\x8aNo       Yes   ");
    key(0, BN_UP2);
    EXPECT_EQ(confirm->choice(), 1);
    KX::KeyEvent yes(13, BN_ENTER);
    EXPECT_TRUE(confirm->handleEvent(&yes));
    EXPECT_EQ(answers.seen, std::vector<int> {0});
    {
        audio_info_RA guard;
        EXPECT_EQ(std::string(KXConfigManager::instance()->audio_info().ext_cust_ring.c_str()), "ring1.wav");
    }
    // The OK key for the tone menu waits at the front of the queue.
    KXEvent* next = ui->GetEvent(0);
    auto* ok = dynamic_cast<KX::KeyEvent*>(next);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->key(), 13);
    next->release();
    run();
    EXPECT_EQ(audio.calls.back(), "disc") << "leaving stops the tone";
    ui->RemoveListener(&answers);
}

}  // namespace
