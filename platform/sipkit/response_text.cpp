// A response written straight from its fields, byte for byte as libosip2's writer would, for the shapes
// the phone's own responses take; any other message is left to libosip2.
#include <cstring>

#include "sipkit/internal.h"

namespace sipkit {

namespace {

// Characters that libosip2 never escapes in a URI's user part or parameters (RFC 3261 unreserved).
bool plainChar(char c)
{
    // strchr also matches the terminating zero, so '\0' would count as plain here; plainText ends
    // its loop before passing one.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::strchr("-_.!~*'()", c) != nullptr;
}

bool plainText(const char* s)
{
    if (*s == '\0')
        return false;  // an empty part is left to libosip2 as well
    // Nothing here escapes, so one character outside the set refuses the whole text: "a b" stops
    // at the space, "+1" at the plus.
    for (; *s; ++s)
        if (!plainChar(*s))
            return false;
    return true;
}

// ";name" or ";name=value" for each parameter; escaping parameters (URI ones) only when plain.
bool appendParams(const osip_list_t* params, bool escaped, std::string& out)
{
    osip_list_iterator_t it;
    for (auto* p = static_cast<osip_generic_param_t*>(osip_list_get_first(const_cast<osip_list_t*>(params), &it));
         p != nullptr; p = static_cast<osip_generic_param_t*>(osip_list_get_next(&it))) {
        if (p->gname == nullptr)
            return false;
        // Checked before this parameter is appended. A null value passes on the name alone and
        // gives ";lr"; an empty but non-null value is refused in a URI, yet written as ";name="
        // among header parameters.
        if (escaped && (!plainText(p->gname) || (p->gvalue && !plainText(p->gvalue))))
            return false;
        out.append(";").append(p->gname);
        if (p->gvalue)
            out.append("=").append(p->gvalue);
    }
    return true;
}

bool appendUri(const osip_uri_t* u, std::string& out)
{
    // Refuses what the lines below would drop or write wrongly: a password, headers after '?', a
    // URI kept as a raw string, and a host with a colon, an IPv6 address that needs brackets.
    if (u == nullptr || u->string != nullptr || u->host == nullptr || u->password != nullptr ||
        std::strchr(u->host, ':') != nullptr || osip_list_size(&u->url_headers) > 0)
        return false;
    out.append(u->scheme ? u->scheme : "sip").append(":");
    if (u->username) {
        if (!plainText(u->username))
            return false;
        out.append(u->username).append("@");
    }
    out.append(u->host);
    if (u->port)
        out.append(":").append(u->port);
    return appendParams(&u->url_params, true, out);
}

// From, To, Contact and Record-Route: "name <uri>" or "<uri>", then the header's parameters.
bool appendNameAddr(const osip_from_t* f, std::string& out)
{
    if (f == nullptr)
        return false;
    if (f->displayname)
        out.append(f->displayname).append(" ");
    // The brackets are written even for a bare URI, because they keep its parameters apart from
    // the header's: in "<sip:a@h;lr>;tag=1" lr belongs to the URI and tag to the header.
    out.append("<");
    if (!appendUri(f->url, out))
        return false;
    out.append(">");
    return appendParams(&f->gen_params, false, out);
}

// One full line per element; an empty list writes nothing and succeeds. T must be the list's real
// element type, as the cast from void* is unchecked. When write refuses an element, the name and
// perhaps part of the value stay in out.
template <class T, class F> bool appendEach(const osip_list_t* list, const char* name, std::string& out, F write)
{
    osip_list_iterator_t it;
    for (auto* e = static_cast<T*>(osip_list_get_first(const_cast<osip_list_t*>(list), &it)); e != nullptr;
         e = static_cast<T*>(osip_list_get_next(&it))) {
        out.append(name);
        if (!write(e))
            return false;
        out.append("\r\n");
    }
    return true;
}

bool appendVia(const osip_via_t* v, std::string& out)
{
    if (v->version == nullptr || v->protocol == nullptr || v->host == nullptr || v->comment != nullptr ||
        std::strchr(v->host, ':') != nullptr)
        return false;
    out.append("SIP/").append(v->version).append("/").append(v->protocol).append(" ").append(v->host);
    if (v->port)
        out.append(":").append(v->port);
    return appendParams(&v->via_params, false, out);
}

}  // namespace

// Use out only when this returns true: a refusal by the checks up front leaves its old content, a
// later one leaves a partial message.
bool writeResponseText(const osip_message_t* o, std::string& out)
{
    // Only what the phone's responses carry; every other header kind goes through libosip2.
    for (const osip_list_t* l :
        {&o->routes, &o->authorizations, &o->www_authenticates, &o->proxy_authenticates, &o->proxy_authorizations,
            &o->call_infos, &o->content_encodings, &o->alert_infos, &o->error_infos, &o->authentication_infos,
            &o->proxy_authentication_infos, &o->accepts, &o->accept_encodings, &o->accept_languages, &o->bodies})
        if (osip_list_size(l) > 0)
            return false;
    // The pointers tested here are used below without another test. A stored Content-Length is
    // refused because the last line writes its own.
    if (!MSG_IS_RESPONSE(o) || o->status_code < 100 || o->status_code > 699 || o->sip_version == nullptr ||
        o->reason_phrase == nullptr || o->from == nullptr || o->to == nullptr || o->call_id == nullptr ||
        o->call_id->number == nullptr || o->cseq == nullptr || o->cseq->number == nullptr ||
        o->cseq->method == nullptr || o->content_type != nullptr || o->mime_version != nullptr ||
        o->content_length != nullptr)
        return false;
    out.clear();
    out.reserve(1024);  // a whole answer in one allocation
    out.append(o->sip_version).append(" ").append(std::to_string(o->status_code)).append(" ");
    out.append(o->reason_phrase).append("\r\n");
    // The order of the headers from here on is part of the result, since the bytes must equal
    // libosip2's.
    if (!appendEach<osip_via_t>(&o->vias, "Via: ", out, [&](const osip_via_t* v) { return appendVia(v, out); }) ||
        !appendEach<osip_record_route_t>(&o->record_routes, "Record-Route: ", out,
            [&](const osip_record_route_t* r) { return appendNameAddr(r, out); }))
        return false;
    out.append("From: ");
    if (!appendNameAddr(o->from, out))
        return false;
    // From, To and Call-ID are each ended by the text that starts the next header; CSeq ends its
    // own line, since the lists after it may be empty.
    out.append("\r\nTo: ");
    if (!appendNameAddr(o->to, out))
        return false;
    out.append("\r\nCall-ID: ").append(o->call_id->number);
    if (o->call_id->host)
        out.append("@").append(o->call_id->host);
    out.append("\r\nCSeq: ").append(o->cseq->number).append(" ").append(o->cseq->method).append("\r\n");
    const auto contact = [&](const osip_contact_t* c) {
        // libosip2 keeps the "*" of "Contact: *" as the display name; appendNameAddr would look
        // for a URI and add brackets, so that form is refused first.
        return !(c->displayname && c->displayname[0] == '*') && appendNameAddr(c, out);
    };
    const auto allow = [&](const osip_allow_t* a) {
        if (a->value == nullptr)
            return false;
        out.append(a->value);
        return true;
    };
    // These headers carry their own names, hence the empty name given to appendEach below.
    const auto other = [&](const osip_header_t* h) {
        if (h->hname == nullptr || h->hvalue == nullptr)
            return false;
        out.append(h->hname).append(": ").append(h->hvalue);
        return true;
    };
    if (!appendEach<osip_contact_t>(&o->contacts, "Contact: ", out, contact) ||
        !appendEach<osip_allow_t>(&o->allows, "Allow: ", out, allow) ||
        !appendEach<osip_header_t>(&o->headers, "", out, other))
        return false;
    // Zero is right because a message with bodies was refused at the start; the empty line ends
    // the headers.
    out.append("Content-Length: 0\r\n\r\n");
    return true;
}

}  // namespace sipkit
