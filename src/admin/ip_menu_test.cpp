// Tests of the IP settings: the menu's rows, the protected DHCP choice and the DHCP/TFTP lock matrix.
#include "admin/ip_menu.h"

#include <gtest/gtest.h>

#include "admin/admin_test_support.h"

namespace {

class IpMenuTest : public AdminTest {
protected:
    void setDhcp(bool dhcp, bool fixed)
    {
        net_config_WA guard;
        net().set_use_DHCP(true);
        net().set_tftp_addr_fixed(fixed);
        net().set_use_DHCP(dhcp);
        net().ip_addr = "10.0.0.5";
        net().tftp_server_addr = "tftp.example";
    }
};

TEST_F(IpMenuTest, MenuShowsTitleAndTwelveItemsInOrder)
{
    auto* menu = new KX::PSettingsIPMenu(main);
    open(menu);
    EXPECT_EQ(pad("PSettings | IP"), shown().substr(0, 16));
    const char* labels[] = {"DHCP", "Phone address", "Subnet mask", "Default gateway", "Primary DNS", "Secondary DNS",
        "NTP server", "TFTP server", "TFTP address", "DSCP", "Stun server", "Syslog server"};
    KX::SubMenu* list = menu->currentSubMenu();
    ASSERT_EQ(12, list->itemCount());
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ(labels[i], list->label(i));
    menu->onCommand("nothing");  // names no item
    run();
    EXPECT_EQ(menu, active());
    for (const char* key : {"dscp", "stun", "syslog"}) {
        menu->onCommand(key);
        run();
        EXPECT_NE(menu, active()) << key;
        type(27);
        EXPECT_EQ(menu, active()) << key;
    }
}

TEST_F(IpMenuTest, LoggedOutTheDhcpChoiceCannotMove)
{
    setDhcp(true, false);
    auto* dhcp = new DHCP_Menu(main);
    open(dhcp);
    EXPECT_EQ(0, dhcp->currentSubMenu()->currentIndex());
    for (int b : {BN_DOWN, BN_UP, BN_POUND, BN_STAR, BN_DOWN2, BN_UP2, BN_THREE}) {
        button(b);
        EXPECT_EQ(0, dhcp->currentSubMenu()->currentIndex()) << b;
    }
    type('#');
    EXPECT_EQ(0, dhcp->currentSubMenu()->currentIndex());
    button(BN_ENTER);
    pump();
    EXPECT_EQ(main, active());
    net_config_RA guard;
    EXPECT_TRUE(net().use_DHCP());
}

TEST_F(IpMenuTest, LoggedInDisableDhcpFixesTheTftpServer)
{
    setDhcp(true, false);
    login(true);
    auto* dhcp = new DHCP_Menu(main);
    open(dhcp);
    button(BN_POUND);
    EXPECT_EQ(1, dhcp->currentSubMenu()->currentIndex());
    button(BN_ENTER);
    pump();
    EXPECT_EQ(main, active());
    net_config_RA guard;
    EXPECT_FALSE(net().use_DHCP());
    EXPECT_TRUE(net().tftp_addr_fixed());
    EXPECT_TRUE(net().need_reboot());
}

// USE_DHCP x TFTP_ADDR_FIXED: the marks, what can be typed and what Enter stores; Enter closes each entry.
TEST_F(IpMenuTest, LockMatrix)
{
    struct Case {
        bool dhcp, fixed;
        bool address_locked, tftp_menu_locked, tftp_locked;
    };
    const Case cases[] = {
        {true, false, true, false, true}, {true, true, true, false, false}, {false, true, false, true, false}};
    login(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dhcp << c.fixed);
        setDhcp(c.dhcp, c.fixed);
        auto* address = new PhoneAddress(main);
        open(address);
        EXPECT_EQ((c.address_locked ? kPadlock : kArrow) + "10.0.0.5", shown().substr(34, 9));
        typeText("9");
        EXPECT_STREQ(c.address_locked ? "10.0.0.5" : "10.0.0.59", address->getFieldText(-1).c_str());
        type(13);
        EXPECT_EQ(main, active()) << "Enter closes the entry, locked or not";
        {
            net_config_RA guard;
            EXPECT_STREQ(c.address_locked ? "10.0.0.5" : "10.0.0.59", net().ip_addr.c_str());
        }
        auto* menu = new TFTPServerMenu(main);
        open(menu);
        EXPECT_EQ(c.tftp_menu_locked, menu->locked());
        EXPECT_EQ(c.fixed ? 1 : 0, menu->currentSubMenu()->currentIndex());
        button(BN_UP, 259);  // two items: a free selection always moves
        EXPECT_EQ(c.tftp_menu_locked == c.fixed ? 1 : 0, menu->currentSubMenu()->currentIndex());
        type(27);
        auto* tftp = new TFTPServer(main);
        open(tftp);
        EXPECT_EQ((c.tftp_locked ? kPadlock : kArrow) + "tftp.example", shown().substr(34, 13));
        typeText("9");
        // A first key at the start of a field starts the field anew (the form library's default).
        EXPECT_STREQ(c.tftp_locked ? "tftp.example" : "9", tftp->getFieldText(-1).c_str());
        tftp->setFieldText("new.server", -1);
        type(13);
        EXPECT_EQ(main, active()) << "Enter closes the entry, locked or not";
        net_config_RA guard;
        EXPECT_STREQ(c.tftp_locked ? "tftp.example" : "new.server", net().tftp_server_addr.c_str());
    }
}

TEST_F(IpMenuTest, FromDhcpEmptiesTheFixedServer)
{
    setDhcp(true, true);
    login(true);
    auto* menu = new TFTPServerMenu(main);
    open(menu);
    button(BN_UP);
    button(BN_ENTER);
    pump();
    {
        net_config_RA guard;
        EXPECT_FALSE(net().tftp_addr_fixed());
        EXPECT_STREQ("", net().tftp_server_addr.c_str());
    }
    open(new TFTPServer(main));
    EXPECT_EQ(pad(kPadlock), shown().substr(34));
}

TEST_F(IpMenuTest, NtpServerTakesLongNames)
{
    login(true);
    auto* editor = new SNTPServer(main);
    open(editor);
    EXPECT_EQ(pad("PSettings | IP") + "|" + pad("NTP server"), shown().substr(0, 33));
    editor->setFieldText("ntp1.a-very-long-host.example.org", -1);
    type(13);
    net_config_RA guard;
    EXPECT_STREQ("ntp1.a-very-long-host.example.org", net().sntp_server_addr.c_str());
}

}  // namespace
