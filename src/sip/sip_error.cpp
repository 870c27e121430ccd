// The SIP layer's exceptions.
#include "sip/sip_error.h"

#include <cstdlib>
#include <cstring>

namespace {
char* copy_or_null(const char* text) { return text ? ::strdup(text) : nullptr; }
}  // namespace

TSipError::TSipError(const char* file, int32_t line, const char* message)
    : file_(copy_or_null(file))
    , line_(line)
    , message_(copy_or_null(message))
{
}

TSipError::~TSipError()
{
    std::free(file_);
    std::free(message_);
    file_ = nullptr;
    message_ = nullptr;
    line_ = 0;
}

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
