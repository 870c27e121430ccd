// The call screens' session lookup, and the ringing and call-ended screens.
#pragma once

#include "ui/line_view.h"

class KXbaseSession;

namespace KX {

// How the call screens see call control's sessions: the line-view face of a session (null: none).
// Start-up installs the phone's own; the default knows no session.
class ScreenSessionPort {
 public:
  virtual ~ScreenSessionPort() = default;
  virtual LineSession* lineSession(KXbaseSession* /*session*/) { return nullptr; }
};

void SetScreenSessionPort(ScreenSessionPort* port);
LineSession* lineSessionOf(KXbaseSession* session);

// The line number of a line-view session, -1 for none (for the logs).
int lineOf(LineSession* session);

// Opens the volume screen over window's screen for Up and Down (paging off, 2000 ms); true when
// the key was one of them.
bool openVolumeOnStep(Window* window, KXEvent* event);

// The incoming-call screen: lists the ringing calls and follows them, also while covered, until
// none is left; the hook, line and send keys go on to the default handling.
class RingingWindow : public LineView {
 public:
  RingingWindow(Window* parent, KXbaseSession* session);
  ~RingingWindow() override = default;

  bool handleEvent(KXEvent* event) override;
  void activate(Window* previous) override;
  void onDestroy() override;
  void onNotify(KXEvent* event) override;
 private:
  void logState(const char* format);
};

// The call-ended screen: shows one ended call until call control releases its session.
class DisconnectWindow : public LineView {
 public:
  DisconnectWindow(Window* parent, KXbaseSession* session);
  ~DisconnectWindow() override = default;

  bool handleEvent(KXEvent* event) override;
  void activate(Window* previous) override;
  void onNotify(KXEvent* event) override;
};

}  // namespace KX
