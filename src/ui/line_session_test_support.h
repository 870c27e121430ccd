// A recorded call session for the line view tests.
#pragma once

#include <sys/time.h>

#include <string>

#include "ui/line_view.h"

namespace {

// A recorded call session: state, times and parties as call control would report them.
struct RecordedCall : KX::LineSession {
    // Holds a call session's answers in plain public fields, so a test sets state, times and
    // parties directly and the line view reads them back through the LineSession getters.
    RecordedCall(int line, int state, const char* name)
        : line(line)
        , state(state)
        , name(name)
    {
    }
    int GetLineNumber() override { return line; }
    int GetUIState() override { return state; }
    KX::String GetRemoteName() override { return name.c_str(); }
    timeval GetConnectTime() override { return connect; }
    timeval GetHoldTime() override { return hold; }
    bool IsEncrypted() override { return encrypted; }
    // Twenty characters, more than the 13 a key row has room for, so LineView::rowText shows
    // 0123456789ABC.
    KX::String GetSaltText() override { return "0123456789ABCDEF0123"; }
    int GetState() override { return sessionState; }
    int GetEndReason() override { return reason; }
    timeval GetEncryptTime() override { return encryptTime; }
    long GetCallDuration() override { return duration; }
    long GetAttemptDuration() override { return attempt; }
    KX::String GetLocalName() override { return local.c_str(); }
    KX::String GetRemoteDigits() override { return digits.c_str(); }
    int line;
    int state;
    std::string name;
    // Both times start at 1000 s, so with a test clock at 1065 s a connected or held call shows
    // the timer 01:05.
    timeval connect {1000, 0};
    timeval hold {1000, 0};
    bool encrypted = false;
    int sessionState = 8;
    int reason = 0;
    timeval encryptTime {0, 0};
    long duration = 0;
    long attempt = 0;
    std::string local;
    std::string digits;
};

}  // namespace
