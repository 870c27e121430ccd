// The dialogs in which the phone sent a REFER: only their NOTIFYs report on a transfer of its own.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "sipkit/sipkit.h"

// The Call-ID and tags of the dialogs where the phone's REFERs went, the latest kept (a few at most:
// a transfer or park per line). A NOTIFY of the "refer" event counts only inside one of them.
class ReferDialogs {
public:
    static constexpr size_t kMaxDialogs = 8;

    // Notes the dialog of the call object whose REFER went out.
    void Note(Sdf_st_callObject* call);
    // The received NOTIFY came inside a dialog where the phone sent a REFER (its Call-ID, its To tag
    // the phone's, its From tag the far end's).
    bool Contains(SipMessage* notify) const;
    // Forgets the NOTIFY's dialog (its subscription has ended).
    void Forget(SipMessage* notify);
    size_t size() const;

private:
    struct Dialog {
        std::string call_id, local_tag, remote_tag;
        bool operator==(const Dialog& other) const
        {
            return call_id == other.call_id && local_tag == other.local_tag && remote_tag == other.remote_tag;
        }
    };
    static Dialog DialogOf(SipMessage* notify);

    mutable std::mutex mutex_;
    std::deque<Dialog> dialogs_;
};

struct ReferToInfo;

// The Refer-To of each REFER the phone accepted, read when it arrived and kept until call control
// takes it: once the 202 has gone the call's server transaction no longer holds the REFER. Keyed by
// the call object that the KX_Sip_Refer event names; the latest few are kept.
class ReceivedRefers {
public:
    static constexpr size_t kMaxRefers = 8;

    ReceivedRefers();
    ReceivedRefers(const ReceivedRefers&) = delete;
    ReceivedRefers& operator=(const ReceivedRefers&) = delete;
    ~ReceivedRefers();

    // Keeps the Refer-To of the call's REFER, in place of an earlier one of the same call.
    void Keep(const Sdf_st_callObject* call, std::unique_ptr<ReferToInfo> info);
    // The kept Refer-To of the call, given up to the caller; null when there is none.
    std::unique_ptr<ReferToInfo> Take(const Sdf_st_callObject* call);
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<const Sdf_st_callObject*, std::unique_ptr<ReferToInfo>>> refers_;
};

// The status code of the status line of a NOTIFY's sipfrag body ("SIP/2.0 200 OK" gives 200): three
// digits after "SIP/2.0 ", ended by a space or the line's end; -1 when there is none such.
int SipfragStatus(SipMessage* notify);
