// Fuzz target: a datagram through the SIP kit's receive path (decode, validation, hand-over of
// a new request or refusal of a malformed one), requests and responses alike.
#include <cstdint>
#include <cstring>
#include <string>

#include "sipkit/null_hooks.h"

namespace {

// The profile is built on the first call and kept for the life of the process, so toolkit set-up
// runs once and each input reuses the same identity, contact, transport and Allow list.
Sdf_st_initData* profile()
{
    static Sdf_st_initData* p = [] {
        Sdf_st_initData* d = nullptr;
        Sdf_st_error e;
        sdf_ivk_uaInitToolkit(&e);
        sdf_ivk_uaInitInitData(&d, &e);
        sdf_ivk_uaSetDefaultFrom(d, "\"Phone\"", "100@127.0.0.1", 5062, "sip", &e);
        sdf_ivk_uaAddDefaultContact(d, "100", "100@127.0.0.1", 5062, "sip", &e);
        sdf_ivk_uaSetDefaultTransport(d, "127.0.0.1", 5062, &e);
        sdf_ivk_uaAddDefaultHeader(d, "Allow", "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, MESSAGE", 1, &e);
        return d;
    }();
    return p;
}

}  // namespace

// One call object carries an input all the way: decoding fills it, a request is then found in
// pUasTransaction and a response in pUacTransaction, and replies are sent from the same object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sdf_st_error e;
    Sdf_st_callObject* co = nullptr;
    if (!sdf_ivk_uaInitCall(&co, &e))
        return 0;
    // No socket takes part, so the source address a receiver would supply is set by hand before
    // decoding.
    SipTranspAddr from;
    std::strcpy(from.dIpv4, "127.0.0.1");
    from.dPort = 5070;
    sdf_ivk_uaSetReceivedFrom(co, &from, &e);
    Sdf_ty_messageValidity v =
        sdf_ivk_uaDecodeMessage(co, reinterpret_cast<const char*>(data), (Sdf_ty_u32bit)size, 0x20, nullptr, &e);
    sdf_ivk_uaSetInitDataInCallObject(co, profile(), &e);
    // Null when the input did not decode as a request, which the branches below test. The sends
    // read pSipMsg again, after the reject or response call has run.
    SipMessage* req = co->pUasTransaction->pSipMsg;
    if (v == Sdf_en_invalid) {
        if (req && sdf_ivk_uaRejectRequest(co, profile(), 400, &e))
            sdf_ivk_uaSendCallToPeer(co, co->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &e);
    } else if (v == Sdf_en_valid) {
        // Starting at 0 means a failed check that sets no status code sends nothing.
        Sdf_ty_u16bit code = 0;
        if (sdf_ivk_uaValidateUri(co, profile(), &code, &e) != 0) {
            if (req && code && sdf_ivk_uaRejectRequest(co, profile(), code, &e))
                sdf_ivk_uaSendCallToPeer(co, co->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &e);
        } else if (req) {
            // The name is copied into a string before sdf_ivk_uaHandleCall, which takes co by
            // address and may change the call.
            char* m = nullptr;
            std::string method = sdf_ivk_uaGetMethodFromSipMessage(req, &m, &e) ? m : "";
            if (!sdf_ivk_uaHandleCall(&co, nullptr, &e)) {
                if (e.errCode == Sdf_en_methodNotAllowed || e.errCode == Sdf_en_extensionNotSupported)
                    sdf_ivk_uaSendCallToPeer(co, co->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &e);
            } else if (method != "ACK" && sdf_ivk_uaFormResponse(200, method.c_str(), co, &e)) {
                sdf_ivk_uaSendCallToPeer(co, co->pUasTransaction->pSipMsg, 0x41, 0, nullptr, &e);
            }
        } else {
            // A response needs no reply, so it is formatted back to text instead, which runs the
            // encoder on decoded input.
            char* text = nullptr;
            sip_formMessage(co->pUacTransaction->pSipMsg, &text, nullptr, &e);
            sdf_memfree(text);
        }
    }
    sdf_ivk_uaFreeCallObject(&co);
    return 0;
}
