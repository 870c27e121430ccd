// TFTPClient: one-file-at-a-time TFTP transfers (RFC 1350, octet mode, 512-byte blocks) with retries and
// restartable downloads.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "runtime/log.h"

// A client for one server; a transfer runs in the calling thread. One thread uses an object at a time.
class TFTPClient : public KX::KLog {
public:
    // Resolves the server (host name or dotted IPv4); the local address is the local IP text, else the
    // interface's address, else any. A nonzero port base binds attempts to base and base + 1 in turn.
    // Throws HXL_Exception when the server has no IPv4 address. server_port is 69 but in tests.
    TFTPClient(
        const char* server, const char* local_ip, const char* if_name, int port_base, std::uint16_t server_port = 69);
    ~TFTPClient() override = default;
    TFTPClient(const TFTPClient&) = delete;
    TFTPClient& operator=(const TFTPClient&) = delete;

    // Downloads into *buffer (malloc'ed or grown here; the caller frees it in every outcome). Bytes or -1.
    int get(const char* remote_file, char** buffer, bool fast);
    // Downloads into an open descriptor. Bytes or -1.
    int get(const char* remote_file, int fd, bool fast);
    // Uploads from a descriptor or from memory. Bytes or -1.
    int put(const char* remote_file, int fd);
    int put(const char* remote_file, const void* data, unsigned length);

    int error_code() const { return last_error_; }
    const char* error_text() const { return error_text(last_error_); }
    // The TFTP text of an error code; empty from 9 up.
    static const char* error_text(int code);

    // The wait for each answer in ms (5000); tests shorten it.
    void set_receive_timeout(int ms) { wait_ms_ = ms; }
    // Bound of a whole transfer, all its attempts together, in ms (300000): datagrams that keep a
    // transfer alive cannot hold it (and what waits for it) for ever.
    void set_transfer_time_limit(int ms) { transfer_limit_ms_ = ms; }
    // Most bytes a download may bring (0: no bound; DEFAULT_SIZE_LIMIT at first); a larger file
    // ends the transfer with the TFTP error 3.
    enum : unsigned { DEFAULT_SIZE_LIMIT = 1024 * 1024 };
    void set_size_limit(unsigned bytes) { size_limit_ = bytes; }

    class Data;

private:
    class Exchange;
    int transfer(const char* remote_file, bool write, Data& data, bool fast);
    void send_error_packet(int fd, const sockaddr_in& destination);

    in_addr server_;
    int last_error_;
    sockaddr_in local_;
    int port_base_;
    int toggle_;
    std::uint16_t server_port_;
    int wait_ms_;
    int transfer_limit_ms_;
    unsigned size_limit_;
};
