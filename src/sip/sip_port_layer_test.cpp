// The resend of an unanswered INVITE through the backup proxy: which URIs are retargeted and how they go out.
#include "sip/sip_port_layer.h"

#include <gtest/gtest.h>

#include <string>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "sip/sip_test_env.h"
#include "sipkit/sipkit.h"

namespace {

// RetargetRequest takes both proxies from the shared config on each call, so these values decide
// which hosts match and what replaces them.
class PortLayer : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        // The write guard ends with SetUp, before the test body reaches RetargetRequest, which
        // takes the read guard on the same section.
        sip_config_WA guard;
        sip_config& c = KXConfigManager::instance()->sip_config();
        c.srv_proxy_addr = "192.0.2.4";
        c.srv_proxy_port = 5060;
        c.backup_proxy_addr = "198.51.100.9";
        c.backup_proxy_port = 5070;
    }
};

// The message as it goes out after RetargetRequest.
std::string retargeted(const std::string& uri, const std::string& to)
{
    const std::string text = "INVITE " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK77\r\n" +
        "To: " + to + "\r\nFrom: <sip:desk@192.0.2.1>;tag=1\r\nCall-ID: c1@192.0.2.1\r\nCSeq: 1 INVITE\r\n" +
        "Contact: <sip:desk@192.0.2.1>\r\nContent-Length: 0\r\n\r\n";
    Sdf_st_error e;
    SipMessage* message = nullptr;
    EXPECT_TRUE(sip_decodeMessage(text.data(), static_cast<Sdf_ty_u32bit>(text.size()), &message, &e)) << e.ErrMsg;
    // EXPECT_TRUE does not stop the helper, so a failed decode has to leave here; the empty result
    // then fails both searches in the caller.
    if (message == nullptr)
        return {};
    // The result is true even when no URI matched, so only the formed text shows whether anything
    // moved.
    EXPECT_TRUE(RetargetRequest(message));
    char* out = nullptr;
    Sdf_ty_u32bit length = 0;
    EXPECT_TRUE(sip_formMessage(message, &out, &length, &e)) << e.ErrMsg;
    std::string wire(out ? out : "", length);
    sdf_memfree(out);
    sip_freeSipMessage(message);
    return wire;
}

TEST_F(PortLayer, RetargetRequestMovesTheActiveProxysUrisToTheBackup)
{
    const struct {
        const char *uri, *to, *request_line, *to_line;
    } cases[] = {
        // Both on the active proxy: both move, with the backup's port.
        {"sip:3001@192.0.2.4", "<sip:3001@192.0.2.4>", "INVITE sip:3001@198.51.100.9:5070 SIP/2.0",
            "To: <sip:3001@198.51.100.9:5070>"},
        {"sip:3001@192.0.2.4:5080;user=phone", "\"Bob\" <sip:3001@192.0.2.4:5080>",
            "INVITE sip:3001@198.51.100.9:5070;user=phone SIP/2.0", "To: \"Bob\" <sip:3001@198.51.100.9:5070>"},
        // Each URI on its own: another host is left alone.
        {"sip:3001@192.0.2.4", "<sip:3001@example.com>", "INVITE sip:3001@198.51.100.9:5070 SIP/2.0",
            "To: <sip:3001@example.com>"},
        {"sip:3001@192.0.2.44", "<sip:3001@192.0.2.4>", "INVITE sip:3001@192.0.2.44 SIP/2.0",
            "To: <sip:3001@198.51.100.9:5070>"},
        {"sip:3001@192.0.2.5", "<sip:3001@192.0.2.40>", "INVITE sip:3001@192.0.2.5 SIP/2.0",
            "To: <sip:3001@192.0.2.40>"},
    };
    for (const auto& c : cases) {
        const std::string wire = retargeted(c.uri, c.to);
        // Position 0 pins the request line to the start of the message; below, the line breaks on
        // both sides make the To header match as a whole line.
        EXPECT_EQ(0u, wire.find(std::string(c.request_line) + "\r\n")) << wire;
        EXPECT_NE(std::string::npos, wire.find(std::string("\r\n") + c.to_line + "\r\n")) << wire;
    }
}

}  // namespace
