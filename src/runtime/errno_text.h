// The C library's message text of an errno value, as every error message of the system shows it.
#pragma once

// The text of err; "unknown" for a negative value or one the C library has no text for. Never null.
const char* errno_text(int err);
