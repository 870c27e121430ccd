// The call session's party names, display-name parsing, line status code and RTP notifications.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "call/call_port.h"
#include "call/media_hook_controller.h"
#include "call/session.h"
#include "sipkit/call.h"

namespace {
// Turns the name and address parts of SIP headers into the local and remote party records, and
// maps the session state to the status number of the line. The text helpers feed MakePartyName,
// which both party setters use; the setters hold the session lock while they change a record.
// GetCallStatus only reads, combining state, call purpose, last failure and the conference and
// transfer state of the hook controller.
constexpr size_t kMaxText = 511;

// Returns -1 for a character that is no hex digit, the terminator included.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
}  // namespace

KX::String KXSession::UnescapeUrl(const char* text)
{
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        // The terminator is no hex digit, so a '%' at the end of the text stops the test before
        // p[2] is read past it. "%20" gives 2 * 16 + 0 = 32, a space; an incomplete or invalid
        // sequence is copied unchanged.
        if (*p == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            out += static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
    return KX::String(out.c_str());
}

// Returns a pointer into display just behind the marker, or null. Lowering the case changes no
// byte count, so the offset found in the copy holds for the original. "e:" is tried first and wins
// even if the other marker stands earlier.
const char* KXSession::FindExternalMarker(const char* display)
{
    if (display == nullptr)
        return nullptr;
    std::string lower(display);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* marker : {"e:", "ext call:"}) {
        const size_t at = lower.find(marker);
        if (at != std::string::npos)
            return display + at + std::strlen(marker);
    }
    return nullptr;
}

KX::String KXSession::ExtractDisplayName(const char* display)
{
    if (display == nullptr)
        return KX::String("");
    // Reading is limited to 511 characters; if the marker ends beyond that, the loop below copies
    // nothing and the name is empty.
    const size_t limit = strnlen(display, kMaxText);
    const char* end = display + limit;
    const char* p = FindExternalMarker(display);
    if (p == nullptr) {
        p = display;
        if (*p == '"')
            ++p;
    }
    std::string out;
    // Stops at the closing quote, so "Bob" in quotes yields Bob.
    for (; p < end && *p != '"'; ++p)
        out += *p;
    return KX::String(out.c_str());
}

// Gives what stands before the first '@', and an empty string when there is none within the first
// 511 characters.
KX::String KXSession::GetUserPart(const char* address)
{
    if (address == nullptr)
        return KX::String("");
    const char* at = static_cast<const char*>(std::memchr(address, '@', strnlen(address, kMaxText)));
    if (at == nullptr)
        return KX::String("");
    return KX::String(std::string(address, static_cast<size_t>(at - address)).c_str());
}

KX::String KXSession::MakePartyName(const Sdf_st_nameInfo* info, bool unescape)
{
    KX::String name("");
    if (info == nullptr)
        return name;
    if (info->pName != nullptr && info->pName[0] != '\0')
        name = ExtractDisplayName(info->pName);
    // An anonymous caller is shown by the user part of the address, as is one without a name. The
    // result can still be empty when the address has no '@'.
    if (name.empty() || strcasecmp(name.c_str(), "Anonymous") == 0)
        name = GetUserPart(info->pAddress);
    if (unescape && !name.empty())
        name = UnescapeUrl(name.c_str());
    return name;
}

void KXSession::SetLocalPartyInfo(const Sdf_st_nameInfo* info)
{
    if (info == nullptr)
        return;
    KX::MonitorLock lock(*this);
    localParty_.name_ = MakePartyName(info, true);
    const char* address = info->pAddress ? info->pAddress : "";
    // With a proxy host the user part is enough to identify the local party; without one the full
    // address is kept.
    localParty_.set_number(KX::CallSettings()->ProfileHasProxyHost() ? GetUserPart(address) : KX::String(address));
    KX_DEBG("Local Party set. Name: %s, Number: %s", localParty_.name_.c_str(), localParty_.number().c_str());
}

void KXSession::SetRemotePartyInfo(const Sdf_st_nameInfo* info)
{
    if (info == nullptr)
        return;
    KX::MonitorLock lock(*this);
    remoteParty_.name_ = "";
    KX::String number = UnescapeUrl(info->pAddress);
    if (info->dPort != 0)
        number += KX::String::format(":%u", static_cast<unsigned>(info->dPort)).c_str();
    remoteParty_.set_number(number);
    remoteParty_.name_ = MakePartyName(info, true);
    char book[256] = {};
    // An address book entry outranks the name in the header, and the number is shown only when
    // both are missing.
    if (KX::CallLog()->FindNameInAddressBook(number.c_str(), book, sizeof book))
        remoteParty_.name_ = book;
    else if (remoteParty_.name_.empty())
        remoteParty_.name_ = number;
    KX_DEBG("Remote Party set. Name: %s, Number: %s", remoteParty_.name_.c_str(), remoteParty_.number().c_str());
}

int KXSession::GetCallStatus()
{
    // This purpose bypasses the state table: whatever the state, the status is 14 until the call
    // has ended.
    if (callPurpose_ == 2)
        return state_ == S_State_Call_End ? 4 : 14;
    KXMediaHookController* hc = KXMediaHookController::instance();
    switch (state_) {
    case S_State_Uninitialized:
    case S_State_Idle:
    case S_State_Idle_Reserved:
        return 0;
    case S_State_Error:
        return 15;
    case S_State_Dialing:
        return 2;
    case S_State_Trying:
        return progressReported_ ? 10 : 1;
    case S_State_Ringing:
        return 9;
    case S_State_Early_Media:
        return 8;
    case S_State_In_Call:
    case S_State_Trans_To_On_Hold:
    case S_State_Far_End_Hold:
    case S_State_Encrypt_Trans: {
        // A line in a conference reports 13, with one exception: if it is the line being
        // monitored, the monitoring session has no UI attached and fewer than three lines are in
        // the conference, it reports 3 like an ordinary call.
        if (!hc->IsLineInConference(line_))
            return 3;
        KXSession* monitor = KX::CallPhone()->GetMonitoringSession();
        if (monitor != nullptr && monitor->GetMonitoredSession() == this && !monitor->IsUIAttached() &&
            hc->GetInConfLinesCount() < 3)
            return 3;
        return 13;
    }
    case S_State_Call_End:
        // The reason the call ended selects the status. Codes 2, 3 and 13 share one, and a code
        // not listed gives 15, the same as the error state.
        switch (lastFailureCode_) {
        case 0:
            return 4;
        case 1:
            return 5;
        case 2:
        case 3:
        case 13:
            return 6;
        case 8:
            return 7;
        default:
            return 15;
        }
    case S_State_On_Hold:
    case S_State_Trans_To_Off_Hold:
        // Of the held lines, the one being transferred is told apart by 12.
        return hc->GetTransferredLine() == line_ ? 12 : 11;
    case S_State_Conference_Hold:
        return 11;
    default:
        return 15;
    }
}

void KXSession::NotifyDtmf(char digit)
{
    KX_INFO("DTMF notification: %c", digit);
    KX::UnitTestReportf(26, "DTMF:%c", digit);
}

void KXSession::NotifySilence() { KX_INFO("Internal silence notification is not implemented."); }
