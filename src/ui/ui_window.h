// The base of every phone screen, the window that keeps the default key translator, and the beep.
#pragma once

#include <functional>

#include "runtime/log.h"
#include "ui/garbage_collector.h"
#include "ui/ui_manager.h"
#include "ui/window.h"

namespace KX {

// A phone screen: logs on the "UI" group, is deleted by the garbage collector once nothing holds it,
// and carries a handled flag and an exit key for the screen below it.
class UIWindow : public Window, public KLog, public Garbage {
public:
    UIWindow(Screen* screen, int x, int y, int width, int height);
    UIWindow(Window* parent, int x, int y, int width, int height);
    ~UIWindow() override;

    // Hands the window to the garbage collector.
    void destroy() override;
    // Writes "<class> constructed" on the first activation, then activates.
    void doActivate(Window* previous) override;
    // Nothing holds the window (use count below 1).
    virtual bool isUnused();
    bool isDisposable() override { return isUnused(); }
    // Deletes the window now, writing "<class> destroyed".
    void dispose() override;

    void markHandled(bool handled) { handled_ = handled; }
    bool isHandled() const { return handled_; }
    void setExitKey(int key) { exit_key_ = key; }
    int exitKey() const { return exit_key_; }
    void setCloseKey(int key) { exit_key_ = key; }
    int closeKey() const { return exit_key_; }

private:
    void constructed();

    bool handled_ = false;
    int32_t exit_key_ = 0;
    bool announced_ = false;
};

// An empty full-screen window that keeps the default key translator in force while it lies on the
// window stack, and closes itself when it becomes active again.
class DefKeyTranslatorWindow : public UIWindow, public KeyTranslator {
public:
    explicit DefKeyTranslatorWindow(Screen* screen);
    ~DefKeyTranslatorWindow() override = default;

    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;

    bool TranslateKey(KeyEvent* event) override;
    bool isFuncMode() override;
    bool isOnHook() override;
    void setFuncKeyTime(int ms) override;
    void reset() override;

private:
    KeyTranslator* saved_translator_ = nullptr;
};

// The short feedback tone of invalid input (ms long) on the current audio path.
void beep(unsigned ms);
// The audio manager's side of the beep: plays PSEUDO_DTMF value 35 into ANALOG 0 for ms.
void SetBeepPort(std::function<void(unsigned ms)> port);

}  // namespace KX
