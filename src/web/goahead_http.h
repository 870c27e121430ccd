// The request interface over one request of the embedded web server.
#pragma once

#include "web/http.h"
#include "webserver/webs.h"

// The request a page sees, borrowing the server's handle until done.
class GoAheadHTTP : public HTTP {
public:
    explicit GoAheadHTTP(webs_t handle)
        : handle_(handle)
    {
    }
    ~GoAheadHTTP() override { }
    // In chunks of 500 characters with every '%' doubled: the server formats what it is given.
    void write(const HXL_String& text) override;
    HXL_String getVar(const HXL_String& name, const HXL_String& def) override;
    int getIntVar(const HXL_String& name, int def) override;
    HXL_String getQuery() override;
    void done() override;
    HXL_String getWebDir() override;
    int getSocket() override;

    // The request method ("GET", "POST", ...).
    HXL_String getMethod();
    // A cookie of the request; empty when absent.
    HXL_String getCookie(const char* name);
    // A header sent with the response besides those the page writes.
    void addHeader(const char* name, const char* value);

private:
    webs_t handle_;
};
