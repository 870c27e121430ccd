// Decoding of received SIP text (per-header pre-scan, forgiving hooks, body typing) and encoding.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sipkit/header_kinds.h"
#include "sipkit/osip_memory.h"

using namespace sipkit;

namespace sipkit {

namespace {

// osip's parser tables must exist before the first message is parsed.
const int kParserReady = (parser_init(), osip_set_allocators(osipAllocate, osipResize, osipRelease), 0);

osip_message_t* parseHeadThenBody(std::string_view head, std::string_view body, bool fragment);
size_t headLength(std::string_view text);
bool oneEmptyLine(std::string_view head);

// Splits a header value at commas outside quotes and angle brackets.
std::vector<std::string> splitTopLevel(const std::string& v)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    int angle = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (quoted) {
            cur += c;
            if (c == '\\' && i + 1 < v.size())
                cur += v[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        if (c == '<')
            ++angle;
        if (c == '>' && angle > 0)
            --angle;
        if (c == ',' && angle == 0) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

bool valueParses(const KindOps* k, const std::string& value)
{
    if (!k->list && !k->single)
        return true;
    if (value.find('\0') != std::string::npos)
        return true;  // osip judges values with NUL bytes itself
    std::vector<std::string> parts = k->commaList ? splitTopLevel(value) : std::vector<std::string> {value};
    for (const auto& p : parts) {
        void* e = nullptr;
        if (p.empty() || k->ops->parse(p.c_str(), &e) != 0)
            return false;
        k->ops->free(e);
    }
    return true;
}

struct RawLine {
    std::string name, value;
};

// Header lines of the head of a message (after the start line), unfolded.
std::vector<RawLine> headerLines(const std::string& head, std::string& startLine, bool lenient = false)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= head.size()) {
        size_t e = head.find('\n', pos);
        std::string l = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (!lines.empty() && !l.empty() && (l[0] == ' ' || l[0] == '\t') && lines.size() > 1)
            lines.back().append(" ").append(trim(l));
        else
            lines.push_back(l);
        if (e == std::string::npos)
            break;
        pos = e + 1;
    }
    startLine = lines.empty() ? std::string {} : lines.front();
    std::vector<RawLine> out;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (trim(lines[i]).empty())
            continue;
        size_t c = lines[i].find(':');
        if (c == std::string::npos) {
            if (lenient)
                continue;
            fail(Sdf_en_parserError, "header line without colon");
        }
        out.push_back({trim(lines[i].substr(0, c)), trim(lines[i].substr(c + 1))});
    }
    return out;
}

std::string contentTypeText(const osip_content_type_t* ct)
{
    if (ct == nullptr || ct->type == nullptr)
        return {};
    std::string t = lower(ct->type) + "/" + lower(ct->subtype ? ct->subtype : "");
    return t;
}

}  // namespace

SipMsgBody* newBody(en_SipMsgBodyType type, const std::string& contentType)
{
    auto* b = new SipMsgBody;
    b->dType = type;
    b->pImpl = new SipMsgBodyImpl;
    b->pImpl->contentType = contentType;
    return b;
}

SipMsgBody* bodyFromBytes(const std::string& contentType, const char* data, size_t len)
{
    std::string ct = lower(trim(contentType.substr(0, contentType.find(';'))));
    if (ct == "application/sdp" && !sip_checkMessageBody(contentType.c_str())) {
        SdpMessage* sdp = nullptr;
        Sdf_st_error err;
        if (!sdp_parseSdpMessage(data ? data : "", data ? (Sdf_ty_u32bit)len : 0, &sdp, &err))
            fail(Sdf_en_parserError, "bad SDP body");
        SipMsgBody* b = newBody(SipSdpBody, contentType);
        b->pImpl->sdp = sdp;
        return b;
    }
    std::string bytes(data ? data : "", data ? len : 0);
    if (ct == "message/sipfrag") {
        const std::string_view text(bytes);
        const size_t head = headLength(text);
        osip_message_t* o = oneEmptyLine(text.substr(0, head))
            ? parseHeadThenBody(text.substr(0, head), text.substr(head), true)
            : nullptr;
        if (o) {
            SipMsgBody* b = newBody(SipAppSipBody, contentType);
            b->pImpl->frag = newMessage(o, MSG_IS_RESPONSE(o) ? SipMessageResponse : SipMessageRequest);
            b->pImpl->data = bytes;
            return b;
        }
    }
    SipMsgBody* b =
        newBody(ct == "application/simple-message-summary" ? SipMessageSummaryBody : SipUnknownBody, contentType);
    b->pImpl->data = bytes;
    return b;
}

std::string bodyText(SipMsgBody* body)
{
    need(body);
    need(body->pImpl);
    if (body->dType == SipSdpBody && body->pImpl->sdp) {
        char* t = nullptr;
        Sdf_st_error err;
        if (!sdp_formSdpMessage(body->pImpl->sdp, &t, &err))
            fail(err.errCode, "SDP cannot be written");
        std::string s = t;
        std::free(t);
        return s;
    }
    if (body->dType == SipAppSipBody && body->pImpl->frag) {
        char* t = nullptr;
        size_t len = 0;
        osip_message_force_update(body->pImpl->frag->pImpl->osip);
        if (osip_message_to_str_sipfrag(body->pImpl->frag->pImpl->osip, &t, &len) != 0)
            fail(Sdf_en_parserError, "sipfrag cannot be written");
        std::string s(t, len);
        osip_free(t);
        return s;
    }
    return body->pImpl->data;
}

void syncBodies(SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    osip_list_special_free(&o->bodies, (void (*)(void*))osip_body_free);
    osip_list_init(&o->bodies);
    if (o->content_length) {
        osip_content_length_free(o->content_length);
        o->content_length = nullptr;
    }
    Sdf_ty_u32bit n = msg->slMessageBody.dSize;
    if (n == 0) {
        osip_message_force_update(o);
        return;
    }
    if (n == 1) {
        // A Content-Type placed on the message wins over the body's own type.
        auto* b = static_cast<SipMsgBody*>(msg->slMessageBody.ppElems[0]);
        std::string text = bodyText(b);
        if (o->content_type == nullptr) {
            std::string ct = b->pImpl->contentType.empty() ? "text/plain" : b->pImpl->contentType;
            osip_message_set_content_type(o, ct.c_str());
        }
        osip_message_set_body(o, text.data(), text.size());
    } else {
        if (o->content_type)
            osip_content_type_free(o->content_type);
        o->content_type = nullptr;
        std::string boundary = "kx" + randomHex(8);
        osip_message_set_content_type(o, ("multipart/mixed;boundary=" + boundary).c_str());
        for (Sdf_ty_u32bit i = 0; i < n; ++i) {
            auto* b = static_cast<SipMsgBody*>(msg->slMessageBody.ppElems[i]);
            std::string text = bodyText(b);
            osip_body_t* ob = nullptr;
            osip_body_init(&ob);
            ob->body = static_cast<char*>(osip_malloc(text.size() + 1));
            std::memcpy(ob->body, text.data(), text.size());
            ob->body[text.size()] = 0;
            ob->length = text.size();
            osip_body_set_contenttype(ob, b->pImpl->contentType.c_str());
            osip_list_add(&o->bodies, ob, -1);
        }
    }
    osip_message_force_update(o);
}

std::string encode(SipMessage* msg)
{
    (void)kParserReady;
    syncBodies(msg);
    osip_message_t* o = osipOf(msg);
    // The phone's own responses are written here directly: libosip2's writer formats each header into
    // a buffer of its own.
    std::string s;
    if (MSG_IS_RESPONSE(o) && writeResponseText(o, s))
        return s;
    char* t = nullptr;
    size_t len = 0;
    if (osip_message_to_str(o, &t, &len) != 0 || t == nullptr)
        fail(Sdf_en_parserError, "message cannot be written");
    s.assign(t, len);
    osip_free(t);
    return s;
}

// Turns osip's parsed bodies into kit bodies.
void takeBodies(SipMessage* msg)
{
    osip_message_t* o = osipOf(msg);
    std::string msgType = contentTypeText(o->content_type);
    std::string fullType;
    if (o->content_type) {
        char* s = nullptr;
        if (osip_content_type_to_str(o->content_type, &s) == 0 && s) {
            fullType = s;
            osip_free(s);
        }
    }
    for (int i = 0; i < osip_list_size(&o->bodies); ++i) {
        auto* ob = static_cast<osip_body_t*>(osip_list_get(&o->bodies, i));
        std::string ct = fullType;
        if (ob->content_type) {
            char* s = nullptr;
            if (osip_content_type_to_str(ob->content_type, &s) == 0 && s) {
                ct = s;
                osip_free(s);
            }
        } else if (msgType.rfind("multipart/", 0) == 0) {
            ct = "text/plain";
        }
        SipMsgBody* b = bodyFromBytes(ct, ob->body, ob->length);
        if (!sdf_listAppend(&msg->slMessageBody, b, nullptr)) {
            sip_freeSipMsgBody(b);
            throw std::bad_alloc();
        }
    }
}

namespace {

// One header line of the head as received (folded continuation lines not joined).
struct LineView {
    std::string_view name, value;
};

// Header lines of most requests and answers: the scan's list is made for them at once.
constexpr size_t kUsualHeaderLines = 24;

// URI scheme characters (RFC 3986 3.1), by ASCII alone.
bool schemeAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool schemeChar(char c) { return schemeAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// What the cheap scan of a datagram found: the head's header lines, the body as the
// Content-Length delimits it, and the kind of start line.
struct Scan {
    std::string_view head, body;
    std::string_view startLine;
    std::vector<LineView> lines;
    bool response = false;
    bool hasLength = false;
};

// A response's status line: "SIP/2.0", one space, a status of three digits in 100-699.
void checkStatusLine(std::string_view line)
{
    if (line.size() < 11 || !iequals(line.substr(0, 8), "SIP/2.0 "))
        fail(Sdf_en_parserError, "response of another SIP version");
    std::string_view code = line.substr(8, 3);
    for (char c : code)
        if (c < '0' || c > '9')
            fail(Sdf_en_parserError, "bad status code");
    if (line.size() > 11 && line[11] != ' ')
        fail(Sdf_en_parserError, "bad status code");
    if (code[0] < '1' || code[0] > '6')
        fail(Sdf_en_parserError, "status code outside 100-699");
}

// A request line: method, Request-URI and "SIP/" version, separated by single spaces.
void checkRequestLine(std::string_view line)
{
    size_t a = line.find(' ');
    size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (a == 0 || b == std::string_view::npos || b == a + 1 || b + 1 >= line.size() ||
        line.find(' ', b + 1) != std::string_view::npos)
        fail(Sdf_en_parserError, "bad request line");
    std::string_view version = line.substr(b + 1);
    if (version.size() < 5 || !iequals(version.substr(0, 4), "SIP/"))
        fail(Sdf_en_parserError, "bad request line");
}

// Splits a datagram into start line, header lines and body; checks the status line of a
// response and the Content-Length (one, a decimal number, not more than what arrived). A body
// longer than the Content-Length is cut to it. split is where the text's first CRLF CRLF begins.
Scan scanMessage(std::string_view text, size_t split)
{
    Scan s;
    size_t sepLen = 4;
    if (split == std::string_view::npos) {
        split = text.find("\n\n");
        sepLen = 2;
    }
    s.head = split == std::string_view::npos ? text : text.substr(0, split);
    s.body = split == std::string_view::npos ? std::string_view {} : text.substr(split + sepLen);
    size_t eol = s.head.find('\n');
    s.startLine = s.head.substr(0, eol);
    if (!s.startLine.empty() && s.startLine.back() == '\r')
        s.startLine.remove_suffix(1);
    s.response = s.startLine.size() >= 4 && iequals(s.startLine.substr(0, 4), "SIP/");
    if (s.response)
        checkStatusLine(s.startLine);
    else
        checkRequestLine(s.startLine);
    size_t pos = eol == std::string_view::npos ? s.head.size() : eol + 1;
    s.lines.reserve(kUsualHeaderLines);
    std::string_view length;
    int lengths = 0;
    while (pos < s.head.size()) {
        size_t e = s.head.find('\n', pos);
        std::string_view l = s.head.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
        pos = e == std::string_view::npos ? s.head.size() : e + 1;
        if (!l.empty() && (l[0] == ' ' || l[0] == '\t'))
            continue;  // folded continuation
        size_t c = l.find(':');
        if (c == std::string_view::npos)
            continue;  // judged by the full parse
        LineView v {trimView(l.substr(0, c)), trimView(l.substr(c + 1))};
        s.lines.push_back(v);
        if (iequals(v.name, "Content-Length") || iequals(v.name, "l")) {
            ++lengths;
            length = v.value;
        }
    }
    if (lengths > 1)
        fail(Sdf_en_parserError, "more than one Content-Length");
    if (lengths == 1) {
        s.hasLength = true;
        if (length.empty() || length.size() > 10)
            fail(Sdf_en_parserError, "bad Content-Length");
        uint64_t n = 0;
        for (char c : length) {
            if (c < '0' || c > '9')
                fail(Sdf_en_parserError, "bad Content-Length");
            n = n * 10 + (uint64_t)(c - '0');
        }
        if (n > s.body.size())
            fail(Sdf_en_parserError, "Content-Length larger than the message");
        s.body = s.body.substr(0, (size_t)n);
    }
    return s;
}

// Whether a text holds a CR that no LF follows.
bool hasLoneCr(std::string_view text)
{
    for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1))
        if (at + 1 == text.size() || text[at + 1] != '\n')
            return true;
    return false;
}

// The length of a message's head with its empty line (CRLF CRLF, else LF LF; the whole text without one).
size_t headLength(std::string_view text)
{
    size_t at = text.find("\r\n\r\n");
    if (at != std::string_view::npos)
        return at + 4;
    at = text.find("\n\n");
    return at == std::string_view::npos ? text.size() : at + 2;
}

// Whether libosip2 finds no empty line in a head before its last one, nor a lone CR.
bool oneEmptyLine(std::string_view head)
{
    while (head.size() >= 2 && (head.back() == '\n' || head.back() == '\r'))
        head.remove_suffix(1);
    return !hasLoneCr(head) && head.find("\n\n") == std::string_view::npos &&
        head.find("\n\r") == std::string_view::npos;
}

// A message (or a fragment) parsed by libosip2 from its head alone, which ends in its empty line, with
// the body attached here; null when either does not parse. libosip2 reads a body whenever the head has
// a Content-Type, so that header is taken out of the head it sees and set on the message afterwards, by
// the same function libosip2 would set it with (a second one is refused).
osip_message_t* parseHeadThenBody(std::string_view head, std::string_view body, bool fragment)
{
    std::string rest;
    rest.reserve(head.size());
    std::vector<std::string> types;
    bool inType = false, lengthSeen = false;
    for (size_t pos = 0; pos < head.size();) {
        const size_t e = head.find('\n', pos);
        const size_t next = e == std::string_view::npos ? head.size() : e + 1;
        const std::string_view line = head.substr(pos, next - pos);
        const bool first = pos == 0;
        pos = next;
        if (!first && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (inType)
                types.back().append(" ").append(trimView(line.substr(0, line.find_first_of("\r\n"))));
            else
                rest.append(line);
            continue;
        }
        const size_t colon = line.find(':');
        const std::string_view name =
            colon == std::string_view::npos ? std::string_view {} : trimView(line.substr(0, colon));
        inType = !first && (iequals(name, "Content-Type") || iequals(name, "c"));
        lengthSeen = lengthSeen || (!first && (iequals(name, "Content-Length") || iequals(name, "l")));
        if (inType)
            types.emplace_back(trimView(line.substr(colon + 1, line.find_first_of("\r\n") - colon - 1)));
        else
            rest.append(line);
    }
    osip_message_t* o = nullptr;
    if (osip_message_init(&o) != 0)
        throw std::bad_alloc();
    bool parsed = (fragment ? osip_message_parse_sipfrag(o, rest.data(), rest.size())
                            : osip_message_parse(o, rest.data(), rest.size())) == 0 &&
        osip_list_size(&o->bodies) == 0;
    for (size_t i = 0; parsed && i < types.size(); ++i)
        parsed = osip_message_set_content_type(o, types[i].c_str()) == 0;
    // libosip2 gives a head without a body a Content-Length of 0 when it has none.
    if (parsed && !lengthSeen && o->content_length) {
        osip_content_length_free(o->content_length);
        o->content_length = nullptr;
    }
    if (!parsed || !attachBody(o, body)) {
        osip_message_free(o);
        return nullptr;
    }
    return o;
}

// osip lowers the names of the headers it does not type; gives them back as written.
void restoreGenericNames(osip_message_t* o, const std::vector<std::string_view>& names)
{
    if (osip_list_size(&o->headers) != (int)names.size())
        return;
    for (int i = 0; i < osip_list_size(&o->headers); ++i) {
        auto* h = static_cast<osip_header_t*>(osip_list_get(&o->headers, i));
        if (h->hname && names[i].size() == std::strlen(h->hname) && iequals(h->hname, names[i]) &&
            names[i] != h->hname) {
            osip_free(h->hname);
            h->hname = static_cast<char*>(osip_malloc(names[i].size() + 1));
            std::memcpy(h->hname, names[i].data(), names[i].size());
            h->hname[names[i].size()] = 0;
        }
    }
}

// A parsed message must carry what every transaction needs; a Request-URI carries no headers.
void checkMandatory(osip_message_t* o)
{
    if (o->req_uri && osip_list_size(&o->req_uri->url_headers) > 0)
        fail(Sdf_en_parserError, "Request-URI with headers");
    if (osip_list_size(&o->vias) == 0 || o->from == nullptr || o->to == nullptr || o->call_id == nullptr ||
        o->cseq == nullptr || o->cseq->number == nullptr || o->cseq->method == nullptr)
        fail(Sdf_en_parserError, "message lacks Via, From, To, Call-ID or CSeq");
}

SipMessage* finish(osip_message_t* o)
{
    try {
        checkMandatory(o);
    } catch (...) {
        osip_message_free(o);
        throw;
    }
    SipMessage* msg = newMessage(o, MSG_IS_RESPONSE(o) ? SipMessageResponse : SipMessageRequest);
    try {
        takeBodies(msg);
    } catch (...) {
        sip_freeSipMessage(msg);
        throw;
    }
    return msg;
}

// The header-by-header path: each typed value is checked on its own; a bad one goes to the
// application's hook, which may forgive it (patched or dropped) or refuse the message.
SipMessage* decodeByHeader(const Scan& s, std::string_view body)
{
    std::string start;
    std::vector<RawLine> lines = headerLines(std::string(s.head), start);
    std::string rebuilt = start + "\r\n";
    std::vector<std::string> genericNames;
    for (auto& l : lines) {
        const KindOps* k = kindOps(kindOfName(l.name));
        if (!valueParses(k, l.value)) {
            SipHdrParseError e;
            std::string nameColon = l.name + ":";
            e.pName = dupOrNull(nameColon.c_str());
            e.pValue = dupOrNull(l.value.c_str());
            bool forgive = sip_reportHeaderError(nullptr, &e);
            std::string patched = e.pValue ? e.pValue : "";
            std::free(e.pName);
            std::free(e.pValue);
            if (!forgive)
                fail(Sdf_en_parserError, "bad " + l.name + " header");
            if (!valueParses(k, trim(patched)))
                continue;  // forgiven but still bad: dropped
            l.value = trim(patched);
        }
        if (kindOfName(l.name) == SipHdrTypeContentLength)
            l.value = std::to_string(body.size());
        rebuilt += l.name + ": " + l.value + "\r\n";
        if (!k->list && !k->single)
            genericNames.push_back(l.name);
    }
    rebuilt += "\r\n";
    osip_message_t* o = parseHeadThenBody(rebuilt, body, false);
    if (o == nullptr)
        fail(Sdf_en_parserError, "message does not parse");
    restoreGenericNames(o, std::vector<std::string_view>(genericNames.begin(), genericNames.end()));
    return finish(o);
}

}  // namespace

// Parses a message text. The whole text goes to osip first; only when that fails is it taken
// apart header by header, so that one bad header can be forgiven by the hook.
SipMessage* decodeText(const char* buf, size_t len)
{
    (void)kParserReady;
    std::string_view text(buf, len);
    // A quoted-pair may escape a NUL byte (RFC 3261 25.1), which no C string of the parser can hold:
    // in the head it is read as an escaped blank.
    const size_t split = text.find("\r\n\r\n");
    const size_t headEnd = std::min(split, text.size());
    const std::string_view escapedNul("\\\0", 2);
    if (text.substr(0, headEnd).find(escapedNul) != std::string_view::npos) {
        std::string copy(text);
        for (size_t at = copy.find(escapedNul); at != std::string::npos && at < headEnd;
             at = copy.find(escapedNul, at + 2))
            copy[at + 1] = ' ';
        return decodeText(copy.data(), copy.size());
    }
    Scan s = scanMessage(text, split);
    // libosip2 ends a header line at a lone CR too, where the scan goes on: such a head is refused, so
    // that both read the same header lines.
    if (hasLoneCr(s.head))
        fail(Sdf_en_parserError, "lone CR in the head");
    const std::string_view body = s.body;
    // The head osip sees must end where the scan's ends: libosip2 ends a line at an LF of its own too,
    // so an empty line of that kind ends its head earlier.
    const size_t headLen = headLength(text);
    const bool earlierEnd = !oneEmptyLine(text.substr(0, headLen));
    if (!s.hasLength || s.body.data() + s.body.size() != text.data() + text.size() || earlierEnd)
        return decodeByHeader(s, body);
    if (!s.response) {
        // A Request-URI of a scheme the phone does not serve is refused (416) once the rest is
        // read; libosip2 may not read such a URI, so a stand-in is parsed and the scheme kept.
        std::string_view uri = s.startLine.substr(s.startLine.find(' ') + 1);
        uri = uri.substr(0, uri.find(' '));
        std::string_view scheme = uri.substr(0, uri.find(':'));
        bool wellFormed = !scheme.empty() && scheme.size() < uri.size() && schemeAlpha(scheme[0]) &&
            std::all_of(scheme.begin(), scheme.end(), schemeChar);
        if (wellFormed && !(iequals(scheme, "sip") || iequals(scheme, "sips"))) {
            std::string_view method = s.startLine.substr(0, s.startLine.find(' '));
            std::string_view version = s.startLine.substr(s.startLine.rfind(' ') + 1);
            std::string swapped = std::string(method) + " sip:unsupported.invalid " + std::string(version);
            swapped.append(text.substr(s.startLine.size()));
            SipMessage* msg = decodeText(swapped.data(), swapped.size());
            osip_uri_t* u = osipOf(msg)->req_uri;
            if (u) {
                osip_free(u->scheme);
                u->scheme = static_cast<char*>(osip_malloc(scheme.size() + 1));
                std::memcpy(u->scheme, scheme.data(), scheme.size());
                u->scheme[scheme.size()] = 0;
            }
            return msg;
        }
    }
    osip_message_t* o = parseHeadThenBody(text.substr(0, headLen), body, false);
    if (o == nullptr)
        return decodeByHeader(s, body);
    // The untyped headers keep their order: each takes the name of the next line that names it.
    size_t next = 0;
    for (int i = 0; i < osip_list_size(&o->headers); ++i) {
        auto* h = static_cast<osip_header_t*>(osip_list_get(&o->headers, i));
        if (h->hname == nullptr)
            break;
        std::string_view name(h->hname);
        while (next < s.lines.size() && !iequals(s.lines[next].name, name))
            ++next;
        if (next == s.lines.size())
            break;
        std::string_view written = s.lines[next++].name;
        if (written != name)
            std::memcpy(h->hname, written.data(), written.size());  // same length
    }
    return finish(o);
}

// Recovers the start line and the headers a response needs from a request that does not parse.
SipMessage* recoverRequest(const char* buf, size_t len)
{
    std::string text(buf, len);
    size_t split = text.find("\r\n\r\n");
    std::string head = split == std::string::npos ? text : text.substr(0, split);
    std::string start;
    std::vector<RawLine> lines;
    lines = headerLines(head, start, true);
    std::string rebuilt = start + "\r\n";
    static const en_HeaderType keep[] = {SipHdrTypeVia, SipHdrTypeFrom, SipHdrTypeTo, SipHdrTypeCallId, SipHdrTypeCseq};
    for (auto& l : lines) {
        en_HeaderType k = kindOfName(l.name);
        if (std::find(std::begin(keep), std::end(keep), k) == std::end(keep))
            continue;
        if (!valueParses(kindOps(k), l.value))
            continue;
        rebuilt += l.name + ": " + l.value + "\r\n";
    }
    rebuilt += "\r\n";
    osip_message_t* o = nullptr;
    if (osip_message_init(&o) != 0)
        return nullptr;
    if (osip_message_parse(o, rebuilt.data(), rebuilt.size()) != 0 || !MSG_IS_REQUEST(o) || o->from == nullptr ||
        o->to == nullptr || o->call_id == nullptr || o->cseq == nullptr || osip_list_size(&o->vias) == 0) {
        osip_message_free(o);
        return nullptr;
    }
    return newMessage(o, SipMessageRequest);
}

}  // namespace sipkit

Sdf_ty_retVal sip_decodeMessage(
    const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, SipMessage** ppMsg, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pBuffer);
        need(ppMsg);
        *ppMsg = decodeText(pBuffer, dLength);
    });
}
