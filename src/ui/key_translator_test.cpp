// Tests of the key translators, the multi-tap tables and the button classifiers.
#include "ui/key_translator.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/button_codes.h"
#include "runtime/runtime_test_library.h"
#include "ui/default_handler.h"
#include "ui/menu_window.h"
#include "ui/ui_manager_impl.h"
#include "ui/ui_test_support.h"
#include "ui/ui_test_terminal.h"

namespace {

struct InputWindow : RecordingWindow, KX::InputTag { };

class KeyTranslatorTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        ui = KX::UIManagerImpl::instance();
        window_ = std::make_unique<RecordingWindow>();
        plain = window_.get();
        ui->SetActiveWindow(plain);
    }
    void TearDown() override
    {
        if (timed) {
            ui->GetTimer().stop();
            KX::set_timer_clock(nullptr);
        }
        ui->SetActiveWindow(nullptr);
        window_.reset();
        Runtime_Test::TearDown();
    }
    // Button and key code after translating key code k (button BN_NONE).
    std::pair<int, int> tr(KX::KeyTranslator& t, int k, bool* result = nullptr)
    {
        KX::KeyEvent e(k, BN_NONE);
        const bool r = t.TranslateKey(&e);
        if (result != nullptr)
            *result = r;
        return {e.getButton(), e.key()};
    }
    // The UI timer service running on the step clock.
    void startTimer()
    {
        KX::set_timer_clock(&clock);
        ui->GetTimer().start(1, "kt");
        timed = true;
    }
    StepClock clock;
    bool timed = false;
    KX::UIManagerImpl* ui = nullptr;
    std::unique_ptr<RecordingWindow> window_;
    RecordingWindow* plain = nullptr;
};

using P = std::pair<int, int>;

TEST_F(KeyTranslatorTest, DefaultTable)
{
    KX::DefKeyTranslator t;
    const struct {
        int key;
        int button;
    } rows[] = {{'#', BN_POUND}, {'*', BN_STAR}, {'&', BN_TRANS}, {'+', BN_REDIAL}, {'-', BN_CONF}, {'/', BN_HOLD},
        {279, BN_MSG}, {281, BN_DND}, {'0', BN_ZERO}, {'1', BN_ONE}, {'9', BN_NINE}, {'=', BN_SPEAKER}, {258, BN_DOWN},
        {260, BN_DOWN}, {263, BN_DOWN}, {259, BN_UP}, {261, BN_UP}, {269, BN_CALL1}, {270, BN_CALL2}, {271, BN_NONE},
        {272, BN_NONE}, {266, BN_PARK}, {267, BN_MEM}, {268, BN_HOOK2}, {265, BN_NONE}, {273, BN_NONE}, {'a', BN_NONE},
        {':', BN_NONE}};
    for (const auto& r : rows) {
        bool result = false;
        EXPECT_EQ(P(r.button, r.key), tr(t, r.key, &result)) << r.key;
        EXPECT_EQ(r.button != BN_NONE, result) << r.key;
    }
    // The number pad's '.' is the star key, typed as a full stop; like '*' it starts a number.
    EXPECT_EQ(P(BN_STAR, '.'), tr(t, '.'));
    // The hook key flips the on-hook flag each time.
    EXPECT_TRUE(t.isOnHook());
    EXPECT_EQ(P(BN_HOOK, 262), tr(t, 262));
    EXPECT_FALSE(t.isOnHook());
    EXPECT_FALSE(ui->HandsetOffHook());  // not the UI's translator yet
    ui->SetKeyTranslator(&t);
    EXPECT_TRUE(ui->HandsetOffHook());
    tr(t, 262);
    EXPECT_TRUE(t.isOnHook());
    ui->SetKeyTranslator(nullptr);
}

// The hook key follows the phone's own hook position, as call control reports its off-hook devices when a
// key is pressed.
TEST_F(KeyTranslatorTest, HookKeyFollowsThePhonesHook)
{
    struct Devices : KX::DefaultHandlerPort {
        int devices = 0;
        int hookDevices() override { return devices; }
    } port;
    KX::DefaultHandlerPort* saved = KX::GetDefaultHandlerPort();
    KX::SetDefaultHandlerPort(&port);
    constexpr int kHandset = KX::DefaultHandlerPort::kHandset;
    constexpr int kSpeaker = KX::DefaultHandlerPort::kSpeaker;
    constexpr int kHeadset = KX::DefaultHandlerPort::kHeadset;
    const struct {
        int devices;  // what call control holds off hook when the key is pressed
        int button;
        bool on_hook;  // the translator's flag after the press
        int key = 262;
    } rows[] = {
        {0, BN_HOOK, false},  // lift
        {kHandset, BN_HOOK, true},  // put down
        {0, BN_HOOK, false}, {0, BN_HOOK, true},  // a second press before call control took the first
        {kSpeaker, BN_SPEAKER, true},  // auto-answered on the speaker: the key hangs the speaker up
        {kSpeaker, BN_SPEAKER, true},  // (a screen that keeps hook keys from call control dropped it)
        {0, BN_HOOK, false},
        {kHeadset, BN_HOOK2, true},  // off hook as the handset, then a headset took the call by itself
        {0, BN_HOOK, false}, {kHandset | kSpeaker, BN_HOOK, true},  // the handset holds the call: it goes down
        {kHandset, BN_HOOK, true},  // off hook without this key (a lift a screen kept, posted on leaving)
        {0, BN_HOOK, false},  // lifted for a call,
        {kHandset, BN_ONE, false, '1'},  // which call control took before its number was typed;
        {0, BN_HOOK, false},  // on hook again by itself (a transfer): the next press lifts
    };
    KX::DefKeyTranslator t;
    int n = 0;
    for (const auto& r : rows) {
        port.devices = r.devices;
        EXPECT_EQ(P(r.button, r.key), tr(t, r.key)) << "row " << n;
        EXPECT_EQ(r.on_hook, t.isOnHook()) << "row " << n;
        ++n;
    }
    KX::SetDefaultHandlerPort(saved);
}

TEST_F(KeyTranslatorTest, FunctionModeAndInputWindowAlternates)
{
    KX::DefKeyTranslator t;
    // A set button is kept; only the function key acts on such events.
    KX::KeyEvent set('1', BN_MENU);
    EXPECT_TRUE(t.TranslateKey(&set));
    EXPECT_EQ(BN_MENU, set.getButton());
    KX::KeyEvent func(331, BN_ENTER);
    EXPECT_TRUE(t.TranslateKey(&func));
    EXPECT_EQ(BN_FUNC, func.getButton());
    EXPECT_TRUE(t.isFuncMode());
    // A timed mode ends at its first use.
    EXPECT_EQ(P(BN_MUTE, 273), tr(t, '/'));
    EXPECT_FALSE(t.isFuncMode());
    const struct {
        int key;
        int button;
        int newKey;
    } alternates[] = {{'&', BN_ESC, 27}, {'+', BN_MENU, 274}, {'-', BN_ENTER, 13}, {'/', BN_MUTE, 273},
        {279, BN_ENCRYPT, 279}, {281, BN_FWD, 281}};
    t.setFuncKeyTime(0);  // untimed: uses do not end it
    tr(t, 331);
    for (const auto& a : alternates)
        EXPECT_EQ(P(a.button, a.newKey), tr(t, a.key)) << a.key;
    EXPECT_TRUE(t.isFuncMode());
    tr(t, 331);
    EXPECT_FALSE(t.isFuncMode());
    // An input window: "&", "+" and "-" take their alternates without function mode; "/" does not.
    InputWindow input;
    ui->SetActiveWindow(&input);
    EXPECT_EQ(P(BN_ESC, 27), tr(t, '&'));
    EXPECT_EQ(P(BN_MENU, 274), tr(t, '+'));
    EXPECT_EQ(P(BN_ENTER, 13), tr(t, '-'));
    EXPECT_EQ(P(BN_HOLD, '/'), tr(t, '/'));
    EXPECT_EQ(P(BN_MSG, 279), tr(t, 279));
    t.reset();
    EXPECT_FALSE(t.isFuncMode());
    ui->SetActiveWindow(plain);
}

TEST_F(KeyTranslatorTest, FunctionModeEndsAfterItsTime)
{
    startTimer();
    KX::DefKeyTranslator t;
    tr(t, 331);
    EXPECT_TRUE(t.isFuncMode());
    clock.advance(1980);
    EXPECT_EQ(nullptr, ui->GetEvent(20));
    clock.advance(20);
    KXEvent* e = ui->GetEvent(10000);
    ASSERT_NE(nullptr, e);
    auto* key = dynamic_cast<KX::KeyEvent*>(e);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(331, key->key());
    EXPECT_EQ(BN_FUNC, key->getButton());
    EXPECT_TRUE(t.TranslateKey(key));  // the synthetic function key ends the mode
    EXPECT_FALSE(t.isFuncMode());
    e->release();
}

// The mode's first use comes after the timer posted its key but before that key was translated: the
// use ends the mode, and the late key leaves it ended (it does not start it again, nor a new timer).
TEST_F(KeyTranslatorTest, FunctionModeUsedAsItsTimeRunsOutStaysOff)
{
    startTimer();
    {
        KX::DefKeyTranslator t;
        tr(t, 331);
        clock.advance(2000);
        KXEvent* e = ui->GetEvent(10000);
        auto* late = dynamic_cast<KX::KeyEvent*>(e);
        ASSERT_NE(nullptr, late);
        EXPECT_EQ(P(BN_FWD, 281), tr(t, 281));
        EXPECT_FALSE(t.isFuncMode());
        EXPECT_TRUE(t.TranslateKey(late));
        EXPECT_EQ(BN_FUNC, late->getButton());
        EXPECT_FALSE(t.isFuncMode());
        e->release();
        EXPECT_EQ(P(BN_DND, 281), tr(t, 281));
        clock.advance(2000);
        EXPECT_EQ(nullptr, ui->GetEvent(20));
        // The function key pressed again still starts the mode.
        tr(t, 331);
        EXPECT_TRUE(t.isFuncMode());
    }
}

TEST_F(KeyTranslatorTest, NoHooksAndRaw)
{
    KX::DefKeyTranslator def;
    KX::NoHooksKeyTranslator t(&def);
    bool result = true;
    EXPECT_EQ(P(BN_NONE, 0), tr(t, 262, &result));
    EXPECT_FALSE(result);
    const int dropped[] = {'=', '+', 269, 270, '/', '&', '-', 279, 281, 266, 267, 268};
    for (int k : dropped)
        EXPECT_EQ(P(BN_NONE, 0), tr(t, k)) << k;
    EXPECT_EQ(P(BN_FIVE, '5'), tr(t, '5', &result));
    EXPECT_TRUE(result);
    EXPECT_EQ(P(BN_FUNC, 331), tr(t, 331));
    EXPECT_TRUE(t.isFuncMode());
    t.reset();
    EXPECT_FALSE(def.isFuncMode());
    const int fixed[][2] = {{274, BN_MENU}, {13, BN_ENTER}, {27, BN_ESC}, {275, BN_UP2}, {276, BN_DOWN2}};
    for (const auto& f : fixed)
        EXPECT_EQ(P(f[1], f[0]), tr(t, f[0])) << f[0];
    EXPECT_EQ(P(BN_DOWN, 258), tr(t, 258));

    KX::RawKeyTranslator raw;
    ui->SetDefaultKeyTranslator(&def);
    EXPECT_EQ(P(BN_NONE, '5'), tr(raw, '5', &result));
    EXPECT_TRUE(result);
    const bool before = def.isOnHook();
    EXPECT_EQ(P(BN_HOOK, 262), tr(raw, 262));
    EXPECT_NE(before, def.isOnHook());  // the default translator still sees the hook key
    EXPECT_TRUE(raw.isOnHook());
    EXPECT_FALSE(raw.isFuncMode());
    ui->SetDefaultKeyTranslator(nullptr);
    ui->SetKeyTranslator(nullptr);
}

using MultiTapTest = Runtime_Test;

TEST_F(MultiTapTest, Tables)
{
    const struct {
        int button;
        char current;
        bool upper;
        char next;
    } rows[] = {{BN_TWO, 'c', false, '2'}, {BN_TWO, '2', false, 'a'}, {BN_TWO, 'x', false, 'a'},
        {BN_TWO, 0, false, 'a'}, {BN_TWO, 'a', true, 'A'}, {BN_TWO, 'A', true, 'B'}, {BN_SEVEN, 's', false, '7'},
        {BN_SEVEN, '7', false, 'p'}, {BN_SEVEN, 'R', true, 'S'}, {BN_NINE, 'z', false, '9'}, {BN_NINE, 'Y', true, 'Z'},
        {BN_EIGHT, 'v', false, '8'}, {BN_ONE, 0, false, '~'}, {BN_ONE, '!', true, '1'}, {BN_ONE, '1', false, '~'},
        {BN_ZERO, '@', false, ' '}, {BN_ZERO, ' ', false, '0'}, {BN_ZERO, '0', false, '@'}, {BN_STAR, '*', false, '*'},
        {BN_STAR, 0, true, '*'}, {BN_POUND, 0, false, 0}, {BN_HOOK, 'a', false, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(r.next, KX::getMultiTapChar(r.button, r.current, r.upper)) << r.button;
    // Pressing 7 again and again: p, q, r, s, 7, then p again.
    std::string seen;
    char c = 0;
    for (int i = 0; i < 6; ++i)
        seen += (c = KX::getMultiTapChar(BN_SEVEN, c, false));
    EXPECT_EQ("pqrs7p", seen);
}

using ButtonClassTest = Runtime_Test;

TEST_F(ButtonClassTest, Sets)
{
    std::string hook, call, line, digit, mem, letter, listed;
    for (int b = -1; b <= 57; ++b) {
        const char c = (b >= 0 && b <= 56) ? "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU"[b] : '?';
        if (KX::isHookButton(b))
            hook += c;
        if (KX::isCallButton(b))
            call += c;
        if (KX::isLineButton(b))
            line += c;
        if (KX::isDigitButton(b))
            digit += c;
        if (KX::isMemButton(b))
            mem += c;
        if (KX::isLetterButton(b))
            letter += c;
        if (KX::isListedButton(b))
            listed += c;
    }
    // Codes 0-56 written as one character each: 0-9, a-z (10-35), A-U (36-56).
    EXPECT_EQ("cdfghijkl", hook);  // 12, 13, 15-21
    EXPECT_EQ("cdfghijklpryABIJL", call);
    EXPECT_EQ("ghij", line);
    EXPECT_EQ("0123456789ab", digit);
    EXPECT_EQ("CDEFG", mem);
    EXPECT_EQ("12345678", letter);
    EXPECT_EQ("0123456789acdfghijklnoprtuvwxyzABCDEFGIJLMNOPQRST", listed);
    EXPECT_FALSE(KX::isDialChar('#'));
    EXPECT_TRUE(KX::isDialChar('q'));
    EXPECT_TRUE(KX::isDialChar('*'));
    EXPECT_TRUE(KX::isDialChar('.'));  // the star key's full stop: it starts dialling as '*' does
    EXPECT_TRUE(KX::isDialChar('0'));
    EXPECT_FALSE(KX::isDialChar(256 + 'a'));
    EXPECT_FALSE(KX::isDialChar('+'));
    EXPECT_FALSE(KX::isDialChar(0));  // a key without a terminal code is no dial character
}

using MenuTranslateTest = ScreenTest;

TEST_F(MenuTranslateTest, StarAndPoundMoveInAMenu)
{
    KX::MenuItems items;
    KX::addMenuItem(items, "M", "one", "1", "");
    KX::addMenuItem(items, "M", "two", "2", "");
    auto* idle = new KX::DefKeyTranslatorWindow(screen);
    ui->SetBaseWindow(idle);
    idle->show();
    auto* menu = new KX::MenuWindow(screen, "M");
    menu->addItems(items, "$_");
    menu->push();
    drain();
    KX::DefKeyTranslator t;
    KX::KeyEvent pound('#', BN_NONE), star('*', BN_NONE), dot('.', BN_NONE);
    t.TranslateKey(&pound);
    t.TranslateKey(&star);
    t.TranslateKey(&dot);
    EXPECT_EQ(BN_UP2, pound.getButton());
    EXPECT_EQ(275, pound.key());
    EXPECT_EQ(BN_DOWN2, star.getButton());
    EXPECT_EQ(276, star.key());
    EXPECT_EQ(BN_DOWN2, dot.getButton());
    EXPECT_EQ(276, dot.key());
    KX::KeyEvent leave(274, BN_MENU);
    menu->handleEvent(&leave);
    drain();
    KX::GarbageCollector::instance()->stop();
    while (KX::GarbageCollector::instance()->collectOne()) { }
    ui->SetBaseWindow(nullptr);
    delete idle;
}

}  // namespace
