// The terminal of the embedded run: curses output through a pseudo-terminal onto the text display,
// keys from the keypad.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdio>

#include "board/keyboard.h"
#include "board/text_display.h"
#include "hxl/kx_string.h"
#include "runtime/kx_thread.h"
#include "runtime/log.h"
#include "ui/terminal.h"

namespace KX {

class AnsiDriver;

// Points curses at the folder of the phone's own terminal descriptions only (the build tree's
// compiled "kx7" when folder is null), never at the host's.
void useOwnTerminfo(const char* folder = nullptr);

// The application's text display (the one start-up made; made here when there is none yet).
Display* GetDisplay();

// A pseudo-terminal whose slave side curses uses (raw, non-blocking); an output thread reads the
// master side and hands each byte to the ANSI driver, an input thread posts the keypad's keys and
// writes the driver's replies back into the master side. Both threads sleep until output, a key, a
// reply or the shutdown comes.
class KX7Terminal : public Terminal, public KLog {
public:
    // Over the application's display and the keypad; throws KXException when the pseudo-terminal
    // cannot be opened or put in raw mode.
    explicit KX7Terminal(const char* name);
    // Over the given keyboard and display.
    KX7Terminal(const char* name, Keyboard* keyboard, Display* display);

    FILE* GetInput() override { return stream_; }
    FILE* GetOutput() override { return stream_; }
    const char* GetType() override { return name_.c_str(); }
    // Clears the display, then stops and joins both threads.
    void Shutdown() override;
    bool IsCBreak() override { return false; }
    // The text display has the phone's glyphs.
    bool HasPhoneGlyphs() override { return true; }
    // The display's cursor; the previous setting (1 shown, 0 hidden).
    int SetCursorVisibility(int visibility) override;
    ~KX7Terminal() override;

    void input_loop();
    void output_loop();

private:
    // The output thread's wait on the master side and the stop event; false when it cannot be made.
    bool openOutputWait();
    // Hands bytes read from the master side to the ANSI driver, logged one by one.
    void put(const unsigned char* bytes, ssize_t n);

    FILE* stream_ = nullptr;
    int master_ = -1;
    int stop_fd_ = -1;  // readable once Shutdown began
    int wait_fd_ = -1;  // the output thread's wait on master_ and stop_fd_
    Thread_Adaptor<KX7Terminal>* input_thread_ = nullptr;
    Thread_Adaptor<KX7Terminal>* output_thread_ = nullptr;
    std::atomic<bool> running_ {false};
    String name_;
    AnsiDriver* ansi_ = nullptr;
    Display* display_;
};

}  // namespace KX
