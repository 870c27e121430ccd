// Fuzz target: the answers to the phone's own INVITE. The phone calls a peer on loopback, and the
// input is what the peer answers: provisional responses, a 200 (call control acknowledges it), a
// failure, a challenge (the phone sends the INVITE again with credentials), and whatever follows.
//
// Input: one datagram, or several split at the line "~~next~~" (each handled before the next is
// sent). In every datagram "{via}", "{from}", "{to}", "{call-id}" and "{cseq}" become the values of
// the phone's last INVITE (its Via, From, To, Call-ID and CSeq number), and "{port}" the peer's port.
// The phone's threads keep state across inputs: run the libFuzzer program with -detect_leaks=0.
#include <cstdint>
#include <string>

#include "fuzz_sip_peer.h"
#include "fuzz_support.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"
#include "sip/sip_utils.h"

namespace {

// Call control of a caller: acknowledges the 200 and lets a failed or ended call go.
class Calling_Controller : public KX::SessionControllerPort {
public:
    bool TakesCalls() override { return true; }
    void KXDispatchSipEvent(SipEvent* event) override
    {
        auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
        KXSessionManager* manager = KXSessionManager::instance();
        switch (event->GetEventId()) {
        case KX_Sip_Ok:
            manager->SendAck(call);
            break;
        case KX_Sip_Call_Failed:
        case KX_Sip_Bye:
        case KX_Sip_Timeout:
            manager->DeleteCallFromHash(call);
            break;
        default:
            break;
        }
    }
};

// The value of a header line of a message ("none" when absent).
std::string header(const std::string& message, const char* name)
{
    const std::string mark = std::string("\r\n") + name + ": ";
    const size_t at = message.find(mark);
    if (at == std::string::npos)
        return "none";
    const size_t from = at + mark.size();
    return message.substr(from, message.find("\r\n", from) - from);
}

struct Phone {
    std::string via = "none", from = "none", to_header = "none", call_id = "none", cseq = "0";
    fuzz::Sip_Peer peer {[]() -> KX::SessionControllerPort* { return new Calling_Controller; },
        [](sip_config& c) {
            c.device_id = "2001";
            c.auth_password = "secret";
        },
        [this](const std::string& message) { note(message); }};

    // Takes a datagram of the phone's: an INVITE gives the values the inputs' marks stand for.
    void note(const std::string& message)
    {
        if (message.compare(0, 7, "INVITE ") != 0)
            return;
        via = header(message, "Via");
        from = header(message, "From");
        to_header = header(message, "To");
        call_id = header(message, "Call-ID");
        const std::string c = header(message, "CSeq");
        cseq = c.substr(0, c.find(' '));
    }

    // A new call of profile 0 to the peer; the phone's INVITE is read. The caller holds a reference.
    Sdf_st_callObject* call()
    {
        KXSessionManager* manager = KXSessionManager::instance();
        Sdf_st_error err;
        Sdf_st_callObject* call = nullptr;
        sdf_ivk_uaInitCall(&call, &err);
        SetProfileInCallObject(call, manager->GetProfileManager(), 0, &err);
        sdf_ivk_uaSetTo(call, nullptr, "peer@127.0.0.1", peer.port(), "sip", &err);
        sdf_fn_uaLockMutex(&call->dCallObjectMutex);
        ++call->dRefCount;
        sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
        manager->MakeCall(CallObjectRef::Adopt(call), 40000, "127.0.0.7", "RTP/AVP", "", nullptr);
        peer.read_until("INVITE ", 50000);
        return call;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Phone phone;
    const std::string input(reinterpret_cast<const char*>(data), size);
    Sdf_st_callObject* call = phone.call();
    for (std::string datagram : fuzz::split_parts(input, 8)) {
        fuzz::replace_all(datagram, "{via}", phone.via);
        fuzz::replace_all(datagram, "{from}", phone.from);
        fuzz::replace_all(datagram, "{to}", phone.to_header);
        fuzz::replace_all(datagram, "{call-id}", phone.call_id);
        fuzz::replace_all(datagram, "{cseq}", phone.cseq);
        fuzz::replace_all(datagram, "{port}", std::to_string(phone.peer.port()));
        phone.peer.send(datagram);
        // Twice: what the callbacks posted for call control is handled before the second sentinel.
        phone.peer.settle();
        phone.peer.settle();
    }
    KXSessionManager::instance()->DeleteCallFromHash(call);
    sdf_ivk_uaFreeCallObject(&call);
    phone.via = std::string("none");
    return 0;
}
