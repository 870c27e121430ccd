// Fuzz target: datagrams at the phone's SIP port, through the network manager, the decoder and the
// dispatch loop; an OPTIONS sent after each must still be answered. Call control takes calls, so that
// an INVITE goes through the call callbacks (its offer matched and answered) and a dialog forms that
// later datagrams of the same input reach: ACK, BYE, CANCEL, re-INVITE, REFER, NOTIFY.
//
// Input: one datagram, or several split at the line "~~next~~" (each handled before the next is
// sent). In every datagram "{port}" becomes the port the datagrams come from (responses go there) and
// "{id}" a text of this input's own (for Call-IDs and branches); in every datagram after the first,
// "{to-tag}" becomes the tag the phone gave its dialog (the To tag of the last response with one).
// Call control answers an INVITE with 200 and its SDP
// answer, or, when the input's first line names "sip:ring", with 180 only (the call rings, so a CANCEL
// finds it), or, for "sip:busy", refuses it with 486. Once the 200 is acknowledged, the phone sends
// a BYE ("sip:bye"), a re-INVITE ("sip:hold") or a REFER ("sip:refer") in the dialog, and later
// datagrams answer it with "{phone-via}" and "{phone-cseq}" (its Via and CSeq number). Calls
// still held when the input ends are deleted.
//
// The phone's threads keep state across inputs: run the libFuzzer program with -detect_leaks=0 (its
// per-input leak runs are slow and unreliable with threads; leaks are the unit tests' concern).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_sip_peer.h"
#include "fuzz_support.h"
#include "runtime/sip_event.h"
#include "sip/session_manager.h"

namespace {

enum class Answer { Accept, Ring, Busy };
std::atomic<Answer> answer_mode {Answer::Accept};
// What the phone sends itself once the peer acknowledged its 200.
enum class Request { None, Bye, Hold, Refer };
std::atomic<Request> request_mode {Request::None};

// Call control that takes every call and answers it as the input asks, holding a reference on each
// call it keeps until the input ends.
class Answering_Controller : public KX::SessionControllerPort {
public:
    bool TakesCalls() override { return true; }
    void KXDispatchSipEvent(SipEvent* event) override
    {
        auto* call = static_cast<Sdf_st_callObject*>(event->GetCallObject());
        KXSessionManager* manager = KXSessionManager::instance();
        Sdf_st_error err;
        switch (event->GetEventId()) {
        case KX_Sip_Invite:
            if (answer_mode == Answer::Busy) {
                manager->SendErrorResponse(call, "INVITE", 486, err);
                manager->DeleteCallFromHash(call);
                return;
            }
            hold(call);
            if (answer_mode == Answer::Ring)
                manager->SendResponse(call, "INVITE", 180, err);
            else
                manager->Send200ToInvite(call, false);
            break;
        case KX_Sip_ReInvt:
            manager->Send200ToInvite(call, false);
            break;
        case KX_Sip_Ack:
            if (request_mode == Request::Bye)
                manager->SendRequest(call, KXSessionManager::RK_BYE, nullptr, nullptr, nullptr);
            else if (request_mode == Request::Hold)
                manager->SendRequest(call, KXSessionManager::RK_HOLD, nullptr, nullptr, nullptr);
            else if (request_mode == Request::Refer)
                manager->SendRefer(call, "Refer-To: <sip:3003@127.0.0.1>");
            break;
        case KX_Sip_ReInvt_Ok:
            manager->SendAck(call);
            break;
        case KX_Sip_Cancel:
            manager->SendResponse(call, "INVITE", 487, err);
            break;
        case KX_Sip_Notify_On_Refer:
            manager->Send2XXResponse(call, "NOTIFY", 200, err, false, nullptr);
            break;
        case KX_Sip_Bye:
        case KX_Sip_Timeout:
            manager->DeleteCallFromHash(call);
            break;
        default:
            break;
        }
    }

    // Deletes every call taken (those already gone are skipped) and drops their references.
    void release_all()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Sdf_st_callObject* call : held_) {
            KXSessionManager::instance()->DeleteCallFromHash(call);
            sdf_ivk_uaFreeCallObject(&call);
        }
        held_.clear();
    }

private:
    void hold(Sdf_st_callObject* call)
    {
        sdf_fn_uaLockMutex(&call->dCallObjectMutex);
        ++call->dRefCount;
        sdf_fn_uaUnlockMutex(&call->dCallObjectMutex);
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<Sdf_st_callObject*> held_;
};

Answering_Controller* controller = nullptr;

struct Phone {
    fuzz::Sip_Peer peer {[]() -> KX::SessionControllerPort* { return controller = new Answering_Controller; },
        [](sip_config&) {},
        [this](const std::string& reply) {
            fprintf(stderr, "<<< %s\n", reply.c_str());
            remember_tag(reply);
        }};

    // The local port, as the inputs' "{port}" stands for it.
    std::string port() const { return std::to_string(peer.port()); }

    // The To tag of a response of the phone's, kept for the inputs' "{to-tag}"; the Via and CSeq
    // number of a request of the phone's, for "{phone-via}" and "{phone-cseq}".
    void remember_tag(const std::string& reply)
    {
        if (reply.compare(0, 4, "SIP/") != 0) {
            phone_via = field(reply, "\nVia: ", "\r\n");
            phone_cseq = field(reply, "\nCSeq: ");
            return;
        }
        for (size_t at = 0; (at = reply.find('\n', at)) != std::string::npos;) {
            ++at;
            if (reply.compare(at, 3, "To:") != 0 && reply.compare(at, 2, "t:") != 0)
                continue;
            const size_t end = reply.find('\r', at);
            const size_t tag = reply.find(";tag=", at);
            if (tag == std::string::npos || tag > end)
                return;
            const size_t from = tag + 5;
            to_tag = reply.substr(from, reply.find_first_of(";>\r\n ", from) - from);
            return;
        }
    }

    // The text after the first mark up to the next separator.
    static std::string field(const std::string& text, const char* mark, const char* ends = ";>\r\n ")
    {
        const size_t at = text.find(mark);
        if (at == std::string::npos)
            return "none";
        const size_t from = at + std::strlen(mark);
        return text.substr(from, text.find_first_of(ends, from) - from);
    }

    std::string to_tag = "none";
    std::string phone_via = "none";
    std::string phone_cseq = "0";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Phone phone;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string first_line = input.substr(0, input.find('\n'));
    answer_mode = first_line.find("sip:ring") != std::string::npos ? Answer::Ring
        : first_line.find("sip:busy") != std::string::npos         ? Answer::Busy
                                                                   : Answer::Accept;
    request_mode = first_line.find("sip:bye") != std::string::npos ? Request::Bye
        : first_line.find("sip:hold") != std::string::npos         ? Request::Hold
        : first_line.find("sip:refer") != std::string::npos        ? Request::Refer
                                                                   : Request::None;
    const std::string port = phone.port();
    // Call-IDs and branches of an input are its own: no earlier input's transaction or dialog takes them.
    static unsigned inputs = 0;
    const std::string id = "fz" + std::to_string(++inputs);
    const std::vector<std::string> datagrams = fuzz::split_parts(input, 8);
    for (size_t n = 0; n < datagrams.size(); ++n) {
        std::string datagram = datagrams[n];
        fuzz::replace_all(datagram, "{port}", port);
        fuzz::replace_all(datagram, "{id}", id);
        if (n > 0) {
            fuzz::replace_all(datagram, "{to-tag}", phone.to_tag);
            fuzz::replace_all(datagram, "{phone-via}", phone.phone_via);
            fuzz::replace_all(datagram, "{phone-cseq}", phone.phone_cseq);
        }
        phone.peer.send(datagram);
        // Twice: what the first datagram's callbacks posted for call control is handled before the
        // second sentinel is decoded.
        phone.peer.settle();
        phone.peer.settle();
    }
    controller->release_all();
    // Whole new strings: g++ 12 at -O3 takes an assignment of a literal here for an overlapping copy.
    phone.to_tag = std::string("none");
    phone.phone_via = std::string("none");
    phone.phone_cseq = std::string("0");
    return 0;
}
