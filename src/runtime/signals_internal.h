// Helpers shared by the signal installation and the crash report.
#pragma once

#include <cstddef>

// The C library's description of a signal, safe inside a signal handler.
const char* signal_text(int sig);
// Puts back the saved action of the signal without printing anything; false when none was saved.
bool restore_saved_action(int sig);
// Reads the log folder (null: "/tmp/") and makes the report folder ready.
void prepare_crash_report(const char* log_path);
// Writes all bytes with plain writes, giving up on an error.
void write_all(int fd, const char* data, std::size_t size);
