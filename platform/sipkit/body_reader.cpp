// Reading of a received body: a single body by its Content-Length, or the parts of a multipart one,
// nested multipart parts opened to a bounded depth.
#include <cstring>
#include <string>
#include <string_view>

#include "sipkit/internal.h"

namespace sipkit {

namespace {

// The value of a Content-Length header as libosip2 parsed it; false when it is no decimal number.
bool lengthOf(const osip_content_length_t* cl, size_t& n)
{
    const std::string_view v = cl && cl->value ? trimView(cl->value) : std::string_view {};
    if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    n = (size_t)std::stoull(std::string(v));
    return true;
}

// Multipart bodies are opened down to this level (the message's own body is the first): the parts of
// a nested one join the message's list of bodies in their place; a part nested deeper, or one of a
// multipart type that cannot be split, stays whole as a part of its own type.
constexpr int kMultipartLevels = 4;

bool attachParts(osip_list_t* into, std::string_view body, const std::string& boundary, int level);

// The boundary parameter of a multipart type, its quotes taken off; empty when there is none.
std::string boundaryOf(const osip_content_type_t* ct)
{
    std::string boundary;
    for (int i = 0; ct && i < osip_list_size(&ct->gen_params); ++i) {
        auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&ct->gen_params, i));
        if (p && p->gname && p->gvalue && iequals(p->gname, "boundary")) {
            boundary = p->gvalue;
            break;
        }
    }
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    return boundary;
}

// One part of a multipart body: its headers up to an empty line (lines ended by CRLF, LF or a lone CR,
// a line beginning with a blank continuing the one before), then its content. The first Content-Type
// is the part's type and is parsed once; the part's other headers are not kept. A part that is a
// multipart body itself gives its own parts, while level allows. False when a header line has no
// colon or the type does not parse.
bool attachPart(osip_list_t* into, std::string_view part, int level)
{
    std::string type;
    bool typed = false, inType = false;
    size_t pos = 0;
    while (pos < part.size()) {
        size_t e = part.find_first_of("\r\n", pos);
        std::string_view line = part.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
        pos = e == std::string_view::npos ? part.size() : e + (part.compare(e, 2, "\r\n") == 0 ? 2 : 1);
        if (line.empty())
            break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (inType)
                type.append(" ").append(trimView(line));
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        inType = !typed && iequals(trimView(line.substr(0, colon)), "Content-Type");
        if (inType) {
            typed = true;
            type = trimView(line.substr(colon + 1));
        }
    }
    const std::string_view content = part.substr(pos);
    osip_body_t* ob = nullptr;
    if (osip_body_init(&ob) != 0)
        throw std::bad_alloc();
    if (typed && (type.empty() || osip_body_set_contenttype(ob, type.c_str()) != 0)) {
        osip_body_free(ob);
        return false;
    }
    const osip_content_type_t* ct = ob->content_type;
    if (level < kMultipartLevels && ct && ct->type && iequals(ct->type, "multipart")) {
        const std::string boundary = boundaryOf(ct);
        const int before = osip_list_size(into);
        bool split = false;
        try {
            split = !boundary.empty() && attachParts(into, content, boundary, level + 1);
        } catch (...) {
            osip_body_free(ob);
            throw;
        }
        if (split) {
            osip_body_free(ob);
            return true;
        }
        while (osip_list_size(into) > before) {
            osip_body_free(static_cast<osip_body_t*>(osip_list_get(into, before)));
            osip_list_remove(into, before);
        }
    }
    ob->body = static_cast<char*>(osip_malloc(content.size() + 1));
    if (ob->body == nullptr) {
        osip_body_free(ob);
        throw std::bad_alloc();
    }
    std::memcpy(ob->body, content.data(), content.size());
    ob->body[content.size()] = 0;
    ob->length = content.size();
    osip_list_add(into, ob, -1);
    return true;
}

// The start of the next delimiter line ("--" and the boundary, at the body's start or after an LF).
size_t nextDelimiter(std::string_view body, std::string_view delimiter, size_t from)
{
    for (size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1))
        if (at == 0 || body[at - 1] == '\n')
            return at;
    return std::string_view::npos;
}

// The parts of a multipart body of that boundary, at that level, added to a list of bodies; false when
// the body is not closed by its boundary or a part does not parse.
bool attachParts(osip_list_t* into, std::string_view body, const std::string& boundary, int level)
{
    const std::string delimiter = "--" + boundary;
    size_t at = nextDelimiter(body, delimiter, 0);
    while (at != std::string_view::npos) {
        size_t start = at + delimiter.size();
        const size_t next = nextDelimiter(body, delimiter, start);
        if (next == std::string_view::npos)
            return false;
        // The part begins after the delimiter's line end (CRLF, LF or a lone CR), so that an empty line
        // right after it ends headers the part does not have. Another byte after the delimiter is skipped
        // with a line end that follows it: a header begun on the delimiter's own line is the part's. The
        // part ends before the next delimiter's line end.
        if (start < next) {
            const char after = body[start++];
            const bool lineEnd = after == '\r' || after == '\n';
            if (start < next &&
                (after == '\r' ? body[start] == '\n' : !lineEnd && (body[start] == '\r' || body[start] == '\n')))
                ++start;
        }
        size_t end = next - 1;
        if (end > start && body[end - 1] == '\r')
            --end;
        if (!attachPart(into, body.substr(std::min(start, end), end - std::min(start, end)), level))
            return false;
        if (body.compare(next + delimiter.size(), 2, "--") == 0)
            return true;
        at = next;
    }
    return false;
}

}  // namespace

// Attaches a message's body to what libosip2 made of its head, by the head's Content-Type as libosip2
// read it: none, a single body, or the parts of a multipart one. libosip2's own reading of parts loses
// memory on a part that names its type twice (also where it ends a line at a lone CR), so the parts
// are split here. A body without a Content-Length is the rest of its datagram (or fragment), as a
// datagram frames a message (RFC 3261 18.3). What is refused is a Content-Length that is no decimal
// number or claims more than there is, a multipart body without a boundary, or one not closed by it.
bool attachBody(osip_message_t* o, std::string_view body)
{
    const osip_content_type_t* ct = o->content_type;
    if (body.empty() || ct == nullptr || ct->type == nullptr || ct->subtype == nullptr)
        return true;
    if (!iequals(ct->type, "multipart")) {
        size_t n = body.size();
        if (o->content_length && (!lengthOf(o->content_length, n) || n > body.size()))
            return false;
        return n == 0 || osip_message_set_body(o, body.data(), n) == 0;
    }
    const std::string boundary = boundaryOf(ct);
    return !boundary.empty() && attachParts(&o->bodies, body, boundary, 1);
}

}  // namespace sipkit
