// Fuzz target: a SIP message through what call control reads from it (Replaces, extension headers,
// "Korvan-Data" pairs, Alert-Info, status line, To tag, NOTIFY body, offered media).
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "sip/call_message_readers.h"
#include "sip/session_manager.h"
#include "sipkit/sipkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::start_support_library();
    Sdf_st_error e;
    SipMessage* message = nullptr;
    if (!sip_decodeMessage(reinterpret_cast<const char*>(data), static_cast<Sdf_ty_u32bit>(size), &message, &e) ||
        message == nullptr)
        return 0;
    KX::String a(""), b(""), c("");
    ReadReplaces(message, a, b, c);
    ReadStatusLine(message, a);
    ReadToTag(message, a);
    ReadNotifyBody(message, a);
    KXSessionManager::GetUnknownHeader(message, "Korvan-Data", a, &e);
    for (const char* key : {"talon_call_id", "answer_call", "call_type", ""})
        (void)KXSessionManager::getKorvanDataKeyValue(message, key);
    (void)KXSessionManager::getAlertInfoHeader(message);
    Sdf_st_transaction transaction;
    transaction.pSipMsg = message;
    Sdf_st_callObject call;
    call.pUasTransaction = &transaction;
    std::unique_ptr<SdpMediaInfo> media(ReadOfferMedia(&call));
    call.pUasTransaction = nullptr;
    sip_freeSipMessage(message);
    return 0;
}
