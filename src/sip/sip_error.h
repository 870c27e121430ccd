// Exceptions of the SIP layer: where an error was found and an optional text; thrown by value.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// A SIP layer failure with its source file, line and message; thrown by value, caught by const
// reference.
class TSipError : public std::exception {
public:
    TSipError(const char* file, int32_t line, const char* message);
    ~TSipError() override;
    // No visible effect in this system.
    virtual void Print();

    // The message; null when none was given.
    const char* GetMessage() const { return has_message_ ? message_.c_str() : nullptr; }
    // The file; null when none was given.
    const char* GetFile() const { return has_file_ ? file_.c_str() : nullptr; }
    int32_t GetLine() const { return line_; }
    // The message, empty when none was given.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string file_;
    bool has_file_;
    int32_t line_;
    std::string message_;
    bool has_message_;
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
