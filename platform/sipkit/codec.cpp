// Decoding of received SIP text (per-header pre-scan, forgiving hooks, body typing) and encoding.
#include <algorithm>
#include <cstring>

#include "sipkit/header_kinds.h"

using namespace sipkit;

namespace sipkit {

namespace {

// osip's parser tables must exist before the first message is parsed.
const int kParserReady = (parser_init(), 0);

// Splits a header value at commas outside quotes and angle brackets.
std::vector<std::string> splitTopLevel(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  int angle = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < v.size()) cur += v[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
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

bool valueParses(const KindOps* k, const std::string& value) {
  if (!k->list && !k->single) return true;
  if (value.find('\0') != std::string::npos) return true;  // osip judges values with NUL bytes itself
  std::vector<std::string> parts = k->commaList ? splitTopLevel(value) : std::vector<std::string>{value};
  for (const auto& p : parts) {
    void* e = nullptr;
    if (p.empty() || k->ops->parse(p.c_str(), &e) != 0) return false;
    k->ops->free(e);
  }
  return true;
}

struct RawLine {
  std::string name, value;
};

// Header lines of the head of a message (after the start line), unfolded.
std::vector<RawLine> headerLines(const std::string& head, std::string& startLine, bool lenient = false) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= head.size()) {
    size_t e = head.find('\n', pos);
    std::string l = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!lines.empty() && !l.empty() && (l[0] == ' ' || l[0] == '\t') && lines.size() > 1)
      lines.back().append(" ").append(trim(l));
    else
      lines.push_back(l);
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  startLine = lines.empty() ? std::string{} : lines.front();
  std::vector<RawLine> out;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) continue;
    size_t c = lines[i].find(':');
    if (c == std::string::npos) {
      if (lenient) continue;
      fail(Sdf_en_parserError, "header line without colon");
    }
    out.push_back({trim(lines[i].substr(0, c)), trim(lines[i].substr(c + 1))});
  }
  return out;
}

std::string contentTypeText(const osip_content_type_t* ct) {
  if (ct == nullptr || ct->type == nullptr) return {};
  std::string t = lower(ct->type) + "/" + lower(ct->subtype ? ct->subtype : "");
  return t;
}



}  // namespace

SipMsgBody* newBody(en_SipMsgBodyType type, const std::string& contentType) {
  auto* b = new SipMsgBody;
  b->dType = type;
  b->pImpl = new SipMsgBodyImpl;
  b->pImpl->contentType = contentType;
  return b;
}

SipMsgBody* bodyFromBytes(const std::string& contentType, const char* data, size_t len) {
  std::string ct = lower(trim(contentType.substr(0, contentType.find(';'))));
  std::string bytes(data ? data : "", data ? len : 0);
  if (ct == "application/sdp" && !sip_checkMessageBody(contentType.c_str())) {
    SdpMessage* sdp = nullptr;
    Sdf_st_error err;
    if (!sdp_parseSdpMessage(bytes.c_str(), (Sdf_ty_u32bit)bytes.size(), &sdp, &err)) fail(Sdf_en_parserError, "bad SDP body");
    SipMsgBody* b = newBody(SipSdpBody, contentType);
    b->pImpl->sdp = sdp;
    return b;
  }
  if (ct == "message/sipfrag") {
    osip_message_t* o = nullptr;
    osip_message_init(&o);
    if (osip_message_parse_sipfrag(o, bytes.c_str(), bytes.size()) == 0) {
      SipMsgBody* b = newBody(SipAppSipBody, contentType);
      b->pImpl->frag = newMessage(o, MSG_IS_RESPONSE(o) ? SipMessageResponse : SipMessageRequest);
      b->pImpl->data = bytes;
      return b;
    }
    osip_message_free(o);
  }
  SipMsgBody* b = newBody(ct == "application/simple-message-summary" ? SipMessageSummaryBody : SipUnknownBody, contentType);
  b->pImpl->data = bytes;
  return b;
}

std::string bodyText(SipMsgBody* body) {
  need(body);
  need(body->pImpl);
  if (body->dType == SipSdpBody && body->pImpl->sdp) {
    char* t = nullptr;
    Sdf_st_error err;
    if (!sdp_formSdpMessage(body->pImpl->sdp, &t, &err)) fail(err.errCode, "SDP cannot be written");
    std::string s = t;
    std::free(t);
    return s;
  }
  if (body->dType == SipAppSipBody && body->pImpl->frag) {
    char* t = nullptr;
    size_t len = 0;
    osip_message_force_update(body->pImpl->frag->pImpl->osip);
    if (osip_message_to_str_sipfrag(body->pImpl->frag->pImpl->osip, &t, &len) != 0) fail(Sdf_en_parserError, "sipfrag cannot be written");
    std::string s(t, len);
    osip_free(t);
    return s;
  }
  return body->pImpl->data;
}

void syncBodies(SipMessage* msg) {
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
    if (o->content_type) osip_content_type_free(o->content_type);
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

std::string encode(SipMessage* msg) {
  syncBodies(msg);
  osip_message_t* o = osipOf(msg);
  char* t = nullptr;
  size_t len = 0;
  if (osip_message_to_str(o, &t, &len) != 0 || t == nullptr) fail(Sdf_en_parserError, "message cannot be written");
  std::string s(t, len);
  osip_free(t);
  return s;
}

// Turns osip's parsed bodies into kit bodies.
void takeBodies(SipMessage* msg) {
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

// Parses a message text; pre-scans headers so that one bad header can be forgiven by the hook.
SipMessage* decodeText(const char* buf, size_t len) {
  (void)kParserReady;
  std::string text(buf, len);
  size_t split = text.find("\r\n\r\n");
  size_t sepLen = 4;
  if (split == std::string::npos) {
    split = text.find("\n\n");
    sepLen = 2;
  }
  std::string head = split == std::string::npos ? text : text.substr(0, split);
  std::string body = split == std::string::npos ? std::string{} : text.substr(split + sepLen);
  std::string start;
  std::vector<RawLine> lines = headerLines(head, start);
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
      if (!forgive) fail(Sdf_en_parserError, "bad " + l.name + " header");
      if (!valueParses(k, trim(patched))) continue;  // forgiven but still bad: dropped
      l.value = trim(patched);
    }
    rebuilt += l.name + ": " + l.value + "\r\n";
    const KindOps* kk = kindOps(kindOfName(l.name));
    if (!kk->list && !kk->single) genericNames.push_back(l.name);
  }
  rebuilt += "\r\n" + body;
  osip_message_t* o = nullptr;
  if (osip_message_init(&o) != 0) throw std::bad_alloc();
  if (osip_message_parse(o, rebuilt.data(), rebuilt.size()) != 0) {
    osip_message_free(o);
    fail(Sdf_en_parserError, "message does not parse");
  }
  // osip lowers the names of the headers it does not type; give them back as written.
  if (osip_list_size(&o->headers) == (int)genericNames.size()) {
    for (int i = 0; i < osip_list_size(&o->headers); ++i) {
      auto* h = static_cast<osip_header_t*>(osip_list_get(&o->headers, i));
      if (h->hname && iequals(h->hname, genericNames[i])) {
        osip_free(h->hname);
        h->hname = osip_strdup(genericNames[i].c_str());
      }
    }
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

// Recovers the start line and the headers a response needs from a request that does not parse.
SipMessage* recoverRequest(const char* buf, size_t len) {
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
    if (std::find(std::begin(keep), std::end(keep), k) == std::end(keep)) continue;
    if (!valueParses(kindOps(k), l.value)) continue;
    rebuilt += l.name + ": " + l.value + "\r\n";
  }
  rebuilt += "\r\n";
  osip_message_t* o = nullptr;
  if (osip_message_init(&o) != 0) return nullptr;
  if (osip_message_parse(o, rebuilt.data(), rebuilt.size()) != 0 || !MSG_IS_REQUEST(o) || o->from == nullptr || o->to == nullptr || o->call_id == nullptr ||
      o->cseq == nullptr || osip_list_size(&o->vias) == 0) {
    osip_message_free(o);
    return nullptr;
  }
  return newMessage(o, SipMessageRequest);
}

}  // namespace sipkit

Sdf_ty_retVal sip_decodeMessage(const Sdf_ty_s8bit* pBuffer, Sdf_ty_u32bit dLength, SipMessage** ppMsg, SipError* pErr) noexcept {
  return guarded(pErr, [&] {
    need(pBuffer);
    need(ppMsg);
    *ppMsg = decodeText(pBuffer, dLength);
  });
}
