// Handlers of the stack's reports on the phone's own non-INVITE requests.
#pragma once

#include "sipkit/sipkit.h"

class KXSessionManager;

namespace KX {

// Sends the request of that method again with credentials for the last 401/407's Digest
// challenges; success without sending when a challenge has another scheme or there is none.
// sent (when given) tells whether the request went out again.
Sdf_ty_retVal HandleTransactionAuthentication(KXSessionManager* manager, Sdf_st_callObject* call, const char* method, Sdf_st_error* err, bool* sent);
// The final response to the phone's REGISTER, REFER, NOTIFY, SUBSCRIBE or other request.
Sdf_ty_retVal TransactionCompleted(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);

}  // namespace KX
