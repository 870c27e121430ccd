// Kit-internal helpers shared by the implementation files: error handling, counted references
// and the impl records behind the public kit structures.
#pragma once

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <memory>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sipkit/sipkit.h"

namespace sipkit {

// Thrown inside the kit; the C-style entry points turn it into the error record.
struct KitError : std::exception {
    KitError(Sdf_ty_errorCode c, std::string t)
        : code(c)
        , text(std::move(t))
    {
    }
    const char* what() const noexcept override { return text.c_str(); }
    Sdf_ty_errorCode code;
    std::string text;
};
[[noreturn]] void fail(Sdf_ty_errorCode code, const std::string& text = {});
void setError(Sdf_st_error* err, Sdf_ty_errorCode code, const char* text = nullptr) noexcept;
// The record after a call that succeeded: no code and an empty text, written in place.
inline void clearError(Sdf_st_error* err) noexcept
{
    if (err == nullptr)
        return;
    err->errCode = Sdf_en_noUaError;
    err->stkErrCode = Sdf_en_noUaError;
    err->ErrMsg[0] = 0;
}

// An expected absence (a header, tag or body that is not there), returned by a guarded function in
// place of a throw: a lookup that misses on every message must not unwind the stack each time.
struct Absence {
    Sdf_ty_errorCode code = Sdf_en_noUaError;
    const char* text = nullptr;
};
inline constexpr Absence kPresent {};
inline Absence absent(Sdf_ty_errorCode code, const char* text) { return {code, text}; }

// Runs f and maps what it throws, or the absence it returns, onto the error record: 1 on success, 0
// on failure.
template <class F> Sdf_ty_retVal guarded(Sdf_st_error* err, F&& f) noexcept
{
    try {
        if constexpr (std::is_same_v<std::invoke_result_t<F&>, Absence>) {
            const Absence missing = f();
            if (missing.code != Sdf_en_noUaError) {
                setError(err, missing.code, missing.text);
                return Sdf_co_fail;
            }
        } else {
            f();
        }
        clearError(err);
        return Sdf_co_success;
    } catch (const KitError& e) {
        setError(err, e.code, e.text.c_str());
    } catch (const std::bad_alloc&) {
        setError(err, Sdf_en_noMemoryError, "out of memory");
    } catch (...) {
        setError(err, Sdf_en_invalidParamError, "unexpected failure");
    }
    return Sdf_co_fail;
}

inline void need(const void* p, const char* what = "null argument")
{
    if (p == nullptr)
        fail(Sdf_en_invalidParamError, what);
}

char* dupOrNull(const char* s);  // malloc'd copy (null stays null)
void replaceText(Sdf_ty_s8bit** slot, const char* s);
bool iequals(std::string_view a, std::string_view b);  // ASCII case folded
std::string lower(std::string s);
std::string trim(const std::string& s);
// The text without blanks and tabs before it and blanks, tabs and CRs after it.
std::string_view trimView(std::string_view v);
// The bytes as lower-case hex text, two digits each.
std::string hexText(const unsigned char* bytes, size_t length);
std::string randomHex(size_t bytes);
// A uniformly drawn whole number from low to high, both included.
Sdf_ty_u32bit randomBetween(Sdf_ty_u32bit low, Sdf_ty_u32bit high);
void trace(Sdf_ty_u32bit level, const std::string& line);
// Whether a trace line of that level reaches a handler: callers test it before they build the line.
bool traceOn(Sdf_ty_u32bit level);
// The message text with Authorization and Proxy-Authorization values blanked out.
std::string redactCredentials(const std::string& text);

// Header kinds ---------------------------------------------------------------------------------
enum class Slot { Generic, List, Single };
struct KindOps;
const KindOps* kindOps(en_HeaderType kind);
const char* kindName(en_HeaderType kind);

}  // namespace sipkit

struct SipMessageImpl {
    osip_message_t* osip = nullptr;
    std::atomic<int> refs {1};
    SipTranspAddr source;  // where a received message's datagram came from
    bool hasSource = false;
    ~SipMessageImpl();
};

// A header: a view into a message (owner set, elem borrowed) or a standalone element (owned).
struct SipHeaderImpl {
    SipMessage* owner = nullptr;
    void* elem = nullptr;
    std::atomic<int> refs {1};
    std::string scratch;  // texts handed out by accessors that compute them
    std::string scratch2;
};

struct SipMsgBodyImpl {
    std::atomic<int> refs {1};
    std::string contentType;
    std::string data;  // text of unknown and summary bodies
    SdpMessage* sdp = nullptr;
    SipMessage* frag = nullptr;
};

namespace sipkit {
// Internal message helpers.
SipMessage* newMessage(osip_message_t* osip, en_SipMessageType type);
osip_message_t* osipOf(SipMessage* msg);
std::string methodOf(SipMessage* msg);  // request method or CSeq method of a response
int statusOf(SipMessage* msg);
// Rebuilds osip's bodies from slMessageBody.
void syncBodies(SipMessage* msg);
std::string encode(SipMessage* msg);
// A response without bodies as libosip2 writes it, for the header kinds the phone's responses carry;
// false (out unspecified) for any other message.
bool writeResponseText(const osip_message_t* o, std::string& out);
SipMsgBody* newBody(en_SipMsgBodyType type, const std::string& contentType);
SipMsgBody* bodyFromBytes(const std::string& contentType, const char* data, size_t len);
// Attaches a received body to what libosip2 made of its message's head (false when it cannot be read).
bool attachBody(osip_message_t* o, std::string_view body);
std::string bodyText(SipMsgBody* body);
void setHeaderLine(SipMessage* msg, en_HeaderType kind, const std::string& line, size_t index, bool insert);
void addHeaderValue(SipMessage* msg, en_HeaderType kind, const std::string& value);
void deleteAllOfKind(SipMessage* msg, en_HeaderType kind);
size_t countOfKind(SipMessage* msg, en_HeaderType kind);
std::string headerValue(SipMessage* msg, en_HeaderType kind, size_t index);  // "" when absent
bool hasHeader(SipMessage* msg, en_HeaderType kind);
SipHeader* makeView(SipMessage* msg, en_HeaderType kind, void* elem);
SipHeader* makeStandalone(en_HeaderType kind, void* elem);
}  // namespace sipkit
