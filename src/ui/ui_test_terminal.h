// A terminal for tests: keys from a pipe, output to /dev/null.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ui/terminal.h"

namespace {

// A terminal on a pipe (keys) and /dev/null (output), as curses on the console would see it.
class PipeTerminal : public KX::Terminal {
 public:
  PipeTerminal() {
    int fds[2];
    if (pipe(fds) == 0) {
      in_ = fdopen(fds[0], "r");
      keys_ = fds[1];
    }
    out_ = fopen("/dev/null", "w");
  }
  ~PipeTerminal() override {
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (keys_ >= 0) ::close(keys_);
  }
  FILE* inputStream() override { return in_; }
  FILE* outputStream() override { return out_; }
  const char* terminalType() override { return "vt100"; }
  void shutdown() override {}
  bool useCbreak() override { return true; }
  int setCursor(int visibility) override {
    const int previous = cursor;
    cursor = visibility;
    return previous;
  }
  void type(const std::string& keys) { ASSERT_EQ(ssize_t(keys.size()), write(keys_, keys.data(), keys.size())); }
  int cursor = 1;

 private:
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int keys_ = -1;
};

}  // namespace
