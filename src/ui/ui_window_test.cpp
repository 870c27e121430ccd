// Tests of the screen base: collection once unused, the constructed/destroyed lines, the handled flag
// and the window that keeps the default key translator.
#include "ui/ui_window.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/button_codes.h"
#include "runtime/runtime_test_library.h"
#include "ui/ui_manager_impl.h"
#include "ui/ui_test_terminal.h"

// At global scope, so that its class name reads plainly in the log.
class HeldScreen : public KX::UIWindow {
public:
    struct Fate {
        std::mutex mu;
        std::condition_variable cv;
        bool disposed = false;
        bool gone = false;
        std::thread::id deleter;
    };
    HeldScreen(KX::Screen* screen, Fate* fate)
        : UIWindow(screen, 0, 0, 16, 3)
        , fate_(fate)
    {
    }
    ~HeldScreen() override
    {
        std::lock_guard<std::mutex> lock(fate_->mu);
        fate_->gone = true;
        fate_->deleter = std::this_thread::get_id();
    }
    // The collector's deletion; the window may no longer exist when the base's returns.
    void dispose() override
    {
        Fate* fate = fate_;
        UIWindow::dispose();
        std::lock_guard<std::mutex> lock(fate->mu);
        fate->disposed = true;
        fate->cv.notify_all();
    }

private:
    Fate* fate_;
};

namespace {

struct Translator : KX::KeyTranslator {
    bool TranslateKey(KX::KeyEvent* e) override
    {
        e->setButton(BN_MENU);
        return true;
    }
    bool isFuncMode() override { return true; }
    bool isOnHook() override { return false; }
    void setFuncKeyTime(int ms) override { time = ms; }
    void reset() override { ++resets; }
    int time = 0;
    int resets = 0;
};

using UIWindowTest = ScreenTest;

// The collector takes a screen once nothing holds it; the screen itself (and its curses windows) is
// deleted on the thread that draws, at its next look, never on the collector's beside the drawing.
TEST_F(UIWindowTest, HeldScreenIsCollectedOnlyOnceReleasedAndDeletedOnTheDrawingThread)
{
    HeldScreen::Fate fate;
    auto* held = new HeldScreen(screen, &fate);
    EXPECT_FALSE(held->isHandled());
    EXPECT_EQ(0, held->exitKey());
    held->setExitKey(BN_MENU);
    EXPECT_EQ(BN_MENU, held->exitKey());
    held->show();
    drain();
    EXPECT_NE(std::string::npos, output().find("HeldScreen constructed"));
    held->addRef();  // as a window timer would
    KX::UIWindow* other = new KX::DefKeyTranslatorWindow(screen);
    other->show();  // replaces the held screen: its destroy event hands it to the collector
    drain();
    EXPECT_TRUE(held->isUnused() == false);
    EXPECT_EQ(1u, KX::GarbageCollector::instance()->pending());
    held->release();
    {
        std::unique_lock<std::mutex> lock(fate.mu);
        fate.cv.wait(lock, [&] { return fate.disposed; });
        EXPECT_FALSE(fate.gone);
    }
    screen->update();
    {
        std::lock_guard<std::mutex> lock(fate.mu);
        EXPECT_TRUE(fate.gone);
        EXPECT_EQ(std::this_thread::get_id(), fate.deleter);
    }
    KX::GarbageCollector::instance()->stop();
    const std::string log = output();
    const size_t before = log.find("before destroy: HeldScreen");
    const size_t destroyed = log.find("HeldScreen destroyed");
    const size_t after = log.find("after destroy: HeldScreen");
    ASSERT_NE(std::string::npos, before);
    ASSERT_NE(std::string::npos, destroyed);
    ASSERT_NE(std::string::npos, after);
    EXPECT_LT(before, destroyed);
    EXPECT_LT(destroyed, after);
    ui->SetScreen(nullptr);  // the other window stays active; delete it with the test
    delete other;
}

TEST_F(UIWindowTest, DefaultTranslatorWindowRestoresTheTranslatorOnce)
{
    Translator def, own;
    ui->SetDefaultKeyTranslator(&def);
    ui->SetKeyTranslator(&own);
    auto* below = new KX::DefKeyTranslatorWindow(screen);
    below->push();
    EXPECT_TRUE(below->isHandled());
    EXPECT_EQ(&def, ui->GetKeyTranslator());
    // Its translator part passes everything on to the one it replaced.
    KX::KeyEvent key(1, BN_NONE);
    below->TranslateKey(&key);
    EXPECT_EQ(BN_MENU, key.getButton());
    EXPECT_FALSE(below->isOnHook());
    EXPECT_TRUE(below->isFuncMode());
    below->setFuncKeyTime(700);
    below->reset();
    EXPECT_EQ(700, own.time);
    EXPECT_EQ(1, own.resets);

    struct Idle : KX::Window {
        explicit Idle(KX::Screen* s)
            : Window(s, 0, 0, 16, 3)
        {
        }
        void destroy() override { }
    } idle(screen);
    ui->SetBaseWindow(&idle);
    auto* above = new KX::UIWindow(screen, 0, 0, 16, 3);  // stands for the ringing screen
    above->push();
    EXPECT_EQ(&def, ui->GetKeyTranslator());
    above->close();  // below becomes active again and closes itself: the idle window shows
    EXPECT_EQ(&idle, screen->getActiveWindow());
    EXPECT_EQ(&own, ui->GetKeyTranslator());
    // The collector's thread is stopped first, so both windows stay listed to be counted.
    KX::GarbageCollector::instance()->stop();
    drain();  // both are handed to the collector; nothing restores the translator again
    ui->SetKeyTranslator(&def);
    EXPECT_EQ(&def, ui->GetKeyTranslator());
    EXPECT_EQ(2u, KX::GarbageCollector::instance()->pending());
    while (KX::GarbageCollector::instance()->collectOne()) { }
}

TEST_F(UIWindowTest, BeepGoesToTheAudioPort)
{
    unsigned played = 0;
    KX::beep(90);  // no port yet: nothing
    KX::SetBeepPort([&](unsigned ms) { played = ms; });
    KX::beep(90);
    KX::SetBeepPort(nullptr);
    EXPECT_EQ(90u, played);
}

}  // namespace
