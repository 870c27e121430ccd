// HTTP_client: one HTTP/1.0 GET on a thread of its own, through the proxy named by "http_proxy" when it is
// set, and the parser that turns an HTML directory listing into file names.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_sync_objects.h"
#include "hxl/hxl_thread.h"
#include "hxl/kx_string.h"
#include "net/net_debug.h"

KX_NET_DEBUG_GROUP(HttpDebugGroup, "http_cli");

// A failure of the download job with its result code; the job catches it itself.
class HC_Exception : public HXL_Exception {
public:
    HC_Exception(int code, const char* format, ...);
    int code() const { return code_; }

private:
    int code_;
};

// One download job: constructing the object starts it; the caller polls getData until the job has ended,
// may cancel it, reads result after a failure and destroys the object (which waits for the job).
class HTTP_client : public HXL_Thread {
public:
    // Result codes read with result() after getData has reported a failure.
    enum {
        HC_CANCELLED = 0,
        HC_NO_MEMORY = 1,
        HC_CONNECTION = 2,
        HC_TIMEOUT = 3,
        HC_BAD_REQUEST = 4,
        HC_UNAUTHORIZED = 5,
        HC_FORBIDDEN = 6,
        HC_BAD_STATUS = 7,
        HC_SERVER_ERROR = 8,
    };

    // Keeps at most max_size bytes of the body.
    HTTP_client(const char* url, int max_size);
    ~HTTP_client() override;

    // 1 while the job runs (outputs untouched); else 0 with the body (zero byte after it, the caller frees
    // it with free) or 2 with null and 0. The body is handed out once.
    int getData(char** data, long* size);
    // Ends a running job as far as getData can see (error 2, result 0); false when the job has ended.
    bool cancel();
    int result();

    // The file names that the links of an HTML listing point to by their text ending in "." and the
    // extension; the HTML is changed in place. Null for null HTML or a pattern that does not compile.
    static std::unique_ptr<std::vector<KX::String>> parseDirectory(char* html, const char* extension);

    // Splits a URL into scheme ("http" when absent), host, port (80 when absent) and path ("/" when
    // absent).
    static void parseUrl(const char* url, KX::String& scheme, KX::String& host, int& port, KX::String& path);
    // Offset of the body after the first empty line, or -1 when the reply has none.
    static long findBody(const char* reply, long length);

protected:
    void execute() override;
    // Also ends a wait on the server (the destructor's stop).
    void wake() override;

private:
    bool stopRequested();
    // Shuts the socket down so that a wait on it returns (mutex_ held).
    void interruptWait();
    // True, with the job marked cancelled, when a check point finds the job stopped.
    bool checkPoint();
    void doGet();
    unsigned resolve(const KX::String& host);
    void connectTo(unsigned address, int port, const KX::String& host);
    long readReply();
    void parseStatus(long header_size);
    void takeBody(long total, long header_size);

    int fd_;
    char* data_;
    long data_size_;
    char status_[4];
    char reason_[32];
    int error_;
    int result_;
    KX::String path_;
    char* recv_buf_;
    KX::String request_;
    KX::String url_;
    int max_size_;
    HXL_Mutex mutex_;
    std::atomic<bool> active_;
    // The outcome the job reaches; published under the mutex at its end unless it was cancelled.
    int job_error_;
    int job_result_;
};

// Output of the debug terminal that runs the download commands.
class HttpCommandOutput {
public:
    virtual ~HttpCommandOutput() = default;
    virtual void write(const char* text) = 0;
};

// What the ring-tone command needs of the audio manager.
class HttpRingToneSink {
public:
    virtual ~HttpRingToneSink() = default;
    // Whether the bytes load as a WAV ring tone.
    virtual bool CheckFormat(const unsigned char* data, int size) = 0;
    // Ring 0 internal, 1 external; type 4 loads the given bytes.
    virtual bool SetRingType(int ring, int type, const unsigned char* data, int size) = 0;
};

// The worker of "http_list": prints the names of the files with the extension listed at the URL.
void http_list_files(HttpCommandOutput& out, const char* url, const char* extension);
// The worker of "http_tone": downloads a WAV file and makes it the internal ring tone.
void http_set_ring_tone(HttpCommandOutput& out, HttpRingToneSink& audio, const char* url);
