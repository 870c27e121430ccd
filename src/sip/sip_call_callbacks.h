// Handlers of the stack's reports on INVITE dialogs: offers received, the phone's INVITE answered,
// ACK, CANCEL and BYE.
#pragma once

#include "sipkit/sipkit.h"

class KXSessionManager;

namespace KX {

// Prepares the phone's SDP answer (or, without an offer, its default offer) in the server
// transaction and, unless answer_only, posts KX_Sip_Invite or KX_Sip_ReInvt with the peer's media.
Sdf_ty_retVal ProcessIncomingInvite(
    KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err, bool reinvite, bool answer_only);
Sdf_ty_retVal NewCallReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
Sdf_ty_retVal CancelReceived(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
Sdf_ty_retVal CallAcknowledged(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
Sdf_ty_retVal CallTerminateRequest(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
Sdf_ty_retVal CallTerminated(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
Sdf_ty_retVal InProgress(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
Sdf_ty_retVal CallAccepted(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
Sdf_ty_retVal ReInviteAccepted(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);
// A final failure of the phone's INVITE or re-INVITE; 401/407 are answered with credentials.
Sdf_ty_retVal CallFailed(KXSessionManager* manager, Sdf_st_callObject* call, Sdf_st_error* err);

}  // namespace KX
