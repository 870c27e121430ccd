// Fuzz target: request variables, method, path, caller and cookie into the front controller's dispatcher.
#include <cstdint>
#include <map>
#include <string>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "web/user_mode.h"
#include "web/web_dispatch.h"
#include "web/web_pages.h"
#include "webserver/webs_vars.h"

#include "fuzz_web_phone.h"

namespace {

// Turns each fuzz input into one web request and runs it through the dispatcher. The first two
// bytes choose login, token, method, cookie, caller and path; the rest is the query text. Request
// plays the connection: it serves variables from a map that websDecodeVars fills and merely counts
// what is written. User mode and login state are reset before each input, ahead of the optional
// login.
class Request : public HTTP {
public:
    void write(const HXL_String& text) override { written += text.length(); }
    HXL_String getVar(const HXL_String& name, const HXL_String& def) override
    {
        auto it = vars.find(name.c_str());
        // A variable that is present but empty yields an empty text, not the default.
        return it == vars.end() ? def : HXL_String(it->second.c_str());
    }
    int getIntVar(const HXL_String& name, int def) override { return httpIntVar(this, name, def); }
    HXL_String getQuery() override { return query.c_str(); }
    void done() override { }
    HXL_String getWebDir() override { return "/nonexistent"; }
    int getSocket() override { return -1; }
    std::map<std::string, std::string> vars;
    std::string query;
    size_t written = 0;
};

const char* const kPaths[] = {"/kx7config", "/kx7_flash.cfg", "/kx7upload", "/syslog", "/kx7configuration", ""};

int dispatch(const std::string& query, const char* method, uint32_t caller, const char* path, const char* cookie)
{
    Request http;
    http.query = query;
    // Must run before the dispatch, because getVar looks nowhere but in this map.
    websDecodeVars(query, http.vars);
    WebRequestInfo info;
    info.method = method;
    info.cookie = cookie;
    try {
        return dispatchWebRequest(&http, caller, path, query.c_str(), info);
    } catch (const HXL_Exception&) {
        // The request entry turns these into the internal-error page.
        return 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Object_Manager::start();
    fuzz::start_web_phone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Bit 0 logs in first, bit 1 appends the token, bit 2 selects POST, bit 3 sends the session as
    // cookie. So 0x0B is a GET after a login, with token and session.
    const uint8_t flags = data[0];
    const uint32_t caller = (data[1] & 1) ? 0x7F000001u : 0x0A000001u;
    // Bit 0 has gone to the caller, so the path uses the other seven: 0x0F gives 7 % 6 = 1,
    // "/kx7_flash.cfg", called from 127.0.0.1.
    const char* path = kPaths[(data[1] >> 1) % (sizeof kPaths / sizeof kPaths[0])];
    const std::string query(reinterpret_cast<const char*>(data + 2), size - 2);
    webResetUserMode();
    resetLoginState();
    // Half the inputs meet a login held by 127.0.0.1.
    if (flags & 1)
        dispatch("form=Login&Save=Login&password=secret", "POST", 0x7F000001u, "/kx7config", "");
    // Read after the login above, so that the cookie carries the session in force when the fuzzed
    // request arrives.
    const std::string session = webUserMode()->sessionId().c_str();
    std::string q = query;
    if (flags & 2)
        q += "&token=" + std::string(webUserMode()->token().c_str());
    dispatch(q, (flags & 4) ? "POST" : "GET", caller, path, (flags & 8) ? session.c_str() : query.c_str());
    return 0;
}
