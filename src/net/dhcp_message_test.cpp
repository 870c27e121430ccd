// Tests of DHCP message layout, option scanning, frame and datagram checks, lease reading and lease times.
#include "net/dhcp_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hxl/hxl_test_object_manager.h"
#include "net/dhcp_test_support.h"
#include "net/wire_bytes.h"

namespace {

const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint32_t kXid = 0xCAFEF00D;

class DhcpMessageTest : public HXL_Object_Manager_Test { };

std::vector<uint8_t> options_of(const DHCP_Message& m)
{
    return std::vector<uint8_t>(m.bytes + DHCP_OPTIONS_START, m.bytes + DHCP_MESSAGE_SIZE);
}

DHCP_Message answer(int type, uint32_t yiaddr, std::vector<uint8_t> options)
{
    return dhcp_server_answer(type, kXid, kMac, yiaddr, options);
}

std::vector<uint8_t> server_frame(const DHCP_Message& m, unsigned payload = DHCP_MESSAGE_SIZE)
{
    return dhcp_server_frame(m, payload);
}

TEST_F(DhcpMessageTest, DiscoverLayout)
{
    DHCP_Message m;
    dhcp_make_message(m, DHCP_DISCOVER, kXid, kMac, "abc");
    dhcp_put_parameter_request(m);
    m.end_options();

    std::vector<uint8_t> expected(308, 0);
    const uint8_t head[] = {53, 1, 1, 60, 3, 'a', 'b', 'c', 55, 9, 1, 2, 3, 6, 12, 15, 42, 66, 26, 255};
    memcpy(expected.data(), head, sizeof(head));
    EXPECT_EQ(options_of(m), expected);

    const uint8_t header[] = {1, 1, 6, 0, 0xCA, 0xFE, 0xF0, 0x0D};
    EXPECT_EQ(0, memcmp(m.bytes, header, sizeof(header)));
    for (unsigned i = 8; i < 28; ++i)
        EXPECT_EQ(0, m.bytes[i]) << i;  // secs, flags, ciaddr, yiaddr, siaddr, giaddr
    EXPECT_EQ(0, memcmp(m.bytes + 28, kMac, 6));
    for (unsigned i = 34; i < 236; ++i)
        ASSERT_EQ(0, m.bytes[i]) << i;  // rest of chaddr, sname, file
    EXPECT_EQ(DHCP_MAGIC, load_be32(m.bytes + 236));
    EXPECT_FALSE(vendor_needs_client_id(dhcp_vendor_identity));
    EXPECT_TRUE(vendor_needs_client_id("Korvan Other -"));
}

TEST_F(DhcpMessageTest, RequestLayoutsAndFrame)
{
    DHCP_Message m;
    dhcp_make_message(m, DHCP_REQUEST, kXid, kMac, "abc");
    dhcp_put_parameter_request(m);
    m.put_option(DHO_REQUESTED_ADDRESS, uint32_t(0x0A000064));
    m.put_option(DHO_SERVER_IDENTIFIER, uint32_t(0x0A000001));
    m.end_options();
    const uint8_t tail[] = {50, 4, 10, 0, 0, 100, 54, 4, 10, 0, 0, 1, 255, 0};
    EXPECT_EQ(0, memcmp(m.bytes + 240 + 19, tail, sizeof(tail)));
    EXPECT_EQ(DHCP_REQUEST, dhcp_message_type(m));

    uint8_t frame[DHCP_FRAME_SIZE];
    dhcp_build_frame(m, frame);
    const uint8_t ip[] = {0x45, 0, 0x02, 0x40, 0, 0, 0, 0, 64, 17};
    EXPECT_EQ(0, memcmp(frame, ip, sizeof(ip)));
    EXPECT_EQ(0u, load_be32(frame + 12));
    EXPECT_EQ(0xFFFFFFFFu, load_be32(frame + 16));
    EXPECT_EQ(0, ip_checksum(frame, 20));
    EXPECT_EQ(68, load_be16(frame + 20));
    EXPECT_EQ(67, load_be16(frame + 22));
    EXPECT_EQ(556, load_be16(frame + 24));
    EXPECT_EQ(0, memcmp(frame + 28, m.bytes, DHCP_MESSAGE_SIZE));
    std::vector<uint8_t> pseudo = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 17, 0x02, 0x2C};
    pseudo.insert(pseudo.end(), frame + 20, frame + DHCP_FRAME_SIZE);
    EXPECT_EQ(0, dhcp_reference_checksum(pseudo));
}

TEST_F(DhcpMessageTest, ChecksumOfRfc1071Example)
{
    const uint8_t data[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(0x220D, ip_checksum(data, sizeof(data)));
    const uint8_t odd[] = {0x01};
    EXPECT_EQ(0xFEFF, ip_checksum(odd, 1));
}

TEST_F(DhcpMessageTest, OptionScan)
{
    // Option 53 after a pad run and an option 52 is found.
    DHCP_Message m = answer(0, 0, {});
    const uint8_t opts[] = {0, 0, 0, 52, 1, 3, 53, 1, 5, 1, 3, 255, 255, 0, 1, 4, 255, 255, 255, 0};
    memcpy(m.bytes + 240, opts, sizeof(opts));
    EXPECT_EQ(DHCP_ACK, dhcp_message_type(m));
    // An option 1 of length 3 hides any later option 1.
    EXPECT_EQ(nullptr, dhcp_get_option(m, DHO_SUBNET_MASK, 4));
    ASSERT_NE(nullptr, dhcp_get_option(m, DHO_SUBNET_MASK, 3));

    // An option running past the end of the message counts as absent.
    DHCP_Message tail = answer(DHCP_ACK, 0, {});
    memset(tail.bytes + 243, 0, DHCP_MESSAGE_SIZE - 243);
    tail.bytes[544] = 12;
    tail.bytes[545] = 3;
    EXPECT_EQ(nullptr, dhcp_get_option(tail, DHO_HOST_NAME, 1));
    tail.bytes[545] = 2;
    EXPECT_NE(nullptr, dhcp_get_option(tail, DHO_HOST_NAME, 1));
}

// Recomputes the IPv4 header checksum after a header change.
void fix(std::vector<uint8_t>& f)
{
    f[10] = f[11] = 0;
    store_be16(&f[10], ip_checksum(f.data(), 20));
}

TEST_F(DhcpMessageTest, FrameChecks)
{
    const DHCP_Message ack = answer(DHCP_ACK, 0x0A000064, {});
    struct Case {
        const char* name;
        void (*mutate)(std::vector<uint8_t>&);
        DhcpVerdict verdict;
    };
    const Case cases[] = {
        {"valid", [](std::vector<uint8_t>&) {}, DHCP_ACCEPTED},
        {"zero UDP checksum", [](std::vector<uint8_t>& f) { f[26] = f[27] = 0; }, DHCP_ACCEPTED},
        {"truncated", [](std::vector<uint8_t>& f) { f.resize(500); }, DHCP_TRUNCATED},
        {"too short", [](std::vector<uint8_t>& f) { store_be16(&f[2], 270); }, DHCP_TOO_SHORT},
        {"IPv4 options",
            [](std::vector<uint8_t>& f) {
                f[0] = 0x46;
                fix(f);
            },
            DHCP_NOT_OURS},
        {"version 6",
            [](std::vector<uint8_t>& f) {
                f[0] = 0x65;
                fix(f);
            },
            DHCP_NOT_OURS},
        {"TCP",
            [](std::vector<uint8_t>& f) {
                f[9] = 6;
                fix(f);
            },
            DHCP_NOT_OURS},
        {"server port", [](std::vector<uint8_t>& f) { store_be16(&f[22], 67); }, DHCP_NOT_OURS},
        {"UDP length", [](std::vector<uint8_t>& f) { store_be16(&f[24], 555); }, DHCP_NOT_OURS},
        {"IP checksum", [](std::vector<uint8_t>& f) { f[11] ^= 1; }, DHCP_BAD_IP_CHECKSUM},
        {"UDP checksum", [](std::vector<uint8_t>& f) { f[300] ^= 0x40; }, DHCP_BAD_UDP_CHECKSUM},
        {"cookie",
            [](std::vector<uint8_t>& f) {
                f[28 + 236] = 0;
                f[26] = f[27] = 0;
            },
            DHCP_NO_MAGIC},
        {"xid",
            [](std::vector<uint8_t>& f) {
                f[28 + 7] ^= 1;
                f[26] = f[27] = 0;
            },
            DHCP_BAD_XID},
        {"MAC",
            [](std::vector<uint8_t>& f) {
                f[28 + 33] ^= 1;
                f[26] = f[27] = 0;
            },
            DHCP_BAD_MAC},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = server_frame(ack);
        c.mutate(f);
        DHCP_Message out;
        EXPECT_EQ(c.verdict, dhcp_check_frame(f.data(), unsigned(f.size()), kXid, kMac, out)) << c.name;
        if (c.verdict == DHCP_ACCEPTED) {
            EXPECT_EQ(DHCP_ACK, dhcp_message_type(out)) << c.name;
            EXPECT_EQ(0x0A000064u, out.yiaddr()) << c.name;
        }
    }

    // A short frame (271 bytes: 243 of message) is accepted and the rest of the record is zero.
    std::vector<uint8_t> shortest = server_frame(ack, 243);
    DHCP_Message out;
    memset(out.bytes, 0xAA, sizeof(out.bytes));
    ASSERT_EQ(DHCP_ACCEPTED, dhcp_check_frame(shortest.data(), unsigned(shortest.size()), kXid, kMac, out));
    EXPECT_EQ(0, out.bytes[243]);
    EXPECT_EQ(0, out.bytes[547]);
}

TEST_F(DhcpMessageTest, DatagramChecks)
{
    const DHCP_Message ack = answer(DHCP_ACK, 0x0A000064, {});
    DHCP_Message out;
    EXPECT_EQ(DHCP_TOO_SHORT, dhcp_check_datagram(ack.bytes, 242, kXid, kMac, out));
    EXPECT_EQ(DHCP_ACCEPTED, dhcp_check_datagram(ack.bytes, 243, kXid, kMac, out));
    EXPECT_EQ(DHCP_ACK, dhcp_message_type(out));
    EXPECT_EQ(DHCP_BAD_XID, dhcp_check_datagram(ack.bytes, 548, kXid + 1, kMac, out));
    const uint8_t other[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x56};
    EXPECT_EQ(DHCP_BAD_MAC, dhcp_check_datagram(ack.bytes, 548, kXid, other, out));
}

TEST_F(DhcpMessageTest, ReadAck)
{
    DHCP_Message ack = answer(DHCP_ACK, 0x0A000064,
        {1, 4, 255, 255, 255, 0, 3, 8, 10, 0, 0, 1, 10, 0, 0, 2, 6, 12, 8, 8, 8, 8, 8, 8, 4, 4, 9, 9, 9, 9, 12, 5, 'p',
            'h', 'o', 'n', 'e', 15, 3, 'l', 'a', 'n', 26, 2, 0x05, 0xDC, 42, 4, 10, 0, 0, 7, 2, 4, 0xFF, 0xFF, 0xF1,
            0xF0});
    store_be32(ack.bytes + 20, 0x0A000005);
    DHCP_Config lease;
    lease.dns4 = 77;
    dhcp_read_ack(ack, 0x0A000001, lease);
    EXPECT_EQ(0x3FBFu, lease.valid_fields);  // everything but dns4
    EXPECT_EQ(0x0A000064u, lease.ip);
    EXPECT_EQ(0xFFFFFF00u, lease.mask);
    EXPECT_EQ(0x0A000001u, lease.gw);
    EXPECT_EQ(0x08080808u, lease.dns1);
    EXPECT_EQ(0x09090909u, lease.dns3);
    EXPECT_EQ(77u, lease.dns4);
    EXPECT_STREQ("phone", lease.hostname.c_str());
    EXPECT_STREQ("lan", lease.domain.c_str());
    EXPECT_EQ(1500u, lease.mtu);
    EXPECT_STREQ("10.0.0.5", lease.tftp.c_str());
    EXPECT_EQ(0x0A000007u, lease.ntp);
    EXPECT_EQ(-3600, lease.utc_offset);
    EXPECT_EQ(0x0A000001u, lease.dhcp_server);

    // Option 66 wins over siaddr; with neither the TFTP bit stays clear and old bits go.
    DHCP_Message named = answer(DHCP_ACK, 0x0A000064, {66, 4, 't', 'f', 't', 'p'});
    store_be32(named.bytes + 20, 0x0A000005);
    dhcp_read_ack(named, 0x0A000001, lease);
    EXPECT_EQ(0x1201u, lease.valid_fields);
    EXPECT_STREQ("tftp", lease.tftp.c_str());
    dhcp_read_ack(answer(DHCP_ACK, 0x0A000064, {}), 0x0A000001, lease);
    EXPECT_EQ(0x1001u, lease.valid_fields);
}

TEST_F(DhcpMessageTest, LeaseTimes)
{
    const uint32_t N = DHCP_NEVER;
    struct Case {
        uint32_t lease, t1, t2, now;
        DHCP_Lease_Times expected;
    };
    const Case cases[] = {
        {100, N, N, 1000, {100, 50, 88, 1100, 1050, 1088}},
        {100, 30, 20, 1000, {100, 50, 88, 1100, 1050, 1088}},  // T1 not below T2
        {100, 30, 60, 1000, {100, 30, 60, 1100, 1030, 1060}},
        {100, 60, 60, 1000, {100, 50, 88, 1100, 1050, 1088}},  // T1 equal to T2
        {100, 98, 99, 0, {100, 98, 99, 100, 98, 99}},  // the last values kept
        {100, 30, 100, 0, {100, 50, 88, 100, 50, 88}},  // T2 not below the lease
        {N, N, N, 5, {N, N, N, N, N, N}},  // no option 51
        {N, 40, 70, 5, {N, 40, 70, N, 45, 75}},
        {3600, N, N, 0xFFFFFE00, {3600, 1800, 3150, N, N, N}},  // sums that wrap
        // Leases no shorter than a minute, and no renewal sooner than 30 s.
        {7, N, N, 0, {60, 30, 53, 60, 30, 53}},
        {0, N, N, 0, {60, 30, 53, 60, 30, 53}},
        {59, N, N, 0, {60, 30, 53, 60, 30, 53}},
        {60, N, N, 0, {60, 30, 53, 60, 30, 53}},
        {61, N, N, 0, {61, 30, 54, 61, 30, 54}},
        {1, 0, 1, 0, {60, 30, 53, 60, 30, 53}},
        {100, 29, 60, 0, {100, 30, 60, 100, 30, 60}},
        {100, 10, 20, 0, {100, 30, 88, 100, 30, 88}},  // T2 moved after the raised T1
        {100, 30, 31, 0, {100, 30, 31, 100, 30, 31}},
    };
    for (const Case& c : cases) {
        DHCP_Lease_Times t = dhcp_lease_times(c.lease, c.t1, c.t2, c.now);
        EXPECT_EQ(c.expected.lease, t.lease) << c.lease;
        EXPECT_EQ(c.expected.t1, t.t1) << c.lease << " " << c.t1 << " " << c.t2;
        EXPECT_EQ(c.expected.t2, t.t2) << c.lease;
        EXPECT_EQ(c.expected.lease_end, t.lease_end) << c.lease;
        EXPECT_EQ(c.expected.t1_time, t.t1_time) << c.lease;
        EXPECT_EQ(c.expected.t2_time, t.t2_time) << c.lease;
    }
    // The wait for an answer to a renewing or rebinding REQUEST.
    const uint32_t windows[][3] = {{1000, 1100, 50}, {1000, 1011, 5}, {1000, 1010, 5}, {1000, 1012, 6}, {1000, 1001, 5},
        {0, 0xFFFFFFFF, 0x7FFFFFFF}};
    for (const auto& w : windows)
        EXPECT_EQ(dhcp_request_window(w[0], w[1]), w[2]) << w[0] << " " << w[1];
    DHCP_Lease_Times from_ack = dhcp_lease_times(answer(DHCP_ACK, 1, {51, 4, 0, 0, 0, 100}), 10);
    EXPECT_EQ(60u, from_ack.t1_time);
    EXPECT_EQ(98u, from_ack.t2_time);
    EXPECT_EQ(110u, from_ack.lease_end);
}

// The address, mask and router a lease may give: the address a usable unicast address of its subnet, the
// router one of the subnet's other hosts (left out when not).
TEST_F(DhcpMessageTest, LeaseFaults)
{
    const uint32_t M24 = 0xFFFFFF00, A = 0x0A000032;  // 10.0.0.50/24
    struct Case {
        const char* name;
        uint32_t address, mask;
        bool has_mask;
        uint32_t router;
        bool has_router;
        const char* fault;
        const char* router_fault;
    };
    const Case cases[] = {
        {"usable", A, M24, true, 0x0A000001, true, nullptr, nullptr},
        {"no mask, no router", A, 0, false, 0, false, nullptr, nullptr},
        {"broadcast 255.255.255.255", 0xFFFFFFFF, M24, true, 0x0A000001, true, "not a unicast address", nullptr},
        {"loopback", 0x7F000001, 0xFF000000, true, 0, false, "not a unicast address", nullptr},
        {"multicast", 0xE0000001, M24, true, 0, false, "not a unicast address", nullptr},
        {"reserved 240/4", 0xF0000001, M24, true, 0, false, "not a unicast address", nullptr},
        {"this network 0/8", 0x00000005, M24, true, 0, false, "not a unicast address", nullptr},
        {"last unicast 223.255.255.254", 0xDFFFFFFE, M24, true, 0, false, nullptr, nullptr},
        {"first unicast 1.0.0.1", 0x01000001, M24, true, 0, false, nullptr, nullptr},
        {"mask /32", A, 0xFFFFFFFF, true, 0, false, "a /32 subnet holds no other host", nullptr},
        {"mask 0", A, 0, true, 0, false, "invalid subnet mask", nullptr},
        {"mask with a hole", A, 0xFFFF00FF, true, 0, false, "invalid subnet mask", nullptr},
        {"network address", 0x0A000000, M24, true, 0, false, "the subnet's network or broadcast address", nullptr},
        {"subnet broadcast", 0x0A0000FF, M24, true, 0, false, "the subnet's network or broadcast address", nullptr},
        {"/30 first host", 0x0A000001, 0xFFFFFFFC, true, 0x0A000002, true, nullptr, nullptr},
        {"/31 either address", 0x0A000000, 0xFFFFFFFE, true, 0x0A000001, true, nullptr, nullptr},
        {"/1", 0x40000001, 0x80000000, true, 0, false, nullptr, nullptr},
        {"router off the subnet", A, M24, true, 0x0A000101, true, nullptr, "outside the subnet"},
        {"router is the address", A, M24, true, A, true, nullptr, "not a unicast address of another host"},
        {"router broadcast", A, M24, true, 0xFFFFFFFF, true, nullptr, "not a unicast address of another host"},
        {"router subnet broadcast", A, M24, true, 0x0A0000FF, true, nullptr,
            "the subnet's network or broadcast address"},
        {"router loopback", A, M24, true, 0x7F000001, true, nullptr, "not a unicast address of another host"},
        {"router without a mask", A, 0, false, 0x0B000001, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        uint32_t router = c.router;
        const char* router_fault = "unset";
        const char* fault = dhcp_lease_fault(c.address, c.mask, c.has_mask, router, c.has_router, &router_fault);
        EXPECT_STREQ(fault, c.fault) << c.name;
        if (c.fault)
            continue;
        EXPECT_STREQ(router_fault, c.router_fault) << c.name;
        EXPECT_EQ(router, c.router_fault ? 0u : c.router) << c.name;
    }
}

}  // namespace
