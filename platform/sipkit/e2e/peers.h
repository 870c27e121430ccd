// Real peer processes for the end-to-end tests: start on loopback, wait, stop.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// A free UDP port on 127.0.0.1 (bound once and released).
unsigned short freeUdpPort();

// A child process; stopped (SIGTERM, then SIGKILL) when destroyed.
class Peer {
 public:
  Peer(const std::vector<std::string>& argv, const std::string& logFile);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool running() const { return pid_ > 0; }
  // Waits up to ms for the process to end; its exit code, or -1 on time-out.
  int wait(int ms);
  void stop();

 private:
  pid_t pid_ = -1;
};

bool programExists(const std::string& name);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::string tempDir();
// Runs a command to the end and returns its standard output.
std::string runCapture(const std::vector<std::string>& argv);

}  // namespace e2e
