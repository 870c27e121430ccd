// Replaceable sink for the trace lines of DH, MIKEY and SRTP.
#include "rtp/media_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace KX {
namespace {

// Formats trace lines and passes each to one process-wide sink held in g_sink; until another is
// installed, only Err lines are printed and other levels are dropped.
void default_sink(const char* group, TraceLevel level, const char* text) {
  if (level == TraceLevel::Err) std::fprintf(stderr, "%s: [ERR] %s\n", group, text);
}

std::atomic<TraceSink> g_sink{default_sink};

}  // namespace

// Null is replaced here, so media_trace can call the loaded pointer without a test.
void set_media_trace_sink(TraceSink sink) { g_sink.store(sink ? sink : default_sink); }

void media_trace(const char* group, TraceLevel level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 1023 characters. The buffer dies with this call, so a sink that keeps
  // the text must copy it.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_sink.load()(group, level, text);
}

std::string hex_text(const uint8_t* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

}  // namespace KX
