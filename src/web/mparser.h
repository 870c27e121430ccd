// The upload parser: follows a multipart/form-data body block by block and streams one field's bytes.
#pragma once

#include <cstdint>

// Takes bytes of the wanted field; nonzero when it accepted them.
using MparserCallback = int (*)(const char* data, int length);

// One parser for the process; armed by the upload that holds it (web_uploads.h), fed by the upload hook.
class Mparser {
public:
    enum State { ST_BOUNDARY = 0, ST_HEADER = 1, ST_DATA = 2, ST_SKIP = 3, ST_ERROR = 4 };
    static constexpr int kBufferSize = 4096;
    static constexpr int kMaxBlock = 2048;
    // Room beyond two blocks for the unparsed end of the older one (a boundary and its line end).
    static constexpr int kSlack = 256;

    Mparser() = default;
    ~Mparser() { delete[] buffer_; }
    Mparser(const Mparser&) = delete;
    Mparser& operator=(const Mparser&) = delete;

    bool Init(const char* field, MparserCallback callback);
    void ProcessBlock(const char* data, int length);
    void Fini();

    int State() const { return state_; }
    int Total() const { return total_; }
    // The closing delimiter of the body has been seen: a body without it is incomplete.
    bool Complete() const { return complete_; }
    bool Initialized() const { return initialized_; }

private:
    char* Find(char* start, const char* text);
    void Compact();
    void Block(const char* data, int length);
    void Parse();

    bool initialized_ = false;
    int state_ = ST_BOUNDARY;
    int blockCount_ = 0;
    char* buffer_ = nullptr;
    char* end_ = nullptr;
    int length_ = 0;
    int carry_ = 0;
    char* pos_ = nullptr;
    char boundary_[100] = {};
    char header_[256] = {};
    char field_[248] = {};
    char pattern_[256] = {};
    int total_ = 0;
    MparserCallback callback_ = nullptr;
    bool complete_ = false;
};

// The process's upload parser.
Mparser& webUploadParser();

// Debug dump of a block at level 5 of "webs": 16 bytes a line, hexadecimal and printable.
void hexDump(const char* data, int length);
