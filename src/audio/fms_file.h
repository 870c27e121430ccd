// Abstract file for the WAV reader and writer: files on disk and byte blocks in memory.
#pragma once

#include <cstdio>

// A file with raw (counting) and checked (throwing HXL_Exception) reads, writes and positioning.
class FMS_File {
public:
    virtual ~FMS_File() { }
    virtual int read(void* /*buffer*/, int /*size*/, int /*count*/) { return 0; }
    virtual int write(const void* /*buffer*/, int /*size*/, int /*count*/) { return 0; }
    virtual bool eof() { return true; }
    virtual void Read(void* /*buffer*/, int /*n*/) { }
    virtual void Write(const void* /*buffer*/, int /*n*/) { }
    virtual void Flush() { }
    virtual void Seek(int /*position*/) { }
    virtual int Tell() { return 0; }
    // Length of the file in bytes, -1 when unknown.
    virtual long Size() { return -1; }
};

// A file on disk through one C library stream, opened by the constructor and closed by the destructor.
class FMS_DiskFile : public FMS_File {
public:
    // Reading opens an existing regular file; writing creates or truncates one (never through a link).
    FMS_DiskFile(const char* path, bool for_reading);
    ~FMS_DiskFile() override;
    FMS_DiskFile(const FMS_DiskFile&) = delete;
    FMS_DiskFile& operator=(const FMS_DiskFile&) = delete;

    int read(void* buffer, int size, int count) override;
    int write(const void* buffer, int size, int count) override;
    bool eof() override;
    void Read(void* buffer, int n) override;
    void Write(const void* buffer, int n) override;
    void Flush() override;
    void Seek(int position) override;
    int Tell() override;
    long Size() override;

private:
    FILE* file_;
};

// A caller's byte block used as a file; the caller keeps the block alive. Never reads or writes outside it.
class FMS_MemoryFile : public FMS_File {
public:
    FMS_MemoryFile(void* data, int size, bool read_only);
    FMS_MemoryFile(const void* data, int size);  // read only

    int read(void* buffer, int size, int count) override;
    int write(const void* buffer, int size, int count) override;
    bool eof() override { return position_ == size_; }
    void Read(void* buffer, int n) override;
    void Write(const void* buffer, int n) override;
    void Flush() override { }
    void Seek(int position) override;
    int Tell() override { return position_; }
    long Size() override { return size_; }

private:
    unsigned char* data_;
    int size_;
    int position_;
    bool read_only_;
};
