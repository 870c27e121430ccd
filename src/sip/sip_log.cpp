// The "SIP" debug group and the shared SIP log channel.
#include "sip/sip_log.h"

#include <strings.h>

#include "hxl/hxl_object_manager.h"

// Gives the SIP layer one shared log channel and a line-by-line filter that hides credential
// values in message text bound for a log.
SipLog::SipLog()
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
{
}

SipLog* SipLog::instance() { return HXL_Singleton<SipLog>::instance(); }

std::string RedactCredentials(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    size_t pos = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != '\n')
            ++end;
        const std::string line(text + pos, end - pos);
        const size_t colon = line.find(':');
        std::string name = colon == std::string::npos ? std::string() : line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        // The name keeps its spelling and the CR is put back: "Authorization: Digest x\r" becomes
        // "Authorization: <hidden>\r".
        if (::strcasecmp(name.c_str(), "Authorization") == 0 || ::strcasecmp(name.c_str(), "Proxy-Authorization") == 0)
            out += name + ": <hidden>" + (line.size() && line.back() == '\r' ? "\r" : "");
        else
            out += line;
        // A text without a final newline does not gain one.
        if (end < length)
            out += '\n';
        pos = end + 1;
    }
    return out;
}
