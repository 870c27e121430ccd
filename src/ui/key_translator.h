// Key translators (terminal key codes to phone buttons, function-key mode), the multi-tap tables
// and the button classifiers.
#pragma once

#include "runtime/log.h"
#include "ui/ui_manager.h"

namespace KX {

// Marker of windows that take text or number input; the default translator gives them the
// alternate meanings of "&", "+" and "-".
class InputTag {
public:
    virtual ~InputTag() = default;
};

// The default translator: the key table, the menu and input-window alternates, and function-key
// mode, which ends by itself after a time (2000 ms unless set) or at its first use.
class DefKeyTranslator : public KLog, public KeyTranslator {
public:
    static constexpr int kDefaultFuncKeyTime = 2000;

    DefKeyTranslator();
    ~DefKeyTranslator() override;

    bool TranslateKey(KeyEvent* event) override;
    bool isFuncMode() override { return func_mode_; }
    void setFuncKeyTime(int ms) override;
    void reset() override;
    bool isOnHook() override { return on_hook_; }
    virtual void onFuncKey();
    virtual void startFuncKeyTimer(int ms);
    virtual void stopFuncKeyTimer();
    // Runs on a timer worker: posts the synthetic function key that ends function-key mode.
    virtual void postFuncKey();

private:
    // The button of the hook key (262), kept in step with the phone's own hook position.
    int hookKey();
    // Takes the phone's hook position when call control changed it since the last key; its off-hook devices
    // (-1 without call control).
    int followPhoneHook();

    long timer_id_ = -1;
    bool func_mode_ = false;
    bool on_hook_ = true;
    int hook_devices_ = 0;  // the phone's off-hook devices as the last key found them
    int func_key_time_ = kDefaultFuncKeyTime;
};

// Wraps another translator and drops the hook, call and feature buttons (for screens that must not
// start or take calls).
class NoHooksKeyTranslator : public KLog, public KeyTranslator {
public:
    explicit NoHooksKeyTranslator(KeyTranslator* translator);
    ~NoHooksKeyTranslator() override = default;

    bool TranslateKey(KeyEvent* event) override;
    bool isFuncMode() override { return translator_->isFuncMode(); }
    void setFuncKeyTime(int ms) override { translator_->setFuncKeyTime(ms); }
    void reset() override { translator_->reset(); }
    bool isOnHook() override { return translator_->isOnHook(); }

private:
    KeyTranslator* translator_;
};

// Leaves every key as it came, except the hook key, which the default translator still takes.
class RawKeyTranslator : public KeyTranslator {
public:
    bool TranslateKey(KeyEvent* event) override;
    bool isFuncMode() override { return false; }
    bool isOnHook() override { return true; }
    void setFuncKeyTime(int) override { }
    void reset() override { }
};

// The character after current in the button's multi-tap table, or its first (0 for a button
// without a table).
char getMultiTapChar(int button, char current, bool upper);

bool isDialChar(int c);
bool isHookButton(int button);
bool isCallButton(int button);
bool isCallControlButton(int button);
bool isLineButton(int button);
bool isDigitButton(int button);
bool isMemButton(int button);
bool isLetterButton(int button);
bool isListedButton(int button);

}  // namespace KX
