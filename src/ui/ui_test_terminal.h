// A terminal for tests (keys from a pipe, output to /dev/null) and a fixture with a curses screen.
#pragma once

#include <gtest/gtest.h>
#include <ncurses.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <vector>

#include "runtime/runtime_test_library.h"
#include "ui/garbage_collector.h"
#include "ui/terminal.h"
#include "ui/ui_manager_impl.h"
#include "ui/window.h"

namespace {

// A terminal on a pipe (keys) and /dev/null (output), as curses on the console would see it; it
// keeps the phone display's glyphs (as the text display does) unless phoneGlyphs is cleared before
// the screen opens.
class PipeTerminal : public KX::Terminal {
public:
    PipeTerminal()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            in_ = fdopen(fds[0], "r");
            keys_ = fds[1];
        }
        out_ = fopen("/dev/null", "w");
    }
    ~PipeTerminal() override
    {
        if (in_)
            fclose(in_);
        if (out_)
            fclose(out_);
        if (keys_ >= 0)
            ::close(keys_);
    }
    FILE* GetInput() override { return in_; }
    FILE* GetOutput() override { return out_; }
    const char* GetType() override { return "vt100"; }
    void Shutdown() override { }
    bool IsCBreak() override { return true; }
    int SetCursorVisibility(int visibility) override
    {
        const int previous = cursor;
        cursor = visibility;
        return previous;
    }
    bool HasPhoneGlyphs() override { return phoneGlyphs; }
    void type(const std::string& keys) { ASSERT_EQ(ssize_t(keys.size()), write(keys_, keys.data(), keys.size())); }
    int cursor = 1;
    bool phoneGlyphs = true;

private:
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    int keys_ = -1;
};

// Runs the support library and opens a curses screen that the UI manager knows as its own.
class ScreenTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        KX::uiDebugGroup()->settings().max_level = HXL_DL_DUMP;
        KX::gcDebugGroup()->settings().max_level = HXL_DL_DUMP;
        ui = KX::UIManagerImpl::instance();
        screen = new KX::Screen(&terminal);
        ui->SetScreen(screen);
    }
    void TearDown() override
    {
        drain();
        KX::GarbageCollector::instance()->stop();
        drain();  // what the collector handed to this thread before it stopped
        while (KX::GarbageCollector::instance()->collectOne()) { }
        ui->SetScreen(nullptr);
        delete screen;
        Runtime_Test::TearDown();
    }
    // Class names of the queued events, handled as the UI thread would (non-dispatch events run).
    std::vector<std::string> drain()
    {
        std::vector<std::string> names;
        while (KXEvent* e = ui->GetEvent(0)) {
            names.push_back(dynamic_cast<KX::WindowChangedEvent*>(e) ? "WindowChangedEvent"
                    : dynamic_cast<KX::DestroyWindowEvent*>(e)       ? "DestroyWindowEvent"
                                                                     : e->name());
            if (auto* own = dynamic_cast<KX::NonDispatchEvent*>(e))
                own->handle();
            e->release();
        }
        return names;
    }
    // The 16 characters of one row of the window.
    std::string row(KX::Window& w, int y)
    {
        std::string text;
        for (int x = 0; x < 16; ++x)
            text += static_cast<char>(mvwinch(w.cursesWindow(), y, x) & A_CHARTEXT);
        return text;
    }
    PipeTerminal terminal;
    KX::UIManagerImpl* ui = nullptr;
    KX::Screen* screen = nullptr;
};

}  // namespace
