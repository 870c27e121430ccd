// Trace lines of the kit: credentials of Authorization and Proxy-Authorization lines are blanked,
// every other line passes unchanged.
#include <gtest/gtest.h>

#include <string>

#include "sipkit/internal.h"

namespace {

TEST(Trace, CredentialsAreRedacted)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"INVITE sip:a@b SIP/2.0\r\nAuthorization: Digest username=\"u\", response=\"0a\"\r\nVia: x\r\n\r\n",
            "INVITE sip:a@b SIP/2.0\r\nAuthorization: <redacted>\r\nVia: x\r\n\r\n"},
        {"proxy-authorization :Digest nonce=\"n\"", "proxy-authorization : <redacted>"},
        {"a\nAUTHORIZATION\t: secret\nb", "a\nAUTHORIZATION\t: <redacted>\nb"},
        {"a\rAuthorization:x\rb", "a\rAuthorization: <redacted>\rb"},
        {"Authorization:", "Authorization: <redacted>"},
        // Only a line that starts with the header's whole name and its colon.
        {"X-Authorization: keep\r\n", "X-Authorization: keep\r\n"},
        {" Authorization: keep", " Authorization: keep"},
        {"Authorization-Info: nextnonce=\"k\"", "Authorization-Info: nextnonce=\"k\""},
        {"Authorizatio: keep", "Authorizatio: keep"},
        {"Proxy-Authenticate: Digest realm=\"r\"", "Proxy-Authenticate: Digest realm=\"r\""},
        {"Proxy-Authorization keep", "Proxy-Authorization keep"},
        {"Authorization", "Authorization"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sipkit::redactCredentials(c.in), c.out) << c.in;
}

}  // namespace
