// Message bodies: typed access to SDP, sipfrag, message-summary and text bodies.
#include <cstring>

#include "sipkit/internal.h"

using namespace sipkit;

// Holds the single yes/no answer that sip_getMesgSummaryFromMsgBody reads from the text. The
// per-class message counts of a summary are not kept.
struct MesgSummaryMessage {
    bool waiting = false;
};

namespace {
// Checks the handle and its pImpl together, so that callers may use the result without a further
// null check.
SipMsgBodyImpl* implOf(SipMsgBody* b)
{
    need(b);
    need(b->pImpl);
    return b->pImpl;
}
SipMsgBody* bodyAt(SipMessage* msg, Sdf_ty_u32bit i)
{
    need(msg);
    // dSize is a count, so with two bodies the indexes 0 and 1 pass and 2 fails; an empty list
    // refuses index 0 too.
    if (i >= msg->slMessageBody.dSize)
        fail(Sdf_en_noExist, "no such body");
    return static_cast<SipMsgBody*>(msg->slMessageBody.ppElems[i]);
}
}  // namespace

Sdf_ty_retVal sip_getMsgBodyCount(SipMessage* pMsg, Sdf_ty_u32bit* pCount, SipError* pErr) noexcept
{
    // The API functions are noexcept, so their work runs inside guarded: a failed need or fail
    // ends the lambda and reaches the caller as return value and pErr. Out parameters are written
    // after the checks and keep their old value on failure.
    return guarded(pErr, [&] {
        need(pMsg);
        need(pCount);
        *pCount = pMsg->slMessageBody.dSize;
    });
}

Sdf_ty_retVal sip_getMsgBodyAtIndex(
    SipMessage* pMsg, SipMsgBody** ppBody, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppBody);
        SipMsgBody* b = bodyAt(pMsg, dIndex);
        // The caller gets a reference of its own and gives it back with sip_freeSipMsgBody; the
        // body may then outlive the message's list.
        sip_addRefMsgBody(b);
        *ppBody = b;
    });
}

Sdf_ty_retVal sip_getMsgBodyTypeAtIndex(
    SipMessage* pMsg, en_SipMsgBodyType* pType, Sdf_ty_u32bit dIndex, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pType);
        *pType = bodyAt(pMsg, dIndex)->dType;
    });
}

Sdf_ty_retVal sip_getSdpFromMsgBody(SipMsgBody* pBody, SdpMessage** ppSdp, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppSdp);
        SipMsgBodyImpl* i = implOf(pBody);
        // The type alone is not enough: a body can be marked as SDP while no SDP object is
        // attached.
        if (pBody->dType != SipSdpBody || i->sdp == nullptr)
            fail(Sdf_en_invalidParamError, "not an SDP body");
        sip_addRefSdpMessage(i->sdp);
        *ppSdp = i->sdp;
    });
}

Sdf_ty_retVal sip_setSdpInMsgBody(SipMsgBody* pBody, SdpMessage* pSdp, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSdp);
        SipMsgBodyImpl* i = implOf(pBody);
        // The new reference is taken before the old one is dropped. If pSdp is the object already
        // attached, the reverse order could destroy it in between.
        sip_addRefSdpMessage(pSdp);
        if (i->sdp)
            sip_freeSdpMessage(i->sdp);
        i->sdp = pSdp;
        // Type and content type change along with the SDP so that the getters agree. An attached
        // fragment stays until the body is freed, but is no longer handed out.
        pBody->dType = SipSdpBody;
        i->contentType = "application/sdp";
    });
}

Sdf_ty_retVal sip_getSipMessageFromMsgBody(SipMsgBody* pBody, SipMessage** ppMsg, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppMsg);
        SipMsgBodyImpl* i = implOf(pBody);
        if (pBody->dType != SipAppSipBody || i->frag == nullptr)
            fail(Sdf_en_invalidParamError, "not a sipfrag body");
        sip_addRefSipMessage(i->frag);
        *ppMsg = i->frag;
    });
}

// Gives a pointer into the body's own text, not a copy, so it must not be used once the body is
// freed. Only SDP bodies are refused: the raw text of a fragment or a message summary can be read
// here too.
Sdf_ty_retVal sip_getUnknownFromMsgBody(
    SipMsgBody* pBody, Sdf_ty_s8bit** ppBuffer, Sdf_ty_u32bit* pLength, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppBuffer);
        SipMsgBodyImpl* i = implOf(pBody);
        if (pBody->dType == SipSdpBody)
            fail(Sdf_en_invalidParamError, "not a text body");
        *ppBuffer = i->data.data();
        // The length is optional; a caller may pass null for it.
        if (pLength)
            *pLength = (Sdf_ty_u32bit)i->data.size();
    });
}

// The pointer belongs to the body and takes no reference; sip_setSdpInMsgBody rewrites the string
// behind it.
Sdf_ty_retVal sip_getContentTypeFromMsgBody(SipMsgBody* pBody, Sdf_ty_s8bit** ppType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppType);
        *ppType = implOf(pBody)->contentType.data();
    });
}

Sdf_ty_retVal sip_initSipMsgBody(SipMsgBody** ppBody, en_SipMsgBodyType dType, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppBody);
        // Indexed by the numeric value of dType, so the order must follow en_SipMsgBodyType.
        static const char* types[] = {"application/sdp", "text/plain", "message/sipfrag",
            "application/simple-message-summary", "multipart/mixed"};
        *ppBody = newBody(dType, types[dType]);
    });
}

// The copy has its own text and its own SDP, but shares the fragment with the source by reference:
// a change made to the fragment through one is seen through the other.
Sdf_ty_retVal sip_cloneSipMsgBody(SipMsgBody** ppDest, SipMsgBody* pSrc, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppDest);
        SipMsgBodyImpl* i = implOf(pSrc);
        SipMsgBody* b = newBody(pSrc->dType, i->contentType);
        b->pImpl->data = i->data;
        if (i->sdp) {
            Sdf_st_error e;
            if (!sdp_cloneSdpMessage(&b->pImpl->sdp, i->sdp, &e)) {
                // fail does not return, so the unfinished copy is released first.
                sip_freeSipMsgBody(b);
                fail(e.errCode, "SDP clone");
            }
        }
        if (i->frag) {
            sip_addRefSipMessage(i->frag);
            b->pImpl->frag = i->frag;
        }
        *ppDest = b;
    });
}

void sip_addRefMsgBody(SipMsgBody* pBody) noexcept
{
    if (pBody && pBody->pImpl)
        ++pBody->pImpl->refs;
}

void sip_freeSipMsgBody(SipMsgBody* pBody) noexcept
{
    if (pBody == nullptr || pBody->pImpl == nullptr)
        return;
    // Only the last holder goes on to destroy the body: with two references the first call leaves
    // 1 and returns, the second reaches 0.
    if (--pBody->pImpl->refs > 0)
        return;
    if (pBody->pImpl->sdp)
        sip_freeSdpMessage(pBody->pImpl->sdp);
    if (pBody->pImpl->frag)
        sip_freeSipMessage(pBody->pImpl->frag);
    // pImpl is reached through pBody, so it goes first.
    delete pBody->pImpl;
    delete pBody;
}

// Takes an untyped pointer as a list stores it. It drops one reference, so a body still held
// elsewhere survives its list.
void sip_freeMsgBodyListElem(void* p) noexcept { sip_freeSipMsgBody(static_cast<SipMsgBody*>(p)); }

// Scans the text line by line for the header, ignoring other lines. Any value but "yes" counts as
// not waiting, and if the header is repeated the last one wins. The caller frees the result with
// sip_freeMesgSummaryMessage.
Sdf_ty_retVal sip_getMesgSummaryFromMsgBody(SipMsgBody* pBody, MesgSummaryMessage** ppSummary, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(ppSummary);
        SipMsgBodyImpl* i = implOf(pBody);
        if (pBody->dType != SipMessageSummaryBody)
            fail(Sdf_en_invalidParamError, "not a message summary");
        // RFC 3842: "Messages-Waiting: yes|no" is mandatory.
        auto* s = new MesgSummaryMessage;
        bool found = false;
        size_t pos = 0;
        while (pos < i->data.size()) {
            size_t e = i->data.find('\n', pos);
            // In "Messages-Waiting: yes\n" the LF is at 21, so the line is the 21 characters
            // before it and the next starts at 22. Without an LF the rest of the text is the line.
            std::string line = trim(i->data.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
            size_t c = line.find(':');
            if (c != std::string::npos && iequals(trim(line.substr(0, c)), "Messages-Waiting")) {
                s->waiting = iequals(trim(line.substr(c + 1)), "yes");
                found = true;
            }
            // The last line may lack an LF. Stepping on from npos would wrap pos to 0 and scan the
            // text again without end.
            if (e == std::string::npos)
                break;
            pos = e + 1;
        }
        // Empty text ends here as well, since the loop never ran.
        if (!found) {
            delete s;
            fail(Sdf_en_parserError, "no Messages-Waiting line");
        }
        *ppSummary = s;
    });
}

Sdf_ty_retVal sip_getStatusFromMesgSummaryMessage(
    MesgSummaryMessage* pSummary, Sdf_ty_bool* pStatus, SipError* pErr) noexcept
{
    return guarded(pErr, [&] {
        need(pSummary);
        need(pStatus);
        *pStatus = pSummary->waiting ? Sdf_co_true : Sdf_co_false;
    });
}

void sip_freeMesgSummaryMessage(MesgSummaryMessage* pSummary) noexcept { delete pSummary; }
