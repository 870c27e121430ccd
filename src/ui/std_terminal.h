// The console terminal: curses on the process's standard input and output, keys posted to the UI.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "board/keyboard.h"
#include "runtime/kx_thread.h"
#include "ui/terminal.h"

namespace KX {

// The console with a key thread that waits for input on standard input and has the UI thread read
// each key with curses (keypad mode: one code per function or cursor key); every key reaches the UI
// manager as a KeyEvent with BN_NONE, the next one no sooner than 60 ms later. Given a keypad, a
// second thread posts its keys too, through the key map as the embedded run's terminal does.
class StdTerminal : public Terminal {
public:
    // Keeps a copy of name (null stays null: curses then takes TERM), unbuffers standard output and
    // starts the key thread (and the keypad's thread when a keypad is given). The warning (the terminal
    // type's, from TypeFromEnvironment) and one for a terminal smaller than the display are printed on
    // the terminal and in the log before curses starts, and on the terminal again at the end. A change
    // of the terminal's size (SIGWINCH, blocked in every thread) has the UI thread resize curses and
    // draw the display again.
    explicit StdTerminal(const char* name, Keyboard* keypad = nullptr, const std::string& warning = "");

    FILE* GetInput() override { return stdin; }
    // A stream of its own on the process's standard output.
    FILE* GetOutput() override { return output_; }
    const char* GetType() override { return name_; }
    // Stops and joins the key thread; no key is posted after it returns.
    void Shutdown() override;
    bool IsCBreak() override { return true; }
    // curses' curs_set: the previous visibility, or -1 when the terminal cannot show the one asked for.
    int SetCursorVisibility(int visibility) override;
    // From here on, what curses writes reaches the terminal through the output thread, each byte from
    // the shown language's character set in the terminal's own (that of the user's locale).
    void Opened() override;
    ~StdTerminal() override;

    // The key thread's body.
    void run();
    // The keypad thread's body.
    void run_keypad();
    // The output thread's body: converts what curses wrote until the stream ends.
    void run_output();

    struct KeyState;

    // The console's terminal type: the text of term (the environment's TERM) when the terminal
    // database describes it with cursor addressing, else "xterm", with what to do in warning.
    static const char* TypeFromEnvironment(const char* term, std::string* warning = nullptr);
    // The warning for a terminal (its descriptor) smaller than the phone's display of 16 x 3 characters;
    // empty when it is as large or larger, or its size is unknown.
    static std::string SizeWarning(int fd);
    // The next key curses holds for its standard screen, without waiting and past its notes of a new
    // size; ERR when there is none. On the UI thread.
    static int ReadKey();

private:
    char* name_ = nullptr;
    std::string warnings_;  // for the user, one a line
    bool running_ = false;
    Thread_Adaptor<StdTerminal>* thread_ = nullptr;
    Keyboard* keypad_ = nullptr;
    Thread_Adaptor<StdTerminal>* keypad_thread_ = nullptr;
    std::shared_ptr<KeyState> keys_;
    FILE* output_ = stdout;
    // The terminal itself once curses writes into the output thread's pipe, and its modes from before
    // curses set them, which curses can no longer put back itself.
    int terminal_fd_ = -1;
    int pipe_fd_ = -1;
    bool have_modes_ = false;
    termios modes_ {};
    Thread_Adaptor<StdTerminal>* output_thread_ = nullptr;
};

}  // namespace KX
