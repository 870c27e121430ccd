// SIPp scripts and runs for the phone's call tests beyond the shared fixture: the callee's answers
// and requests, a callee fixture that dials, SIPp runs of several calls or from another address,
// and readers of SIPp's message trace.
#pragma once

#include <cstdio>
#include <ctime>

#include "app/e2e/call_e2e_fixture.h"

namespace {

// The callee's answer to the phone's INVITE (from the INVITE's own headers, so that it can be sent
// again after the ACK): status line, an SDP body when sdp is set, and its Contact (the callee itself
// unless given, e.g. a redirection's target).
inline std::string answer(const std::string& status, bool sdp, const char* tag = "[pid]SIPpTag01[call_number]",
    const std::string& contact = "sip:callee@[local_ip]:[local_port]")
{
    std::string text = "  <send>\n    <![CDATA[\n\n      SIP/2.0 " + status +
        "\n      Via: [$via]\n      From: [$caller]\n      To: [$callee];tag=" + tag +
        "\n"
        "      Call-ID: [$callid]\n      CSeq: [$cseq]\n      Contact: <" +
        contact + ">\n";
    if (sdp)
        text +=
            "      Content-Type: application/sdp\n      Content-Length: [len]\n\n      v=0\n"
            "      o=callee 53655765 2353687637 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [media_ip]\n      t=0 0\n"
            "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n\n";
    else
        text += "      Content-Length: 0\n\n";
    return text + "    ]]>\n  </send>\n";
}

// A request of the callee inside the dialog, to the phone's address; extra header lines may follow
// the standard ones, and a body of the given type ends it.
inline std::string callee_request(const std::string& method, const std::string& txn, int cseq = 1,
    const std::string& extra = "", const std::string& type = "", const std::string& body = "")
{
    std::string text = "  <send retrans=\"500\" start_txn=\"" + txn + "\">\n    <![CDATA[\n\n      " + method +
        " sip:2001@127.0.0.1:@PHONE@ SIP/2.0\n      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
        "      From: [$callee];tag=[pid]SIPpTag01[call_number]\n"
        "      To: [$caller]\n      Call-ID: [$callid]\n      CSeq: " +
        std::to_string(cseq) + " " + method +
        "\n"
        "      Contact: <sip:callee@[local_ip]:[local_port]>\n      Max-Forwards: 70\n" +
        extra;
    if (body.empty())
        text += "      Content-Length: 0\n\n";
    else
        text += "      Content-Type: " + type + "\n      Content-Length: [len]\n\n      " + body + "\n";
    return text + "    ]]>\n  </send>\n";
}

// The callee: takes the INVITE (keeping its headers for the answers and its own requests, and
// setting `pick` when the INVITE matches the regular expression `when`), then plays `rest`.
inline std::string callee(const std::string& rest, const std::string& when = "", const std::string& pick = "")
{
    std::string keep;
    for (const char* h : {"Via:via", "From:caller", "To:callee", "Call-ID:callid", "CSeq:cseq"}) {
        const std::string pair = h;
        const size_t colon = pair.find(':');
        keep += "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"" + pair.substr(0, colon + 1) +
            "\" assign_to=\"" + pair.substr(colon + 1) + "\" />\n";
    }
    if (!when.empty())
        keep += "      <ereg regexp=\"" + when + "\" search_in=\"msg\" assign_to=\"" + pick + "\" />\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"callee\">\n"
           "  <recv request=\"INVITE\">\n    <action>\n" +
        keep + "    </action>\n  </recv>\n" +
        (pick.empty() ? std::string() : "  <Reference variables=\"" + pick + "\" />\n") + answer("100 Trying", false) +
        rest + "</scenario>\n";
}

const char* const kAckAndByeFromCallee = "  <recv request=\"ACK\" />\n  <pause milliseconds=\"500\" />\n";

// The requests of one kind that SIPp received in its message trace, in order (each the message's text).
inline std::vector<std::string> received(const std::string& trace, const std::string& start)
{
    std::vector<std::string> found;
    const std::string mark = "message received";
    for (size_t p = trace.find(mark); p != std::string::npos; p = trace.find(mark, p + 1)) {
        const size_t text = trace.find_first_not_of('\n', trace.find('\n', p));
        if (text != std::string::npos && trace.compare(text, start.size(), start) == 0)
            found.push_back(trace.substr(text, trace.find("\n----", text) - text));
    }
    return found;
}

// The first line of a traced message, without its line end.
inline std::string request_line(const std::string& message) { return message.substr(0, message.find_first_of("\r\n")); }

// SIPp's time stamp (seconds, with microseconds) of the first traced message, sent or received,
// whose text begins with `start` and holds `holds`; -1 when there is none.
inline double traced_at(const std::string& trace, const std::string& start, const std::string& holds = "")
{
    for (size_t p = trace.find("\n----"); p != std::string::npos; p = trace.find("\n----", p + 1)) {
        const size_t line = p + 1, dash = trace.find_first_not_of('-', line);
        const size_t eol = trace.find('\n', line);
        if (dash == std::string::npos || eol == std::string::npos)
            break;
        const size_t text = trace.find_first_not_of('\n', trace.find('\n', eol + 1));
        if (text == std::string::npos || trace.compare(text, start.size(), start) != 0)
            continue;
        const size_t next = trace.find("\n----", text);
        if (!holds.empty() &&
            trace.substr(text, next == std::string::npos ? std::string::npos : next - text).find(holds) ==
                std::string::npos)
            continue;
        // "----------------------------------------------- 2026-12-14 09:30:00.123456"
        std::tm tm {};
        double seconds = 0;
        int sec = 0, usec = 0;
        if (std::sscanf(trace.c_str() + dash, " %d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                &tm.tm_hour, &tm.tm_min, &sec, &usec) != 7)
            continue;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_sec = sec;
        seconds = static_cast<double>(timegm(&tm)) + usec / 1e6;
        return seconds;
    }
    return -1;
}

// The wired phone with SIPp runs of several calls, or from another address than the proxy's.
class PeerCalls : public PhoneCalls {
protected:
    // SIPp on a scenario text (@PHONE@ becomes the phone's port) bound to `ip`:`port`, running
    // `calls` calls: a callee when `to_phone` is false, else a caller sending straight to the phone.
    Run peer(const std::string& scenario, unsigned short port, int calls, int ms, bool to_phone = false,
        const char* ip = "127.0.0.1")
    {
        return start(scenario, false, ms, port, !to_phone, calls, ip);
    }
};

// The phone's calls out, with SIPp standing as its proxy and callee on the proxy's port.
class OutgoingCalls : public PeerCalls {
protected:
    void SetUp() override
    {
        proxy_port = e2e::freeUdpPort();
        PeerCalls::SetUp();
    }
    // Starts the callee on the proxy's port (for `calls` calls, each a new Call-ID), then dials
    // `number` as the keypad does with a number ready (the speaker goes on with it).
    Run dial(const std::string& scenario, const char* number = "3000", int ms = 8000, int calls = 1)
    {
        Run run = calls == 1 ? start(scenario, false, ms, proxy_port, true) : peer(scenario, proxy_port, calls, ms);
        EXPECT_TRUE(e2e::waitUdpBound(proxy_port, 5000)) << "SIPp did not start";
        manager->PostEvent(new HookEvent(BN_SPEAKER, number, 0), false);
        return run;
    }
    // The user puts the speaker down after a call that failed, so that the line is idle again.
    void hangUpAfterFailure()
    {
        EXPECT_TRUE(waitFor([&] { return lineState(1) != S_State_Trying && lineState(1) != S_State_Dialing; }))
            << lineState(1);
        manager->PostEvent(new HookEvent(BN_SPEAKER, nullptr, 1), false);
        EXPECT_TRUE(waitFor([&] { return lineState(1) == S_State_Idle; })) << lineState(1);
    }
};

}  // namespace
