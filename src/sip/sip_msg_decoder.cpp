// The SIP message decoder: malformed, unknown-dialog and known-call messages.
#include "sip/sip_msg_decoder.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/log_budget.h"
#include "runtime/events.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_log.h"

namespace {
// Turns a received message into a temporary call object and decides what becomes of it: a final
// answer, silence, a merge into the known call it belongs to, or a new call. DecodeSipMessage
// drives this. RequestRuleCode judges the raw text, Malformed handles what could not be decoded,
// and Valid looks the call up in the manager's table and passes a match to MatchedCall. The answer
// builders work on text alone and need no call object. Ownership ties the steps together: Valid's
// result tells DecodeSipMessage whether the table now holds the temporary object or it has to be
// freed.
LogBudget& malformed_budget()
{
    // Built on first use and not deleted, so a thread that still logs while the process ends finds
    // it alive.
    static LogBudget* budget = new LogBudget(20, 10000, 10000);
    return *budget;
}

// The lines written for INVITEs refused while calls are held off.
LogBudget& held_off_budget()
{
    static LogBudget* budget = new LogBudget(20, 10000, 10000);
    return *budget;
}

// Gives an empty string for a null message or a failed lookup. An empty method equals no method
// name, so the comparisons in the callers need no extra test.
std::string method_of(SipMessage* message)
{
    Sdf_st_error err;
    Sdf_ty_s8bit* method = nullptr;
    if (message == nullptr || !sdf_ivk_uaGetMethodFromSipMessage(message, &method, &err) || method == nullptr)
        return {};
    return method;
}

// The server transaction's message comes first when a call holds both; null when neither
// transaction has one.
SipMessage* message_of(Sdf_st_callObject* call)
{
    if (call->pUasTransaction && call->pUasTransaction->pSipMsg)
        return call->pUasTransaction->pSipMsg;
    return call->pUacTransaction ? call->pUacTransaction->pSipMsg : nullptr;
}

bool is_request(SipMessage* message) { return message && message->dType == SipMessageRequest; }

const char* call_id_of(Sdf_st_callObject* call)
{
    return (call->pCommonInfo && call->pCommonInfo->pKey && call->pCommonInfo->pKey->pCallId)
        ? call->pCommonInfo->pKey->pCallId
        : "";
}

// The call's mutex is held for the read alone, so the number may be out of date on return. It
// serves log lines and must not decide whether an object can be freed.
int ref_count(Sdf_st_callObject* call)
{
    sdf_fn_uaLockMutex(&call->dCallObjectMutex);
    const int n = static_cast<int>(call->dRefCount);
    sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
    return n;
}

// The header kinds a 400 for an unparsable request copies, by long and compact name.
bool copied_header(const std::string& name)
{
    // CSeq has no compact form in SIP, so it stands here without a partner.
    static const char* const names[] = {"via", "v", "from", "f", "to", "t", "call-id", "i", "cseq"};
    for (const char* n : names)
        if (::strcasecmp(name.c_str(), n) == 0)
            return true;
    return false;
}

// The result points into the caller's text and lives no longer than it. A CR is not trimmed; the
// line loops take it off themselves.
std::string_view trim_view(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

std::string trim(const std::string& s) { return std::string(trim_view(s)); }

// The request has a Contact, and its first one gives no address (no SIP URI).
bool contact_without_address(SipMessage* message)
{
    Sdf_st_error err;
    SipHeader* contact = nullptr;
    if (!sip_getHeaderAtIndex(message, SipHdrTypeContactAny, &contact, 0, &err))
        return false;  // no Contact
    Sdf_ty_bool has = Sdf_co_false;
    // A failed lookup counts as no address too, so such an INVITE is refused rather than let
    // through.
    const bool ok = sip_hasAddrSpecInHdr(contact, &has, &err) && has;
    sip_freeSipHeader(contact);
    return !ok;
}

// The request carries no SDP, but a multipart part that the stack kept whole (nested deeper than it
// opens, or not split by its boundary): an offer it may hold cannot be read.
bool offer_unreadable(SipMessage* message)
{
    Sdf_st_error err;
    Sdf_ty_u32bit count = 0;
    if (!message || sdf_ivk_uaIsSdpBodyPresent(message, &err) || !sip_getMsgBodyCount(message, &count, &err))
        return false;
    for (Sdf_ty_u32bit i = 0; i < count; ++i) {
        SipMsgBody* body = nullptr;
        // A part that cannot be fetched is passed over: the INVITE is refused for a part seen to
        // be multipart, not for a failed read.
        if (!sip_getMsgBodyAtIndex(message, &body, i, &err))
            continue;
        Sdf_ty_s8bit* type = nullptr;
        const bool multipart =
            sip_getContentTypeFromMsgBody(body, &type, &err) && type && ::strncasecmp(type, "multipart/", 10) == 0;
        // The type has been compared by now; nothing reads it once the body is released.
        sip_freeSipMsgBody(body);
        if (multipart)
            return true;
    }
    return false;
}

// The sender's address as far as the field holds it, always ended.
template <size_t N> void copy_address(char (&to)[N], const char* from)
{
    // At most N - 1 characters are taken, which leaves room for the ending NUL: a field of 16
    // holds 15. A null source gives an empty string.
    const size_t n = from ? ::strnlen(from, N - 1) : 0;
    std::memcpy(to, from ? from : "", n);
    to[n] = '\0';
}
}  // namespace

// Checks for the headers a response copies from its request. Malformed asks this to choose between
// an answer formed by the stack and one built from the raw text; a header that cannot be counted
// is treated as absent.
bool HasDialogHeaders(SipMessage* message)
{
    Sdf_st_error err;
    for (en_HeaderType type : {SipHdrTypeVia, SipHdrTypeFrom, SipHdrTypeTo, SipHdrTypeCallId, SipHdrTypeCseq}) {
        Sdf_ty_u32bit count = 0;
        if (!sip_getHeaderCount(message, type, &count, &err) || count == 0)
            return false;
    }
    return true;
}

KXSipMsgDecoder::KXSipMsgDecoder(KXSessionManager* manager)
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
    , manager_(manager)
{
}

// A response begins with its version, "SIP/2.0", and a request with its method, so the first three
// letters after leading blanks decide. Fewer than three characters there give false, and Malformed
// then drops the text without an answer.
bool KXSipMsgDecoder::IsRequestText(const char* text, uint32_t length)
{
    uint32_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // i never passes length, so this unsigned difference cannot wrap.
    if (length - i < 3)
        return false;
    // toupper is undefined for negative values, hence the casts for bytes above 127.
    return !(std::toupper(static_cast<unsigned char>(text[i])) == 'S' &&
        std::toupper(static_cast<unsigned char>(text[i + 1])) == 'I' &&
        std::toupper(static_cast<unsigned char>(text[i + 2])) == 'P');
}

std::string KXSipMsgDecoder::BadRequestAnswer(const char* text, uint32_t length)
{
    return RefusalAnswer(text, length, "400 Bad Request");
}

namespace {
// Whether the text begins with a whole request line of another request than ACK (an ACK is never
// answered, RFC 3261 17.1.1.3).
bool answerable_request(std::string_view in)
{
    const size_t first = in.find('\n');
    // IsRequestText sees the first line alone, up to its newline. Without a newline the request
    // line may be cut, and nothing is answered.
    if (first == std::string_view::npos || !KXSipMsgDecoder::IsRequestText(in.data(), static_cast<uint32_t>(first)))
        return false;
    // IsRequestText has found three characters after the blanks, so the position is valid here;
    // npos would make compare throw. The blank in "ACK " keeps a longer method that begins with
    // ACK from matching.
    return in.compare(in.find_first_not_of(" \t"), 4, "ACK ") != 0;
}
}  // namespace

std::string KXSipMsgDecoder::TooLargeAnswer(const char* text, uint32_t length)
{
    // Only whole lines count: the one the buffer cut is unknown.
    const std::string_view in(text, length);
    // After this test the text holds at least one newline, which the rfind below relies on.
    if (!answerable_request(in))
        return {};
    // The length ends just past the last newline: if that is at index 3970 of 4000 bytes, 3971 are
    // passed on and the cut line is left out. If the Via was in the part left out, RefusalAnswer
    // returns an empty string.
    return RefusalAnswer(text, static_cast<uint32_t>(in.rfind('\n') + 1), "513 Message Too Large");
}

namespace {
// Whether a header line before the blank line is named Via (or v), read without copying: the receive
// thread asks it of every datagram it has no room for.
bool has_via_line(std::string_view in)
{
    // "at" is the newline in front of the line under test. Starting from the first one skips the
    // request line.
    for (size_t at = in.find('\n'); at != std::string_view::npos && at + 1 < in.size(); at = in.find('\n', at + 1)) {
        std::string_view line = in.substr(at + 1);
        line = line.substr(0, line.find('\n'));
        // The blank line ends the headers, so a "Via:" in the body does not count.
        if (line.empty() || line == "\r")
            return false;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        // The length is compared first, as a view has no ending NUL to stop strncasecmp.
        if ((name.size() == 3 && ::strncasecmp(name.data(), "via", 3) == 0) ||
            (name.size() == 1 && (name[0] == 'v' || name[0] == 'V')))
            return true;
    }
    return false;
}
}  // namespace

std::string KXSipMsgDecoder::OverloadAnswer(const char* text, uint32_t length)
{
    const std::string_view in(text, length);
    // Both checks read in place, so a datagram that gets no answer is turned away before
    // RefusalAnswer copies its text.
    if (!answerable_request(in) || !has_via_line(in))
        return {};
    std::string answer = RefusalAnswer(text, length, "503 Service Unavailable");
    static constexpr std::string_view kEnd = "Content-Length: 0\r\n\r\n";
    // RefusalAnswer ends its text with exactly kEnd, 21 characters, so this position is just
    // before Content-Length. A change to that ending must be made here as well. An empty answer is
    // left alone, because the subtraction would wrap.
    if (!answer.empty())
        answer.insert(answer.size() - kEnd.size(), "Retry-After: 1\r\n");
    return answer;
}

// Builds a response from the request's own text: the status line, the headers copied_header
// accepts in the order received, and an empty body. Without a Via there is no way back to the
// sender, and the result is empty; callers take that as "send nothing".
std::string KXSipMsgDecoder::RefusalAnswer(const char* text, uint32_t length, const char* status)
{
    std::string in(text, length);
    const size_t end = in.find("\r\n\r\n");
    // Keeping two characters past the match leaves the last header its CRLF and cuts the blank
    // line and the body: "To: a\r\n\r\nxyz" becomes "To: a\r\n".
    if (end != std::string::npos)
        in.resize(end + 2);
    // Header lines with their folded continuations, after the request line.
    std::string headers;
    bool has_via = false;
    bool copying = false;
    size_t pos = in.find('\n');
    while (pos != std::string::npos && pos + 1 < in.size()) {
        size_t next = in.find('\n', pos + 1);
        std::string line = in.substr(pos + 1, (next == std::string::npos ? in.size() : next) - pos - 1);
        pos = next;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        // "copying" still holds the verdict on the header above, so a continuation is kept or
        // dropped together with it. "Via: a" followed by " ;b" becomes "Via: a ;b".
        if (line[0] == ' ' || line[0] == '\t') {
            if (copying)
                headers.append(" ").append(trim(line));
            continue;
        }
        const size_t colon = line.find(':');
        copying = colon != std::string::npos && copied_header(trim(line.substr(0, colon)));
        if (!copying)
            continue;
        // The separator goes in front of the next header and not behind the last one, so that a
        // continuation line can still be appended. The final CRLF follows after the loop.
        if (!headers.empty())
            headers += "\r\n";
        const std::string name = trim(line.substr(0, colon));
        has_via = has_via || ::strcasecmp(name.c_str(), "via") == 0 || ::strcasecmp(name.c_str(), "v") == 0;
        // Blanks around the name and value are dropped: "Via : x" goes out as "Via: x".
        headers.append(name).append(": ").append(trim(line.substr(colon + 1)));
    }
    if (!has_via)
        return {};
    std::string answer = std::string("SIP/2.0 ") + status + "\r\n";
    answer.append(headers).append("\r\n");
    // A control character (NUL among them) in a copied value must not reach the peer.
    for (char& c : answer)
        if (c != '\r' && c != '\n' && (static_cast<unsigned char>(c) < 0x20 && c != '\t'))
            c = ' ';
    return answer + "Content-Length: 0\r\n\r\n";
}

namespace {
// The text as a C string sees it: up to its first NUL.
std::string_view c_text(std::string_view s) { return s.substr(0, s.find('\0')); }

bool same_text(std::string_view a, const char* b)
{
    a = c_text(a);
    // Equal lengths are required first, so a mere beginning such as "application/sd" does not
    // match and strncasecmp stays inside the view.
    return a.size() == std::strlen(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

bool contains_text(std::string_view haystack, std::string_view needle)
{
    haystack = c_text(haystack);
    // Written as a sum: with a haystack shorter than the needle the loop ends at once, where the
    // difference of the two unsigned sizes would wrap.
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (::strncasecmp(haystack.data() + i, needle.data(), needle.size()) == 0)
            return true;
    return false;
}

// The rule code (0: none) of one header of a request. Accept headers make one list (RFC 3261 7.3.1):
// accepts_sdp tells whether any of them names SDP, accept_seen whether there was one.
uint16_t header_rule(
    std::string_view method, std::string_view name, std::string_view value, bool& accepts_sdp, bool& accept_seen)
{
    // The name as a C string sees it, cut once; each candidate is compared by length first.
    name = c_text(name);
    auto is = [&](std::string_view candidate) {
        return name.size() == candidate.size() && ::strncasecmp(name.data(), candidate.data(), name.size()) == 0;
    };
    // An empty compact name means the header has none. Without that test a line that starts with
    // ":" and so has an empty name would match it.
    auto named = [&](std::string_view full, std::string_view compact) {
        return is(full) || (!compact.empty() && is(compact));
    };
    // SIP methods are case-sensitive, so this is an exact comparison, unlike those of header
    // names.
    const bool invite = method == "INVITE";
    if (invite && named("Content-Type", "c")) {
        // A session needs a description it can read (RFC 3261 8.2.3).
        const std::string_view type = trim_view(value.substr(0, value.find(';')));
        // The parameters have been cut at the ";", so "multipart/mixed;boundary=x" passes as
        // multipart/mixed.
        if (!same_text(type, "application/sdp") && !same_text(type, "multipart/mixed"))
            return 415;
    } else if (invite && named("Accept", {})) {
        // The answer carries SDP: an Accept list without it cannot be served (406).
        if (!accept_seen)
            accepts_sdp = false;
        // The first Accept turns the caller's initial true into false, and later ones can only
        // turn it back. "Accept: text/plain" followed by "Accept: application/sdp" is therefore
        // served, and a request without Accept stays served.
        accept_seen = true;
        for (const char* ok : {"application/sdp", "application/*", "*/*"})
            if (contains_text(value, ok))
                accepts_sdp = true;
    } else if (named("CSeq", {})) {
        // Compares only the method behind the number: "8 INVITE" in an OPTIONS request gives 400.
        // A value without a blank passes this rule.
        const size_t sp = value.find_first_of(" \t");
        if (sp != std::string_view::npos && trim_view(value.substr(sp)) != method)
            return 400;
    } else if (named("Content-Length", "l")) {
        // A sign counts as a non-digit, so "-5" is refused while "0005" passes. Whether the number
        // fits the body is not judged here.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            return 400;
    } else if (named("From", "f") || named("To", "t") || named("Contact", "m")) {
        // An addr-spec outside "<>" ends at the first ";": "?" or "," before it is not allowed.
        if (value.find('<') == std::string_view::npos && value != "*") {
            // "sip:a@b?x=y;tag=1" gives the part "sip:a@b?x=y" and 400, whereas a "?" behind the
            // first ";" is not looked at. A comma is let through in Contact, where it separates
            // several addresses; a "?" is refused there too.
            const std::string_view spec = value.substr(0, value.find(';'));
            if (spec.find_first_of("?,") != std::string_view::npos && !named("Contact", "m"))
                return 400;
            if (spec.find('?') != std::string_view::npos)
                return 400;
        }
    }
    return 0;
}
}  // namespace

// Returns the status to refuse the request with, or 0. The first broken rule decides: the version,
// then the URI, then the headers in the order received. The Accept verdict comes last, since a
// later Accept line can still add SDP. DecodeSipMessage calls it for requests the stack has
// already found valid.
uint16_t KXSipMsgDecoder::RequestRuleCode(const char* text, uint32_t length)
{
    // Read in place: this runs on every request received.
    std::string_view in(text, length);
    const size_t end = in.find("\r\n\r\n");
    if (end != std::string_view::npos)
        in = in.substr(0, end + 2);
    // Request line: method, URI, version.
    const size_t eol = in.find('\n');
    std::string_view line = trim_view(in.substr(0, eol == std::string_view::npos ? in.size() : eol));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const size_t sp1 = line.find(' ');
    // The first and last blank bound the URI, so blanks inside it stay part of it. With a single
    // blank both positions are the same and no version can be told apart.
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return 0;  // the stack's own parser judges malformed request lines
    const std::string_view method = line.substr(0, sp1);
    const std::string_view uri = trim_view(line.substr(sp1 + 1, sp2 - sp1 - 1));
    // In "OPTIONS sip:a@b SIP/7.0" the blanks are at 7 and 15; the text behind the second is
    // "SIP/7.0", which gives 505 before another rule is tried.
    if (!same_text(trim_view(line.substr(sp2 + 1)), "SIP/2.0"))
        return 505;
    // Headers ("?") after the host part; the user part may hold "?" itself (RFC 3261 25.1).
    const size_t at = uri.rfind('@');
    const std::string_view scheme = c_text(uri);
    auto starts = [&](std::string_view prefix) {
        return scheme.size() >= prefix.size() && ::strncasecmp(scheme.data(), prefix.data(), prefix.size()) == 0;
    };
    // The search starts at the last "@", or at the beginning when there is none: "sip:a?b@host"
    // passes, "sip:u@host?x=y" and "sip:host?x=y" give 400. URIs of other schemes are not tested.
    if ((starts("sip:") || starts("sips:")) &&
        uri.find('?', at == std::string_view::npos ? 0 : at) != std::string_view::npos)
        return 400;
    // Header lines, folded continuations joined; each header is judged once it is complete.
    bool accepts_sdp = true;
    bool accept_seen = false;
    bool have = false;  // a header is open
    // Both are views into the received text; a copy is made only when a header is folded.
    std::string_view name, value;
    std::string folded;  // the open header's value once a continuation line joined it
    bool is_folded = false;
    auto judge = [&]() -> uint16_t {
        if (!have)
            return 0;
        return header_rule(method, name, is_folded ? std::string_view(folded) : value, accepts_sdp, accept_seen);
    };
    size_t pos = eol;
    while (pos != std::string_view::npos && pos + 1 < in.size()) {
        const size_t next = in.find('\n', pos + 1);
        std::string_view h = in.substr(pos + 1, (next == std::string_view::npos ? in.size() : next) - pos - 1);
        pos = next;
        if (!h.empty() && h.back() == '\r')
            h.remove_suffix(1);
        if (h.empty())
            break;
        // A blank-led line right after the request line has no header to continue, so it is not
        // joined but read as a header line of its own.
        if ((h[0] == ' ' || h[0] == '\t') && have) {
            // "folded" still holds the text of an earlier folded header. The first continuation
            // therefore starts it afresh from value, and later ones append.
            if (!is_folded)
                folded.assign(value);
            is_folded = true;
            folded.append(" ").append(trim_view(h));
            continue;
        }
        const size_t colon = h.find(':');
        if (colon == std::string_view::npos)
            continue;
        // This judges the previous header, now known to have no more continuations, and so must
        // run before name and value are overwritten below.
        if (const uint16_t code = judge())
            return code;
        have = true;
        is_folded = false;
        name = trim_view(h.substr(0, colon));
        value = trim_view(h.substr(colon + 1));
    }
    // The last header has no successor to trigger its check in the loop.
    if (const uint16_t code = judge())
        return code;
    return accepts_sdp ? 0 : 406;
}

// Decodes into a fresh call object, refuses it or passes it on, and releases the event context
// and, unless the table keeps it, the object. The result is 0 on every path; the outcome shows in
// the answers sent, the call table and the events posted.
int KXSipMsgDecoder::DecodeSipMessage(NetworkEvent* event)
{
    Sdf_st_error err;
    SipTranspAddr sender;
    // The target is a field of fixed size, hence the bounded copy. Malformed sends the answers it
    // builds from text to this address.
    copy_address(sender.dIpv4, event->GetPeerAddress());
    sender.dPort = event->GetPeerPort();

    Sdf_st_callObject* call = nullptr;
    if (!sdf_ivk_uaInitCall(&call, &err))
        return 0;
    sdf_ivk_uaSetReceivedFrom(call, &sender, &err);
    Sdf_st_eventContext* context = nullptr;
    sdf_ivk_uaInitEventContext(&context, &err);

    const char* data = reinterpret_cast<const char*>(event->GetData());
    const uint32_t length = event->GetLength();
    Sdf_ty_messageValidity validity =
        length ? sdf_ivk_uaDecodeMessage(call, data, length, Sdf_en_optDecodeBodies, context, &err) : Sdf_en_invalid;
    // The decoder did not run on an empty message, so the error code that Malformed logs and tests
    // is set here.
    if (length == 0)
        err.errCode = Sdf_en_parserError;

    SipMessage* message = message_of(call);
    // True only for a request that sits in the server transaction, which is why pUasTransaction is
    // used below without a null test.
    const bool request = is_request(message) && call->pUasTransaction->pSipMsg == message;
    if (request)
        call->pUasTransaction->dSocket = event->GetConnection();
    else if (call->pUacTransaction)
        call->pUacTransaction->dSocket = event->GetConnection();
    const std::string method = method_of(message);
    KX_DIAG("DecodeSipMessage -- %s transaction, method %s, call_id: %s", request ? "UAS" : "UAC", method.c_str(),
        call_id_of(call));

    bool keep = false;
    if (request && method == "INVITE" && manager_->IsCallsBlocked()) {
        // The caller is told to try again later rather than left to retransmit into silence.
        const LogBudget::Verdict verdict = held_off_budget().take();
        if (verdict.skipped)
            Warn("%u more INVITEs refused while calls are blocked.", verdict.skipped);
        if (verdict.log)
            Warn("Refusing INVITE with 480: calls are blocked.");
        // The refusal does not depend on the log budget. A retransmission gets no second 480 here,
        // and an INVITE that could not be decoded goes to Malformed, as it does when calls are not
        // blocked.
        if (validity == Sdf_en_valid)
            manager_->RejectRequest(call, 480);
        else if (validity == Sdf_en_invalid)
            Malformed(event, call, err, sender);
    } else {
        bool to_tag = false;
        Sdf_st_callObjectKey* key = nullptr;
        // to_tag tells whether pRemoteAddr of the key carries a tag. It stays false when the key
        // cannot be read, and Valid then treats the message as one outside every dialog.
        if (sdf_ivk_uaGetCallObjectKeyFromCallObject(call, &key, &err)) {
            Sdf_ty_u32bit tags = 0;
            to_tag = key->pRemoteAddr && sip_getTagCountFromHdr(key->pRemoteAddr, &tags, &err) && tags > 0;
            sdf_ivk_uaFreeCallObjectKey(key);
        }
        // An INVITE without Contact is an RFC 2543 one (the stack answers to its From); a Contact
        // that gives no address is refused.
        if (validity == Sdf_en_valid && request && method == "INVITE" && contact_without_address(message)) {
            // Marking it invalid sends it to Malformed. Sdf_en_noUaError is none of the codes
            // treated specially there, so the answer stays 400.
            validity = Sdf_en_invalid;
            err.errCode = Sdf_en_noUaError;
        }
        // Stays 0 for responses, retransmissions and requests that were not decoded; the branches
        // below depend on that.
        uint16_t rule = (validity == Sdf_en_valid && request) ? RequestRuleCode(data, length) : 0;
        // A session needs a description it can read (RFC 3261 8.2.3): the phone never answers such an
        // INVITE with an offer of its own.
        if (rule == 0 && validity == Sdf_en_valid && request && method == "INVITE" && offer_unreadable(message))
            rule = 415;
        // The order matters: a retransmission is dropped before anything can answer it. An ACK
        // that breaks a text rule gets no refusal and, being valid to the stack, goes on to Valid.
        if (validity == Sdf_en_discarded)
            KX_INFO("Remote retransmission.");
        else if (rule != 0 && method != "ACK")
            manager_->RejectRequest(call, rule);
        else if (validity == Sdf_en_invalid)
            Malformed(event, call, err, sender);
        else
            keep = !Valid(event, call, message, to_tag, context);
    }
    // A kept object lives on under the reference created above, so freeing it here would pull it
    // from under the table. The count is logged first, because the object may be gone after the
    // call.
    if (!keep) {
        KX_DEBG("Freeing temporary call object in decoder. RefCount: %d", ref_count(call));
        sdf_ivk_uaFreeCallObject(&call);
    }
    sdf_ivk_uaFreeEventContext(context);
    return 0;
}

// Answers a request that was found invalid; a malformed response gets nothing. The budget's
// verdict steers log lines and has no say in whether an answer is sent. The Via correction has to
// come before the answer is formed.
void KXSipMsgDecoder::Malformed(NetworkEvent* event, Sdf_st_callObject* call, Sdf_st_error& err, SipTranspAddr& sender)
{
    // A flood of junk writes a few lines per period and a count of the rest.
    const LogBudget::Verdict verdict = malformed_budget().take();
    if (verdict.skipped)
        Warn("%u more malformed datagrams not logged.", verdict.skipped);
    if (verdict.log)
        Err("Decoding the received message failed (%d).", static_cast<int>(err.errCode));
    const char* data = reinterpret_cast<const char*>(event->GetData());
    if (!IsRequestText(data, event->GetLength())) {
        if (verdict.log)
            Warn("Ignoring received malformed client transaction.");
        return;
    }
    SipMessage* message = call->pUasTransaction ? call->pUasTransaction->pSipMsg : nullptr;
    // Takes effect only where RejectRequest forms the answer. An answer built from the text is a
    // 400 whatever the error was.
    uint16_t code = 400;
    if (err.errCode == Sdf_en_nonSipUrlError) {
        Err("Non SIP URL received in From/Contact headerin incoming SIP message. Returning 501 response.\n");
        code = 501;
    } else if (err.errCode == Sdf_en_viaTransportMismatch && message) {
        Sdf_st_error e2;
        SipHeader* via = nullptr;
        if (!sip_getHeaderAtIndex(message, SipHdrTypeVia, &via, 0, &e2)) {
            Err("Failed To Get topmost Via header.");
        } else {
            // A response is sent by its topmost Via, so the protocol named there is set to the
            // transport the message came on, TCP when GetExtra() is set. The answer itself remains
            // a 400.
            if (!sip_setSentProtocolInViaHdr(via, event->GetExtra() ? "SIP/2.0/TCP" : "SIP/2.0/UDP", &e2))
                Err("Failed to correct Sentby in topmost Via header.");
            sip_freeSipHeader(via);
        }
    }
    if (message == nullptr || !HasDialogHeaders(message)) {
        // The stack could not read the request far enough: answer from its own text.
        const std::string answer = BadRequestAnswer(data, event->GetLength());
        if (answer.empty()) {
            if (verdict.log)
                Warn("Malformed request without a Via header dropped.");
            return;
        }
        // Goes straight to the sender's address, as the call object lacks the headers a response
        // needs.
        if (!sip_sendToNetwork(answer.data(), static_cast<Sdf_ty_u32bit>(answer.size()), &sender,
                event->GetExtra() ? Sdf_en_protoTcp : Sdf_en_protoUdp, &err))
            Err("sip_sendToNetwork failed for received malformed request.");
        return;
    }
    const std::string method = method_of(message);
    if (method.empty()) {
        Err("Getting method from sipmessage Failed.");
        return;
    }
    if (method == "ACK")
        return;  // an ACK is never answered
    manager_->RejectRequest(call, code);
}

// Sends a message that already stands in a transaction: a refusal the stack left there, or the BYE
// that ends a second dialog. Returns false when there is no message or the send fails; CheckVIAHdr
// gets the message before it goes out.
bool KXSipMsgDecoder::SendPrepared(Sdf_st_callObject* call, Sdf_st_transaction* transaction)
{
    Sdf_st_error err;
    if (transaction == nullptr || transaction->pSipMsg == nullptr)
        return false;
    KX::GetSignallingPort()->CheckVIAHdr(call, transaction->pSipMsg);
    if (!sdf_ivk_uaSendCallToPeer(
            call, transaction->pSipMsg, Sdf_en_optUpdateState | Sdf_en_optKeepCopy, 0, nullptr, &err)) {
        Err("Sending to Network failed.");
        return false;
    }
    return true;
}

// Returns true when the caller still has to free the temporary call, and false only for an INVITE
// whose object the table now holds. A wrong result either leaks the object or frees one in use.
bool KXSipMsgDecoder::Valid(
    NetworkEvent* event, Sdf_st_callObject* call, SipMessage* message, bool to_tag, Sdf_st_eventContext* context)
{
    Sdf_st_error err;
    // The call the message belongs to is looked up once: the receive-port check and the hand-over
    // below use the same reference, which is given back on every way out.
    struct Known {
        KXSessionManager* manager;
        CallObjectHashKey lookup;
        Sdf_st_callObject* call = nullptr;
        // The table lock is taken for the fetch and again for the release, not in between.
        // Meanwhile the reference alone keeps the known call alive, so MatchedCall and the
        // refusals run without the lock.
        ~Known()
        {
            if (call) {
                CallObjectHashGuard guard(manager);
                sdf_ivk_uaHashRelease(guard.get(), &lookup);
            }
        }
    } known {manager_, {call->pCommonInfo ? call->pCommonInfo->pKey : nullptr, nullptr}};
    // The lookup borrows the key inside call, which therefore has to outlive this struct; the
    // caller frees call after Valid has returned. Without a key nothing is fetched and nothing is
    // released.
    if (known.lookup.pKey) {
        CallObjectHashGuard guard(manager_);
        known.call = static_cast<Sdf_st_callObject*>(sdf_ivk_uaHashFetch(guard.get(), &known.lookup));
    }
    KX::SipProfilePort* profiles = manager_->GetProfileManager();
    uint16_t code = 0;
    bool port_match = true;
    bool valid = true;
    Sdf_st_initData* profile = nullptr;
    if (profiles) {
        // The lock covers both fetching the profile and validating against it, as the pointer is
        // used throughout. Without a profile manager the check is skipped and valid stays true.
        profiles->Lock().lock();
        profile = profiles->GetProfile(0);
        valid = ValidateAgainstProfile(call, known.call, profile, event->GetLocalPort(), code, port_match, err);
        profiles->Lock().unlock();
    }
    // Must come before the test of valid, which is false in this case too: a message for another
    // port is dropped without an answer, not refused.
    if (!port_match) {
        Err("Port matching failed. Ignoring SIP message.");
        return true;
    }
    sdf_ivk_uaUpdateTransactionOnReceive(call, message, context, &err);
    KX_DEBG("Profile validation response code: %d(%s)", code, valid ? "Ok" : "Failure");
    const bool request = is_request(message);
    const std::string method = method_of(message);
    if (!valid) {
        if (!request || method == "ACK")
            return true;
        // 400 stands in when validation failed without giving a code.
        manager_->RejectRequest(call, code ? code : 400);
        return true;
    }

    if (call->pCommonInfo == nullptr) {
        Err("Failed to sdf_ivk_uaGetCommonInfoFromCallObject.");
        return true;
    }
    if (known.call) {
        // Whatever comes of the merge, the temporary object remains the caller's to free, and
        // Known's destructor gives the table's reference back.
        MatchedCall(known.call, call, message, context);
        KX_DEBG("Releasing Hash for call object in message decoder. RefCount: %d", ref_count(known.call));
        return true;
    }
    KX_INFO("Parsing message: call not found in hash.");
    if (profiles) {
        profiles->Lock().lock();
        // Fetched anew, because the lock that covered the earlier pointer has been released since.
        Sdf_st_initData* p0 = profiles->GetProfile(0);
        const bool set = p0 && sdf_ivk_uaSetInitDataInCallObject(call, p0, &err);
        profiles->Lock().unlock();
        if (!set) {
            Err("Setting profile in Call object failed.");
            return true;
        }
    }
    // Without a tag the message belongs to no dialog yet: a response has nothing to answer to and
    // is dropped, a request may start a call.
    if (!to_tag) {
        if (!request)
            return true;
        // The stack gets the address of a copy, so call itself still names this object when it is
        // compared with the table's entry below.
        Sdf_st_callObject* handed = call;
        if (sdf_ivk_uaHandleCall(&handed, context, &err)) {
            // A new call that the new-call callback entered into the table keeps this reference.
            if (method != "INVITE")
                return true;
            CallObjectHashGuard guard(manager_);
            Sdf_st_commonInfo* ci = call->pCommonInfo;
            CallObjectHashKey key {ci ? ci->pKey : nullptr, nullptr};
            const bool in_table = key.pKey && sdf_ivk_uaHashFetch(guard.get(), &key) == call;
            // Gives back the reference the fetch just took. The one the object was created with
            // stays behind for the table, which is why the result is then false.
            if (in_table)
                sdf_ivk_uaHashRelease(guard.get(), &key);
            return !in_table;
        }
        if (err.errCode == Sdf_en_invalidCSeq) {
            if (method != "ACK")  // an ACK is never answered
                manager_->RejectRequest(call, 400);
        } else if (err.errCode == Sdf_en_methodNotAllowed || err.errCode == Sdf_en_extensionNotSupported) {
            // The refusal is taken from the server transaction as it stands and sent;
            // RejectRequest is not involved.
            SendPrepared(call, call->pUasTransaction);
        }
        return true;
    }
    // Reached with a tag but no known call. ACKs and responses to methods other than INVITE are
    // ignored, a response to an INVITE is acknowledged, and other requests are refused with 481.
    if (method == "ACK" || (!request && method != "INVITE")) {
        KX_INFO("Ignore incoming message (method: %s)", method.c_str());
    } else if (!request) {
        if (!sdf_fn_uaUpdateCallConstants(call, message, &err)) {
            Err("sdf_fn_uaUpdateCallConstants failed");
            return true;
        }
        // This temporary object never sent the INVITE, so the state and the local CSeq are set by
        // hand before SendAck runs. An ACK has to carry the sequence number of the INVITE it
        // acknowledges.
        call->pCallInfo->dState = Sdf_en_finalFailureReceived;
        SipHeader* cseq = nullptr;
        if (sip_getHeader(message, SipHdrTypeCseq, &cseq, &err)) {
            Sdf_ty_u32bit seq = 0;
            if (sip_getSeqNumFromCseqHdr(cseq, &seq, &err) && call->pCommonInfo)
                call->pCommonInfo->dLocalCseq = seq;
            sip_freeSipHeader(cseq);
        }
        // The ACK replaces the answer in the transaction: its code is read first.
        Sdf_ty_u16bit code = 0;
        const bool success =
            sdf_ivk_uaGetRespCodeFromSipMessage(message, &code, &err) == Sdf_co_success && code >= 200 && code < 300;
        manager_->SendAck(call);
        // A 2xx of a dialog the phone never took (a forking proxy's second answer) is acknowledged,
        // then that dialog ends at once (RFC 3261 13.2.2.4); the call the phone has goes on.
        if (success) {
            // Replaces the failure state set for the ACK before the BYE is formed.
            call->pCallInfo->dState = Sdf_en_callEstablished;
            if (sdf_ivk_uaFormRequest("BYE", call, &err) != Sdf_co_success ||
                !SendPrepared(call, call->pUacTransaction))
                Err("Ending the second dialog of the INVITE failed.");
        }
    } else {
        manager_->RejectRequest(call, 481);
    }
    return true;
}

// Applies a message to the call found in the table in three steps: compare the dialogs, let the
// stack update matched, then answer what the stack would not take. RejectRequest is given the
// temporary call, so these refusals are not formed in the known call; a refusal the stack prepared
// itself is sent from matched.
void KXSipMsgDecoder::MatchedCall(
    Sdf_st_callObject* matched, Sdf_st_callObject* call, SipMessage* message, Sdf_st_eventContext* context)
{
    Sdf_st_error err;
    const std::string method = method_of(message);
    Sdf_ty_u8bit result = 0;
    if (!sdf_ivk_uaCompareCallObjectKeys(matched, call, message, &result, &err)) {
        Err("Comparison of call object keys failed.");
        return;
    }
    // A request that names no dialog of the call still gets a final answer: a new INVITE that reuses
    // the call's Call-ID from another dialog is refused as a merged request (482), anything else as
    // outside every dialog (481); an ACK is never answered.
    auto refuse = [&] {
        if (is_request(message) && method != "ACK")
            manager_->RejectRequest(call, method == "INVITE" ? 482 : 481);
    };
    switch (result) {
    case Sdf_en_differentCalls:
        Err("Comparison function says: different calls.");
        return;
    case Sdf_en_differentLegs:
        if (method != "REGISTER") {
            Err("Comparison function says: different call legs");
            refuse();
            return;
        }
        KX_DIAG("Comparison function: assume different legs to be the same for REGISTER");
        break;
    case Sdf_en_partialMatch:
        if (method != "CANCEL") {
            Err("Comparison function says: overlap dialing.");
            refuse();
            return;
        }
        // A CANCEL carries the To of its INVITE, without the tag the answer added.
        KX_DIAG("Comparison function: CANCEL of the call's INVITE.");
        break;
    case Sdf_en_sameCallLeg:
        KX_DIAG("Comparison function says: same call leg.");
        break;
    default:
        break;
    }
    // Absent parts read as 0, so the states can be logged for a call that has just one
    // transaction. They steer nothing.
    auto states = [](Sdf_st_callObject* c) {
        return std::make_tuple(static_cast<int>(c->pCallInfo ? c->pCallInfo->dState : 0),
            static_cast<int>(c->pUacTransaction ? c->pUacTransaction->dTransactionState : 0),
            static_cast<int>(c->pUasTransaction ? c->pUasTransaction->dTransactionState : 0));
    };
    auto [s1, c1, u1] = states(matched);
    KX_DEBG("Before UpdateCallDetails Call obj.state=%d, UAC state=%d, UAS state=%d", s1, c1, u1);
    // Again a copy of the pointer is handed over, so matched still names the known call for the
    // log lines and answers that follow.
    Sdf_st_callObject* original = matched;
    const Sdf_ty_s32bit update = sdf_ivk_uaUpdateCallDetails(&original, call, context, &err);
    auto [s2, c2, u2] = states(matched);
    KX_DEBG("After UpdateCallDetails Call obj.state=%d, UAC state=%d, UAS state=%d", s2, c2, u2);
    switch (update) {
    case Sdf_en_updateDone:
        return;
    case Sdf_en_updateRetransmission:
        KX_INFO("Message was discarded as a retransmission. Method=%s", method.c_str());
        return;
    case Sdf_en_updateFailed:
        if (err.errCode == Sdf_en_invalidCSeq) {
            // A CSeq number of 2^31 or more (RFC 3261 8.1.1.5), as outside a dialog.
            if (is_request(message) && method != "ACK")
                manager_->RejectRequest(call, 400);
        } else if (err.errCode == Sdf_en_methodNotAllowed || err.errCode == Sdf_en_extensionNotSupported) {
            // The overlap transaction is preferred when it holds a message; otherwise the refusal
            // is taken from the server transaction.
            Sdf_st_transaction* t = matched->pOverlapTransaction && matched->pOverlapTransaction->pSipMsg
                ? matched->pOverlapTransaction
                : matched->pUasTransaction;
            if (t == nullptr)
                Err("Getting transaction info failed.");
            else
                SendPrepared(matched, t);
        }
        Err("sdf_ivk_uaUpdateCallDetails Failed.");
        return;
    default:
        if (method.empty())
            Err("Failed to get Method from message.");
        Err("Invalid message (wrong state transition): %s", method.c_str());
        // Every request but ACK ends in a final answer here. A BYE gets 200 through RejectRequest,
        // and the KX_Sip_Bye event reports the end of matched on this side. An INVITE gets 491,
        // which asks the peer to try again later, and other requests get 500.
        if (method == "BYE") {
            Warn("Sending OK on BYE.");
            manager_->RejectRequest(call, 200);
            manager_->PostEvent(new SipEvent(KX_Sip_Bye, matched), false);
        } else if (is_request(message) && method != "ACK") {
            // A request the call cannot take now gets a final answer all the same.
            manager_->RejectRequest(call, method == "INVITE" ? 491 : 500);
        }
        return;
    }
}

// True lets the message go on. On false, response_code may hold the status to refuse with, and
// port_match is false when the message came in on the wrong port. The profile is read here, so the
// caller holds the profile lock.
bool KXSipMsgDecoder::ValidateAgainstProfile(Sdf_st_callObject* call, Sdf_st_callObject* known,
    Sdf_st_initData* profile, uint16_t local_port, uint16_t& response_code, bool& port_match, Sdf_st_error& err)
{
    KX_DEBG("Validating call against profile...");
    bool validate = true;
    {
        // The guard has a block of its own, so the configuration is released before the checks
        // start.
        sip_config_RA guard;
        validate = KXConfigManager::instance()->sip_config().validate_sip_msg;
    }
    // With validation off the port check does not run either, and port_match keeps the true it had
    // in Valid.
    if (!validate) {
        KX_DEBG("Validation against profile is disabled. Returning success.");
        return true;
    }
    SipMessage* message = message_of(call);
    const std::string method = method_of(message);
    if (method.empty()) {
        Err("Getting method from sipmessage failed.");
        return false;
    }
    // OPTIONS is let through before the URI and port checks, so a probe for another user or port
    // still reaches the stack.
    if (method == "OPTIONS") {
        KX_DEBG("Ignoring profile validation for OPTIONS request.");
        return true;
    }
    switch (sdf_ivk_uaValidateUri(call, profile, &response_code, &err)) {
    case 0:
        // The two failures differ for the peer: when a port cannot be read, Valid refuses the
        // request, whereas a port that does not match makes it drop the message in silence.
        if (!CheckReceivePort(call, known, profile, local_port, port_match)) {
            Err("Failed to validate recv port.");
            return false;
        }
        if (!port_match) {
            Warn("SIP Message got on incorrect port: Dropping message.");
            return false;
        }
        KX_DEBG("Validation against profile was successfull.");
        return true;
    case 3:
        Err("Validation against profile failed (Hint: check that Via exists)");
        return false;
    case 2:
        Err("Validation against profile discarded (Hint: check Via doesn't point to itself)");
        return false;
    default:
        KX_DEBG("Validation against profile failed: invalid message.");
        return false;
    }
}

// Compares the port the message came in on, the port expected of this call and the port the
// message itself names. The return value says whether the ports could be determined; the verdict
// is in port_match.
bool KXSipMsgDecoder::CheckReceivePort(
    Sdf_st_callObject* call, Sdf_st_callObject* known, Sdf_st_initData* profile, uint16_t local_port, bool& port_match)
{
    // A local port of 0 gives nothing to compare, so the message passes.
    if (local_port == 0) {
        port_match = true;
        return true;
    }
    Sdf_st_error err;
    // -1 stands for "no known call gave a port"; requests and responses each fill it in their own
    // way below.
    int expected = -1;
    if (known && known->pInitData && known->pInitData->pTransport)
        expected = known->pInitData->pTransport->dPort;
    SipMessage* message = message_of(call);
    int message_port = 5060;
    if (is_request(message)) {
        if (expected < 0) {
            const std::string method = method_of(message);
            if (method.empty()) {
                Err("Failed to get Method from message.");
                return false;
            }
            // An ACK without a known call passes before the profile's port is consulted.
            if (method == "ACK") {
                port_match = true;
                return true;
            }
            expected = (profile && profile->pTransport) ? profile->pTransport->dPort : 5060;
        }
        SipReqLine* line = nullptr;
        if (!sip_getReqLineFromSipReqMsg(message, &line, &err)) {
            Err("Failed to get requestline from message.");
            return false;
        }
        Sdf_ty_u16bit port = 0;
        if (!sip_getPortFromReqLine(line, &port, &err)) {
            Err("Failed to get addrspec from req-line.");
            sip_freeSipReqLine(line);
            return false;
        }
        // A port of 0 means the URI names none, and SIP's default of 5060 applies.
        message_port = port ? port : 5060;
        sip_freeSipReqLine(line);
    } else {
        SipHeader* via = nullptr;
        if (!sip_getHeaderAtIndex(message, SipHdrTypeVia, &via, 0, &err)) {
            Err("Failed To Get topmost Via header.");
            return false;
        }
        Sdf_ty_s8bit* sent_by = nullptr;
        if (!sip_getSentByFromViaHdr(via, &sent_by, &err) || sent_by == nullptr) {
            Err("Failed To Get SentBy from Via Header.");
            sip_freeSipHeader(via);
            return false;
        }
        const std::string text(sent_by, ::strnlen(sent_by, 255));
        const size_t colon = text.find(':');
        message_port = colon == std::string::npos ? 5060 : std::atoi(text.c_str() + colon + 1);
        sip_freeSipHeader(via);
        // Without a known call a response has nothing but its own Via to go by, so the check comes
        // down to the local port against the Via's port.
        if (expected < 0)
            expected = message_port;
    }
    // All three must agree: with local and expected port 5062, a request URI without a port counts
    // as 5060 and the message does not match.
    port_match = local_port == expected && expected == message_port;
    KX_DEBG("Receive port check: local %d, expected %d, message %d", local_port, expected, message_port);
    return true;
}
