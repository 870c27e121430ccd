// Handlers of the stack's reports on the phone's own non-INVITE requests.
#pragma once

#include <string>

#include "sipkit/sipkit.h"

class KXSessionManager;

namespace KX {

// The challenges of the call's last 401/407 and the configured credentials for each (Digest only).
struct AuthLists {
    enum Outcome { kFailed, kNotAnswered, kReady };
    AuthLists() = default;
    AuthLists(const AuthLists&) = delete;
    AuthLists& operator=(const AuthLists&) = delete;
    ~AuthLists();
    // kNotAnswered: no challenge, or one of a scheme other than Digest (logged).
    Outcome Prepare(Sdf_st_callObject* call, Sdf_st_error* err);
    Sdf_ty_slist params;
    Sdf_ty_slist creds;
    bool params_ready = false;
    bool creds_ready = false;
};

// Sends the request of that method again with credentials for the last 401/407's Digest
// challenges; success without sending when a challenge has another scheme or there is none.
// sent (when given) tells whether the request went out again.
Sdf_ty_retVal HandleTransactionAuthentication(
    KXSessionManager* manager, Sdf_st_callObject* call, const char* method, Sdf_st_error* err, bool* sent);
// An OPTIONS, NOTIFY, SUBSCRIBE or INFO received (message waiting, REFER progress, check-sync,
// the PBX's events).
Sdf_ty_retVal TransactionReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
// Any other request: MESSAGE refused, REFER accepted when its Refer-To can be read.
Sdf_ty_retVal UnknownMethodReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
// "address:port" of the datagram a message came from, for the log ("unknown" when not received).
std::string DatagramSource(SipMessage* message);
// The final response to the phone's REGISTER, REFER, NOTIFY, SUBSCRIBE or other request.
Sdf_ty_retVal TransactionCompleted(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);

}  // namespace KX
