// Outgoing calls of the wired phone against SIPp as proxy and callee: the request URI and To built
// from each form of dialled text, 3xx redirections followed up to their limit, and the one new
// INVITE with the other encryption setting after 415/606; each ends with the call-object table empty.
#include "app/e2e/call_peer_scripts.h"

namespace {

const std::string kRefuseBusy = answer("486 Busy Here", false) + "  <recv request=\"ACK\" />\n";

class Dialing : public OutgoingCalls { };

// Each form of dialled text gives its request line and To. The proxy's port (above 1024, not 5060)
// is the default port; a port written in the text wins unless it is 0; "sip:" is dropped whatever
// its case; a leading "@" is dropped; a space is escaped; text with "@" goes where it names.
TEST_F(Dialing, RequestUriAndToOfEachDialledForm)
{
    const std::string P = std::to_string(proxy_port);
    const struct {
        std::string dialled, uri, to;
    } rows[] = {
        {"alice@127.0.0.1:0", "sip:alice@127.0.0.1:" + P, "\"alice\" <sip:alice@127.0.0.1:" + P + ">"},
        {"3000", "sip:3000@127.0.0.1:" + P, "\"3000\" <sip:3000@127.0.0.1:" + P + ">"},
        {"@3000", "sip:3000@127.0.0.1:" + P, "\"3000\" <sip:3000@127.0.0.1:" + P + ">"},
        {"alice", "sip:alice@127.0.0.1:" + P, "\"alice\" <sip:alice@127.0.0.1:" + P + ">"},
        {"bob smith", "sip:bob%20smith@127.0.0.1:" + P, "\"bob%20smith\" <sip:bob%20smith@127.0.0.1:" + P + ">"},
        {"sip:alice@127.0.0.1:" + P, "sip:alice@127.0.0.1:" + P, "\"alice\" <sip:alice@127.0.0.1:" + P + ">"},
        {"SIP:alice@127.0.0.1:" + P, "sip:alice@127.0.0.1:" + P, "\"alice\" <sip:alice@127.0.0.1:" + P + ">"},
        // IP dialling: the request names the address dialled (the INVITE still leaves through the proxy).
        {"4000@127.0.0.2:" + P, "sip:4000@127.0.0.2:" + P, "\"4000\" <sip:4000@127.0.0.2:" + P + ">"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dialled);
        Run run = dial(callee(kRefuseBusy), row.dialled.c_str());
        ASSERT_EQ(finish(run), 0) << log << output();
        const auto invites = received(log, "INVITE ");
        ASSERT_EQ(invites.size(), 1u) << log;
        EXPECT_EQ(request_line(invites[0]), "INVITE " + row.uri + " SIP/2.0") << invites[0];
        EXPECT_NE(invites[0].find("\nTo: " + row.to), std::string::npos) << invites[0];
        EXPECT_TRUE(tableEmpties());
        hangUpAfterFailure();
    }
}

// With DNS SRV in use the domain of a dialled number is the PROXY_ADDR setting (the name SRV
// resolves), not the host of the proxy in use.
TEST_F(Dialing, DomainIsTheProxySettingWithDnsSrv)
{
    {
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.use_dns_srv = true;
        c.proxy_addr = "pbx.test";
    }
    Run run = dial(callee(kRefuseBusy), "3000");
    ASSERT_EQ(finish(run), 0) << log << output();
    const auto invites = received(log, "INVITE ");
    ASSERT_EQ(invites.size(), 1u) << log;
    EXPECT_EQ(request_line(invites[0]), "INVITE sip:3000@pbx.test:" + std::to_string(proxy_port) + " SIP/2.0");
    EXPECT_TRUE(tableEmpties());
    hangUpAfterFailure();
}

// A 302 with a Contact: the phone acknowledges it and calls the Contact; that call is answered.
TEST_F(Dialing, RedirectionIsFollowedToTheContact)
{
    const std::string contact = "sip:4000@127.0.0.1:" + std::to_string(proxy_port);
    // The first INVITE is redirected; the one to the Contact's user is answered, then hung up here.
    const std::string rest = "  <nop next=\"answer\" test=\"target\" />\n" +
        answer("302 Moved Temporarily", false, "[pid]SIPpTag01[call_number]", contact) +
        "  <recv request=\"ACK\" next=\"end\" />\n  <label id=\"answer\" />\n" + answer("200 OK", true) +
        kAckAndByeFromCallee + callee_request("BYE", "bye") +
        "  <recv response=\"200\" response_txn=\"bye\" />\n  <label id=\"end\" />\n";
    Run run = dial(callee(rest, "^INVITE sip:4000@", "target"), "3000", 8000, 2);
    ASSERT_EQ(finish(run), 0) << log << output();
    const auto invites = received(log, "INVITE ");
    ASSERT_EQ(invites.size(), 2u) << log;
    EXPECT_EQ(request_line(invites[0]), "INVITE sip:3000@127.0.0.1:" + std::to_string(proxy_port) + " SIP/2.0");
    EXPECT_EQ(request_line(invites[1]), "INVITE " + contact + " SIP/2.0");
    EXPECT_EQ(received(log, "ACK ").size(), 2u) << log;
    EXPECT_TRUE(tableEmpties());
}

// Redirections are followed five times; the sixth 3xx ends the call (no seventh INVITE), so two
// servers redirecting to each other cannot keep the phone calling.
TEST_F(Dialing, RedirectionsAreCappedAtFive)
{
    const std::string P = std::to_string(proxy_port);
    const struct {
        int redirects;
        bool answered;
    } rows[] = {{5, true}, {6, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.redirects);
        // Call n is redirected to user "hop<n>"; the call to the last hop allowed is answered.
        const std::string rest = "  <nop next=\"answer\" test=\"last\" />\n" +
            answer(
                "302 Moved Temporarily", false, "[pid]SIPpTag01[call_number]", "sip:hop[call_number]@127.0.0.1:" + P) +
            "  <recv request=\"ACK\" next=\"end\" />\n  <label id=\"answer\" />\n" + answer("200 OK", true) +
            kAckAndByeFromCallee + callee_request("BYE", "bye") +
            "  <recv response=\"200\" response_txn=\"bye\" />\n  <label id=\"end\" />\n";
        const int calls = row.answered ? row.redirects + 1 : row.redirects;
        Run run =
            dial(callee(rest, row.answered ? "^INVITE sip:hop5@" : "^INVITE sip:hop99@", "last"), "3000", 10000, calls);
        ASSERT_EQ(finish(run), 0) << log << output();
        EXPECT_EQ(received(log, "INVITE ").size(), static_cast<size_t>(calls)) << log;
        EXPECT_TRUE(tableEmpties()) << "a further INVITE is pending";
        if (row.answered) {
            EXPECT_TRUE(waitFor([&] { return lineState(1) != S_State_In_Call; })) << lineState(1);
        } else {
            EXPECT_EQ(lineState(1), S_State_Error);
        }
        hangUpAfterFailure();
    }
}

// A 415 or 606 refusing the offer's media makes one new INVITE with the other encryption setting
// while the phone is registered with the PBX and the policy allows both; a second refusal ends
// the call. Always-on, never-on or an unknown proxy make no retry.
TEST_F(Dialing, RefusedMediaAreRetriedOnceWithTheOtherEncryption)
{
    const struct {
        const char* name;
        int policy;
        int proxyKind;
        const char* refusal;
        std::vector<const char*> transports;  // of the INVITEs the callee gets, in order
    } rows[] = {
        {"normally off, 415", 1, 0, "415 Unsupported Media Type", {"RTP/AVP", "RTP/SAVP"}},
        {"normally on, 606", 0, 0, "606 Not Acceptable", {"RTP/SAVP", "RTP/AVP"}},
        {"always on", 2, 0, "415 Unsupported Media Type", {"RTP/SAVP"}},
        {"never on", 3, 0, "606 Not Acceptable", {"RTP/AVP"}},
        {"not the PBX", 1, KXSessionManager::kProxyUnknown, "415 Unsupported Media Type", {"RTP/AVP"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            sip_config_WA guard;
            KXConfigManager::instance()->sip_config().encryption = row.policy;
        }
        manager->SetPrimaryRegistrationStatus(row.proxyKind);
        const std::string refuse = answer(row.refusal, false) + "  <recv request=\"ACK\" />\n";
        Run run = dial(callee(refuse), "3000", 8000, static_cast<int>(row.transports.size()));
        ASSERT_EQ(finish(run), 0) << log << output();
        const auto invites = received(log, "INVITE ");
        ASSERT_EQ(invites.size(), row.transports.size()) << log;
        for (size_t i = 0; i < invites.size(); ++i) {
            const std::string media = std::string(" ") + row.transports[i] + " ";
            EXPECT_NE(invites[i].find(media), std::string::npos) << i << ": " << invites[i];
            // An encrypted offer carries its key exchange.
            EXPECT_EQ(invites[i].find("a=keymgmt-prot:MIKEY") != std::string::npos,
                std::string(row.transports[i]) == "RTP/SAVP")
                << invites[i];
        }
        EXPECT_TRUE(tableEmpties()) << "a further INVITE is pending";
        hangUpAfterFailure();
    }
}

}  // namespace
