// Environment lookup, string-list helpers, DTMF digit conversions, the am/pm time formatter, memory figures, random
// bytes, socket set-up.
#pragma once

#include <cstddef>
#include <ctime>
#include <vector>

#include "hxl/kx_string.h"

// The value of an environment variable, else def when not null, else the empty text.
KX::String getEnvString(const char* name, const char* def = nullptr);
// True when a string of the list equals text (a null text counts as the empty text).
bool string_list_contains(const std::vector<KX::String>& list, const char* text);
// Removes the first string equal to text, or every one when all is true; returns the list.
std::vector<KX::String>& string_list_remove(std::vector<KX::String>& list, const char* text, bool all = false);

// 0..9 → '0'..'9', 10 '*', 11 '#', 12..15 'A'..'D'; throws HXL_Exception "unknown digit %d".
char digitToChar(int digit);
// The inverse of digitToChar; throws HXL_Exception "unknown dtmf '%c'".
int dtmf_to_code(char c);

// strftime, then every "%f" left becomes "a" before noon and "p" after; returns strftime's count.
size_t kstrftime(char* buffer, size_t size, const char* format, const struct tm* tm);

// Free memory (free + cached, bytes; left unchanged when unknown) and the heap's figures.
int freeMemory(unsigned long& free_bytes, unsigned long& arena, unsigned long& in_use, unsigned long& free_chunks);

// Fills buffer with n bytes of the kernel's random generator (as /dev/urandom gives); true when all were read.
bool get_random_bytes(void* buffer, size_t n);

// Adds O_NONBLOCK; 0 or the errno.
int set_nonblocking(int fd);
// Sets a send time-out of seconds, then O_NONBLOCK; 0 or the errno.
int set_socket_nonblocking(int fd, int seconds);
// The calling thread's errno.
int get_errno();
