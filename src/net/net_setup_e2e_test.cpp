// Interface, route, host-name and resolver-file set-up inside a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hxl/hxl_private_files.h"
#include "net/net_setup.h"
#include "net/net_test_support.h"
#include "runtime/runtime_test_library.h"

namespace {

// Runs the set-up functions against the real kernel and checks the outcome by separate means: a
// netmask ioctl, /proc/net/route, gethostname and the text of the resolver file. The fixture first
// moves the process into private namespaces, then adds a veth pair and points the data folder into
// a new test folder. Each test therefore begins without addresses on veth0 and without a resolver
// file. Root is needed, since enter_private_network asserts it.
std::uint32_t ip(const char* text) { return ntohl(inet_addr(text)); }

// Returns 0 when the request fails, which no expected mask here equals.
std::uint32_t netmask_of(const char* if_name)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r {};
    std::strncpy(r.ifr_name, if_name, IFNAMSIZ - 1);
    std::uint32_t mask = 0;
    if (ioctl(fd, SIOCGIFNETMASK, &r) == 0)
        mask = ntohl(reinterpret_cast<sockaddr_in*>(&r.ifr_netmask)->sin_addr.s_addr);
    close(fd);
    return mask;
}

// A file that cannot be opened also gives an empty text.
std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when /proc/net/route lists a default route through the gateway (host order).
bool has_default_route(std::uint32_t gateway)
{
    std::ifstream in("/proc/net/route");
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gw;
        fields >> iface >> dest >> gw;
        if (dest == "00000000" && std::stoul(gw, nullptr, 16) == htonl(gateway))
            return true;
    }
    return false;
}

class Net_Setup_E2E : public Net_Test {
protected:
    void SetUp() override
    {
        Net_Test::SetUp();
        // A fatal failure inside a helper only leaves that helper; this wrapper ends SetUp too, so
        // the commands below cannot run on the host's network.
        ASSERT_NO_FATAL_FAILURE(enter_private_network());
        run_command("ip link add veth0 type veth peer name veth1 && ip link set veth0 up && ip link set veth1 up");
        // Must come after enter_private_network, which mounts a new /tmp over the old one.
        folder_ = std::make_unique<Test_Folder>("kx7_net_setup");  // in the private /tmp
        // Only the path is chosen here; setup_dns has the folder made on its first write.
        data_ = folder_->path() + "/data";
        hxl_set_data_folder(data_.c_str());
    }
    void TearDown() override
    {
        // The setting is global, so it is reset before data_ and the test folder go away.
        hxl_set_data_folder(nullptr);
        Net_Test::TearDown();
    }
    std::string resolver() const { return data_ + "/resolv.conf"; }

    std::unique_ptr<Test_Folder> folder_;
    std::string data_;
};

TEST_F(Net_Setup_E2E, AddressMaskAndDefaultRoute)
{
    ASSERT_TRUE(net_init(ip("10.9.0.2"), ip("255.255.255.0"), ip("10.9.0.1"), "veth0"));
    EXPECT_EQ(get_if_addr("veth0"), ip("10.9.0.2"));
    EXPECT_EQ(netmask_of("veth0"), ip("255.255.255.0"));
    EXPECT_TRUE(has_default_route(ip("10.9.0.1")));

    // The same default route again: refused by the kernel, address and mask stay.
    EXPECT_FALSE(net_init(ip("10.9.0.2"), ip("255.255.255.0"), ip("10.9.0.1"), "veth0"));
    // 0x890b is SIOCADDRT: the address and mask steps passed again and only the route step failed.
    EXPECT_TRUE(traced("sock_ioctl 0x0000890b failed, errno = 17 (File exists)")) << trace();
    EXPECT_EQ(get_if_addr("veth0"), ip("10.9.0.2"));

    // Taking the address away also takes the default route, whose gateway is no longer reachable.
    ASSERT_TRUE(net_remove_settings("veth0"));
    EXPECT_EQ(get_if_addr("veth0"), 0xFFFFFFFFu);
    EXPECT_FALSE(has_default_route(ip("10.9.0.1")));
}

TEST_F(Net_Setup_E2E, AddressOnlyAndLongInterfaceNames)
{
    // This name has exactly 15 characters, the longest an interface can have, so it equals the cut
    // form of the name used below.
    run_command("ip link add veth0_and_more_ type veth peer name vethpeer");
    // 20 characters: the request carries the first 15.
    ASSERT_TRUE(net_init(ip("10.8.0.5"), 0, 0, "veth0_and_more_xxxxx"));
    EXPECT_EQ(get_if_addr("veth0_and_more_"), ip("10.8.0.5"));
    EXPECT_FALSE(has_default_route(ip("10.8.0.1")));

    // The first ioctl already fails here, as no interface has this name.
    EXPECT_FALSE(net_init(ip("10.8.0.6"), 0, 0, "nosuchif"));
    EXPECT_EQ(get_if_addr("nosuchif"), 0xFFFFFFFFu);
}

TEST_F(Net_Setup_E2E, ResolverFileAndHostName)
{
    ASSERT_TRUE(setup_dns("phone-7", "example.com", ip("10.0.0.1"), 0, 0, 0));
    EXPECT_EQ(file_text(resolver()), "nameserver 10.0.0.1\nsearch example.com\n");
    char name[64] = {};
    gethostname(name, sizeof(name) - 1);
    EXPECT_STREQ(name, "phone-7");

    // Null names and zero servers still rewrite the file, so the entries of the previous call
    // disappear.
    ASSERT_TRUE(setup_dns(nullptr, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(file_text(resolver()), "");

    // Empty names count as absent, and the servers keep the order of the arguments.
    ASSERT_TRUE(setup_dns("", "", ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.3"), ip("10.0.0.4")));
    EXPECT_EQ(
        file_text(resolver()), "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n");
}

// The file lives in a private folder made for it and is replaced whole: a link planted at its name is
// replaced, never followed.
TEST_F(Net_Setup_E2E, ResolverFileIsPrivateAndNeverFollowsALink)
{
    ASSERT_TRUE(setup_dns(nullptr, nullptr, ip("10.0.0.1"), 0, 0, 0));
    struct stat st;
    ASSERT_EQ(stat(data_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string victim = folder_->path() + "/victim";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // link is used.
    std::ofstream(victim) << "keep\n";
    // symlink fails on an existing name, so the real file goes first.
    ASSERT_EQ(unlink(resolver().c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), resolver().c_str()), 0);
    ASSERT_TRUE(setup_dns(nullptr, nullptr, ip("10.0.0.2"), 0, 0, 0));
    EXPECT_EQ(file_text(victim), "keep\n");
    // lstat looks at the name itself; stat would follow a link and report the victim as a regular
    // file.
    ASSERT_EQ(lstat(resolver().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(file_text(resolver()), "nameserver 10.0.0.2\n");

    // A data folder open to others is refused.
    ASSERT_EQ(chmod(data_.c_str(), 0777), 0);
    // The refusal comes before any writing, so the previous servers stay in the file.
    EXPECT_FALSE(setup_dns(nullptr, nullptr, ip("10.0.0.3"), 0, 0, 0));
    EXPECT_EQ(file_text(resolver()), "nameserver 10.0.0.2\n");
}

TEST_F(Net_Setup_E2E, NamesFromOutsideCannotInjectLines)
{
    // Both names carry a line break. Each is dropped on its own, and the call still succeeds with
    // the valid server.
    ASSERT_TRUE(setup_dns("evil\nname", "example.com\nnameserver 6.6.6.6", ip("10.0.0.1"), 0, 0, 0));
    EXPECT_EQ(file_text(resolver()), "nameserver 10.0.0.1\n");
    char name[64] = {};
    gethostname(name, sizeof(name) - 1);
    EXPECT_STRNE(name, "evil\nname");
}

}  // namespace
