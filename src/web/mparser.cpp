// Multipart upload parsing across blocks: boundary, part headers, the wanted field, held-back bytes.
#include "web/mparser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "web/web_debug_group.h"

Mparser& webUploadParser()
{
    static Mparser* parser = new Mparser();
    return *parser;
}

void hexDump(const char* data, int length)
{
    if (!webs().enabled(5))
        return;
    static const char digits[] = "0123456789ABCDEF";
    for (int row = 0; row < length; row += 16) {
        char hex[49];
        char text[33];
        std::memset(hex, ' ', 48);
        std::memset(text, ' ', 32);
        hex[48] = 0;
        text[32] = 0;
        for (int i = 0; i < 16 && row + i < length; ++i) {
            unsigned char c = static_cast<unsigned char>(data[row + i]);
            hex[i * 3] = digits[c >> 4];
            hex[i * 3 + 1] = digits[c & 15];
            text[i * 2] = (c >= 33 && c <= 126) ? static_cast<char>(c) : '.';
        }
        webs().print(5, " %s | %s\n", hex, text);
    }
}

bool Mparser::Init(const char* field, MparserCallback callback)
{
    WEBS_LOG(3, "Mparser::Init, field to look for: \"%s\"\n", field);
    state_ = ST_BOUNDARY;
    blockCount_ = 0;
    delete[] buffer_;
    buffer_ = nullptr;
    callback_ = callback;
    std::snprintf(field_, sizeof field_, "%s", field);
    std::snprintf(pattern_, sizeof pattern_, "name=\"%s\";", field_);
    complete_ = false;
    initialized_ = true;
    return true;
}

void Mparser::Fini()
{
    WEBS_LOG(3, "Mparser::Fini\n");
    initialized_ = false;
    delete[] buffer_;
    buffer_ = nullptr;
}

char* Mparser::Find(char* start, const char* text)
{
    char* valid_end = buffer_ + length_ + carry_;
    size_t n = std::strlen(text);
    if (start < buffer_ || start > valid_end || n == 0)
        return nullptr;
    char* hit = std::search(start, valid_end, text, text + n);
    return hit == valid_end ? nullptr : hit;
}

void Mparser::Compact()
{
    // Drops what was parsed: the unparsed rest moves to the start of the buffer and becomes older data.
    char* valid_end = buffer_ + length_ + carry_;
    size_t keep = static_cast<size_t>(valid_end - pos_);
    std::memmove(buffer_, pos_, keep);
    pos_ = buffer_;
    length_ = static_cast<int>(keep);
    end_ = buffer_ + length_;
    carry_ = 0;
}

void Mparser::ProcessBlock(const char* data, int length)
{
    if (!initialized_) {
        WEBS_LOG(0, "Mparser: not initialized\n");
        return;
    }
    // A block larger than the server hands over is taken in slices that fit the buffer.
    for (int done = 0; done < length || (length == 0 && done == 0); done += kMaxBlock) {
        if (state_ == ST_ERROR) {
            WEBS_LOG(0, "Mparser: state is ST_ERROR; ignoring data\n");
            return;
        }
        Block(data + done, std::min(kMaxBlock, length - done));
        if (length == 0)
            break;
    }
}

void Mparser::Block(const char* data, int n)
{
    ++blockCount_;
    WEBS_LOG(4, "Mparser: Processing block %03d (%03d bytes)\n", blockCount_, n);
    hexDump(data, n);
    if (complete_)
        return;
    if (state_ == ST_BOUNDARY) {
        // The boundary line may come in several blocks, however the network cut the body: they are
        // held until its line end is in, for at most a block's length.
        if (!buffer_) {
            buffer_ = new char[kBufferSize + kSlack]();
            length_ = 0;
        }
        std::memcpy(buffer_ + length_, data, static_cast<size_t>(n));
        length_ += n;
        carry_ = 0;
        pos_ = buffer_;
        char* line_end = Find(pos_, "\r\n");
        if (!line_end && length_ < kMaxBlock)
            return;
        if (!line_end) {
            WEBS_LOG(0, "Mparser: couldn't set the boundary\n");
            state_ = ST_ERROR;
            return;
        }
        n = length_;
        size_t blen = std::min<size_t>(static_cast<size_t>(line_end - pos_), sizeof boundary_ - 1);
        std::memcpy(boundary_, pos_, blen);
        boundary_[blen] = 0;
        WEBS_LOG(3, "Mparser: Boundary set: %s\n", boundary_);
        pos_ = line_end + 2;
        // The rest of the first block is held back like any newest block, so that a boundary it
        // begins is found whole when the next block arrives.
        carry_ = static_cast<int>(buffer_ + n - pos_);
        length_ = static_cast<int>(pos_ - buffer_);
        end_ = pos_;
        state_ = ST_HEADER;
    } else {
        Compact();
        if (length_ + n > kBufferSize + kSlack) {
            WEBS_LOG(0, "Mparser: header not found\n");
            state_ = ST_ERROR;
            return;
        }
        std::memcpy(end_, data, static_cast<size_t>(n));
        carry_ = n;
    }
    Parse();
}

void Mparser::Parse()
{
    for (;;) {
        if (state_ == ST_HEADER) {
            char* h = Find(pos_, "\r\n\r\n");
            if (!h) {
                // A header still arriving is waited for; one longer than a block is refused.
                if (buffer_ + length_ + carry_ - pos_ <= kMaxBlock)
                    return;
                WEBS_LOG(0, "Mparser: header not found\n");
                state_ = ST_ERROR;
                return;
            }
            size_t hlen = std::min<size_t>(static_cast<size_t>(h - pos_), sizeof header_ - 1);
            std::memcpy(header_, pos_, hlen);
            header_[hlen] = 0;
            WEBS_LOG(3, "Mparser: Got header:\n%s\n", header_);
            if (std::strstr(header_, pattern_)) {
                WEBS_LOG(3, "Mparser: Start uploading data...\n");
                total_ = 0;
                state_ = ST_DATA;
            } else {
                state_ = ST_SKIP;
            }
            pos_ = h + 4;
        } else if (state_ == ST_DATA || state_ == ST_SKIP) {
            char* b = Find(pos_, boundary_);
            if (b) {
                WEBS_LOG(3, "Mparser: Got boundary!\n");
                if (state_ == ST_DATA) {
                    int k = static_cast<int>(b - pos_) - 2;
                    if (k > 0 && callback_(pos_, k))
                        total_ += k;
                    WEBS_LOG(3, "Mparser: End of data; total bytes = %d\n", total_);
                }
                char* after = b + std::strlen(boundary_);
                char* valid_end = buffer_ + length_ + carry_;
                if (after + 2 > valid_end) {
                    // The two characters after the boundary are still to come: the field is done,
                    // the boundary is looked at again with the next block.
                    pos_ = b;
                    state_ = ST_SKIP;
                    return;
                }
                if (after[0] == '-' && after[1] == '-') {
                    // The closing delimiter: the body is complete; nothing after it is parsed.
                    complete_ = true;
                    state_ = ST_HEADER;
                    pos_ = valid_end;
                    return;
                }
                pos_ = after + 2;
                state_ = ST_HEADER;
            } else {
                // Bytes that may begin a boundary completed by a later block stay held back.
                char* limit = buffer_ + length_ + carry_ - (std::strlen(boundary_) + 2);
                if (limit > end_)
                    limit = end_;
                if (pos_ >= limit)
                    return;
                if (state_ == ST_DATA) {
                    int len = static_cast<int>(limit - pos_);
                    if (!callback_(pos_, len)) {
                        WEBS_LOG(0, "Mparser: callback reported error\n");
                        state_ = ST_ERROR;
                        return;
                    }
                    total_ += len;
                }
                pos_ = limit;
            }
        } else {
            return;
        }
    }
}
