// Tests of the address values, socket-address conversions, the IP mode file and the %p conversions.
#include "net/ip_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "hxl/hxl_format.h"
#include "hxl/hxl_test_object_manager.h"

namespace {

IP_Address v6(const char* text)
{
    IP_Address a;
    EXPECT_TRUE(a.from_text(text)) << text;
    return a;
}

std::string fmt(const char* format, const void* arg)
{
    char buffer[256];
    hxl_snprintf(buffer, sizeof(buffer), format, arg);
    return buffer;
}

class IP_Utils_Test : public HXL_Object_Manager_Test {
protected:
    void SetUp() override
    {
        HXL_Object_Manager_Test::SetUp();
        IP_Utils::instance();
    }
};

TEST_F(IP_Utils_Test, ConversionTable)
{
    const IP_Endpoint v4_ep(0x0A000005, 5060);
    IP_Endpoint v6_ep;
    v6_ep.address = v6("2001:db8::1");
    v6_ep.port = 5060;
    IP_Endpoint mapped(0x0A000005, 123);
    mapped.address.to_ipv4_mapped();
    const IP_Address empty;
    IP_Endpoint empty_ep;
    empty_ep.port = 7;
    MAC_Address mac;
    const std::uint8_t mac_bytes[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(mac.bytes, mac_bytes, 6);

    sockaddr_storage sin {}, sin6 {}, unix_sa {};
    make_sockaddr(&sin, v4_ep);
    make_sockaddr(&sin6, mapped);
    unix_sa.ss_family = AF_UNIX;

    struct Case {
        const char* format;
        const void* arg;
        const char* text;
    } cases[] = {
        {"%pd", &v4_ep.address, "10.0.0.5"},
        {"%pD", &v6_ep.address, "2001:db8::1"},
        {"%pe", &v4_ep, "10.0.0.5:5060"},
        {"%pE", &v4_ep, "10.0.0.5:5060"},
        {"%pe", &v6_ep, "[2001:db8::1]:5060"},
        {"%pe", &mapped, "[10.0.0.5]:123"},
        {"%pE", &mapped, "[::ffff:10.0.0.5]:123"},
        {"%pd", &empty, "(invalid:0)"},
        {"%pe", &empty_ep, "(invalid:0):7"},
        {"%pd", nullptr, "(null)"},
        {"%pE", nullptr, "(null)"},
        {"%ps", nullptr, "(null)"},
        {"%ps", &sin, "10.0.0.5:5060"},
        {"%pS", &sin, "10.0.0.5:5060"},
        {"%ps", &sin6, "[10.0.0.5]:123"},
        {"%pS", &sin6, "[::ffff:10.0.0.5]:123"},
        {"%pS", &unix_sa, "(invalid:1)"},
        {"%pM", mac.bytes, "00:1A:2B:3C:4D:5E"},
        {"%pm", mac.bytes, "00:1a:2b:3c:4d:5e"},
        {"<%20pe>", &v4_ep, "<       10.0.0.5:5060>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmt(c.format, c.arg), c.text) << c.format;
}

TEST_F(IP_Utils_Test, ConversionsStayInsideSmallBuffers)
{
    IP_Endpoint ep;
    ep.address = v6("2001:db8:1234:5678:9abc:def0:1234:5678");
    ep.port = 65535;
    char buffer[12];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(hxl_snprintf(buffer, 10, "%pE", &ep), 10u);
    EXPECT_STREQ(buffer, "[2001:db8");
    EXPECT_EQ(buffer[10], 'x');
}

TEST_F(IP_Utils_Test, AddressValues)
{
    IP_Address a;
    EXPECT_FALSE(a.from_text("10.0.0"));
    EXPECT_EQ(a.version, 0);
    ASSERT_TRUE(a.from_text("192.168.1.10"));
    EXPECT_EQ(a.version, 4);
    EXPECT_EQ(a.ipv4, 0xC0A8010Au);
    EXPECT_EQ(std::string(a.to_text().c_str()), "192.168.1.10");
    EXPECT_EQ(a.ipv4_of(), 0xC0A8010Au);

    EXPECT_EQ(v6("::ffff:10.0.0.5").ipv4_of(), 0x0A000005u);
    EXPECT_EQ(v6("2001:db8::1").ipv4_of(), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(v6("::ffff:10.0.0.5").to_text().c_str()), "::ffff:10.0.0.5");

    // Addresses that differ only after their first four bytes are different addresses.
    EXPECT_TRUE(v6("2001:db8::1") != v6("2001:db8::2"));
    EXPECT_FALSE(v6("2001:db8::1") != v6("2001:db8::1"));
    EXPECT_TRUE(IP_Address(1u) != v6("::1"));
}

TEST_F(IP_Utils_Test, SocketAddressesFollowTheMode)
{
    struct Case {
        IP_Mode mode;
        int family;
    } cases[] = {{IP_MODE_V4_ONLY, AF_INET}, {IP_MODE_DUAL, AF_INET6}, {IP_MODE_V6_ONLY, AF_INET6}};
    for (const Case& c : cases) {
        IP_Utils::instance()->set_mode_for_test(c.mode);
        sockaddr_storage ss {};
        make_sockaddr(&ss, 5060, nullptr);
        EXPECT_EQ(ss.ss_family, c.family) << c.mode;
        EXPECT_EQ(fmt("%pS", &ss), c.family == AF_INET ? "0.0.0.0:5060" : "[::]:5060");
        // A given IPv4 address always gives an AF_INET record.
        sockaddr_storage v4 {};
        const IP_Address a(0x7F000001u);
        make_sockaddr(&v4, 9, &a);
        EXPECT_EQ(v4.ss_family, AF_INET);
    }
    IP_Endpoint back;
    sockaddr_storage ss {};
    IP_Endpoint ep;
    ep.address = v6("2001:db8::7");
    ep.port = 4000;
    make_sockaddr(&ss, ep);
    from_sockaddr(&back, reinterpret_cast<sockaddr*>(&ss));
    EXPECT_FALSE(back.address != ep.address);
    EXPECT_EQ(back.port, 4000);
}

TEST_F(HXL_Object_Manager_Test, IPModeFromTheNetSection)
{
    char dir[] = "/tmp/ip_mode_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/config.ini";
    struct Case {
        const char* text;
        IP_Mode mode;
    } cases[] = {
        {"[Net]\nIPv6 =  DUAL \n", IP_MODE_DUAL},
        {"[net]\nipv6=Only\n", IP_MODE_V6_ONLY},
        {"[Net]\nIPv6=yes\n", IP_MODE_V4_ONLY},
        {"[Other]\nIPv6=dual\n", IP_MODE_V4_ONLY},
        {"[Net]\nMode=dual\n", IP_MODE_V4_ONLY},
    };
    for (const Case& c : cases) {
        std::ofstream(path) << c.text;
        EXPECT_EQ(IP_Utils::configured_mode(path.c_str()), c.mode) << c.text;
    }
    EXPECT_EQ(IP_Utils::configured_mode((std::string(dir) + "/missing.ini").c_str()), IP_MODE_V4_ONLY);

    std::ofstream(path) << "[Net]\nIPv6=dual\n";
    testing::internal::CaptureStderr();
    IP_Utils utils(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(utils.ip_mode(), IP_MODE_DUAL);
    EXPECT_NE(err.find("IP mode set to dual IPv4/IPv6\n"), std::string::npos) << err;
    EXPECT_STREQ(IP_Utils::ip_mode_text(7), "unknown");
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
