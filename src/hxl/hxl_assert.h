// Assertions that stop the process with a report and a stack trace, and the error print.
#pragma once

// Checks a condition; when it is false the process stops with the assertion report.
// Always active, whatever NDEBUG says. The condition is evaluated once.
#define HXL_ASSERT(...) ((__VA_ARGS__) ? (void)0 : (assertion_failed(__FILE__, __LINE__, #__VA_ARGS__), hxl_break()))

// Prints the assertion report and the stack trace on standard error, then aborts.
[[noreturn]] int assertion_failed(const char* file, int line, const char* condition);

// Empty hook called after a failed assertion, a place for a debugger breakpoint.
void hxl_break();

// Prints "Stack trace:", one return address a line and a closing line of dashes on standard error.
void hxl_print_stack_trace();

// Writes one "0x..." line per stack frame straight to the descriptor, bypassing stdio.
void hxl_write_stack_trace(int fd);

// Formats with the library's formatter onto standard error and flushes it.
void hxl_eprintf(const char* format, ...);

// Stops the process unless p is a multiple of 4.
inline void hxl_assert_aligned(const volatile void* p) { HXL_ASSERT(!((long)p & 3)); }
