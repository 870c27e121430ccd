// The SIP layer's exceptions.
#include "sip/sip_error.h"

// Copies both texts, so the caller's pointers need not outlive the exception; a null one becomes
// an empty string with its flag false, which lets the getters return null while what() always has
// a text. Print() does nothing.
TSipError::TSipError(const char* file, int32_t line, const char* message)
    : file_(file ? file : "")
    , has_file_(file != nullptr)
    , line_(line)
    , message_(message ? message : "")
    , has_message_(message != nullptr)
{
}

TSipError::~TSipError() = default;

void TSipError::Print() { }

TStackError::TStackError(const char* file, int32_t line, const char* message, int32_t code)
    : TSipError(file, line, message)
    , code_(code)
{
}
TStackError::~TStackError() = default;
void TStackError::Print() { }

TSdfError::TSdfError(const char* file, int32_t line, const char* message, int32_t code)
    : TSipError(file, line, message)
    , code_(code)
{
}
TSdfError::~TSdfError() = default;
void TSdfError::Print() { }
