// Exceptions of the SIP layer: where an error was found and an optional text; thrown by pointer.
#pragma once

#include <cstdint>

// A SIP layer failure with its source file, line and message; the handler that catches it deletes it.
class TSipError {
public:
    TSipError(const char* file, int32_t line, const char* message);
    TSipError(const TSipError&) = delete;
    TSipError& operator=(const TSipError&) = delete;
    virtual ~TSipError();
    // No visible effect in this system.
    virtual void Print();

    const char* GetMessage() const { return message_; }
    const char* GetFile() const { return file_; }
    int32_t GetLine() const { return line_; }

private:
    char* file_;
    int32_t line_;
    char* message_;
};

// A failure with an error code of the kit's message layer.
class TStackError : public TSipError {
public:
    TStackError(const char* file, int32_t line, const char* message, int32_t code);
    ~TStackError() override;
    void Print() override;
    int32_t GetCode() const { return code_; }

private:
    int32_t code_;
};

// A failure with an error code of the kit's user-agent layer.
class TSdfError : public TSipError {
public:
    TSdfError(const char* file, int32_t line, const char* message, int32_t code);
    ~TSdfError() override;
    void Print() override;
    int32_t GetCode() const { return code_; }

private:
    int32_t code_;
};
