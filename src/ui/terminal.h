// The terminal a curses screen is opened on: the console, or the bridge to the LCD and keypad.
#pragma once

#include <cstdio>

namespace KX {

// Streams, type name and modes that curses needs of a terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual FILE* inputStream() = 0;
  virtual FILE* outputStream() = 0;
  virtual const char* terminalType() = 0;
  virtual void shutdown() = 0;
  // True for the console (cbreak mode), false for the keypad terminal (raw mode).
  virtual bool useCbreak() = 0;
  // 0 hidden, 1 normal, 2 very visible; returns the previous visibility.
  virtual int setCursor(int visibility) = 0;
};

}  // namespace KX
