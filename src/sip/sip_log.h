// The "SIP" debug group of the SIP layer and the log channel its classes share.
#pragma once

#include "runtime/log.h"
#include "runtime/sip_debug_group.h"

// The process-wide log on the "SIP" group, for code of the SIP layer that is not a KLog itself.
class SipLog : public KX::KLog {
public:
    SipLog();
    static SipLog* instance();
};

#include <string>

// The message text with the values of Authorization and Proxy-Authorization headers replaced, for logs.
std::string RedactCredentials(const char* text, size_t length);
