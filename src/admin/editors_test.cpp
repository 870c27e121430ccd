// The keypad's address and text entries at their settings' rules: what each one takes on Enter (host
// names, dotted quads, refusals kept off the store) and how long a text its field holds.
#include "admin/editors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/admin_menus.h"
#include "admin/admin_test_support.h"
#include "admin/ip_menu.h"
#include "screens/error_window.h"

namespace {

// One entry of the keypad, the setting it edits and the kind of text its rule takes.
struct Entry {
    const char* name;
    std::function<KX::FormWindow*(KX::Window*)> make;
    KX::String net_config::*net;  // the setting, in one of the two sections
    KX::String sip_config::*sip;
    enum Kind { host, address, mask } kind;
};

template <class T> std::function<KX::FormWindow*(KX::Window*)> maker()
{
    return [](KX::Window* opener) -> KX::FormWindow* { return new T(opener); };
}

const std::vector<Entry>& entries()
{
    static const std::vector<Entry> all = {
        {"phone address", maker<PhoneAddress>(), &net_config::ip_addr, nullptr, Entry::address},
        {"subnet mask", maker<SubnetMask>(), &net_config::subnet_mask, nullptr, Entry::mask},
        {"default gateway", maker<DefaultGW>(), &net_config::default_gateway, nullptr, Entry::address},
        {"primary DNS", maker<PrimaryDNS>(), &net_config::primary_dns, nullptr, Entry::address},
        {"secondary DNS", maker<SecondaryDNS>(), &net_config::secondary_dns, nullptr, Entry::address},
        {"syslog server", maker<SyslogAddress>(), &net_config::syslog_srv_ip, nullptr, Entry::address},
        {"STUN server", maker<StunAddress>(), &net_config::stun_server, nullptr, Entry::host},
        {"NTP server", maker<SNTPServer>(), &net_config::sntp_server_addr, nullptr, Entry::host},
        {"TFTP address", maker<TFTPServer>(), &net_config::tftp_server_addr, nullptr, Entry::host},
        {"outbound proxy", maker<SIP_Proxy>(), nullptr, &sip_config::proxy_addr, Entry::host},
        {"backup proxy", maker<SIP_BackupProxy>(), nullptr, &sip_config::backup_proxy_addr, Entry::host},
        {"registrar", maker<SIP_Registrar>(), nullptr, &sip_config::registrar_addr, Entry::host},
    };
    return all;
}

// What an Enter on the text left: stored (the setting's value after it) or refused (an error over
// the editor, the stored value unchanged).
struct Result {
    bool refused;
    std::string stored;
    std::string held;  // the field's text before the Enter
};

class EditorRulesTest : public AdminTest {
protected:
    void SetUp() override
    {
        AdminTest::SetUp();
        login(true);
        net_config_WA guard;
        // A static address and a fixed TFTP server: neither entry is locked.
        net().set_use_DHCP(true);
        net().set_tftp_addr_fixed(true);
        net().set_use_DHCP(false);
    }
    static std::string stored(const Entry& e)
    {
        if (e.net) {
            net_config_RA guard;
            return (net().*e.net).c_str();
        }
        sip_config_RA guard;
        return (sip().*e.sip).c_str();
    }
    static void store(const Entry& e, const char* text)
    {
        if (e.net) {
            net_config_WA guard;
            net().*e.net = text;
        } else {
            sip_config_WA guard;
            sip().*e.sip = text;
        }
    }
    // Opens the entry over a stored value, puts the text into its field as another door's value or
    // the keys would, and presses Enter; a refusal is closed, and the editor with it.
    Result enter(const Entry& e, const std::string& text)
    {
        const char* kept = e.kind == Entry::host ? "kept.example.com"
            : e.kind == Entry::mask              ? "255.255.0.0"
                                                 : "10.9.9.9";
        store(e, kept);
        KX::FormWindow* editor = e.make(main);
        open(editor);
        editor->setFieldText(text.c_str(), -1);
        Result r {false, "", editor->getFieldText(-1).c_str()};
        type(13);
        r.refused = dynamic_cast<KX::ErrorWindow*>(active()) != nullptr;
        if (r.refused) {
            type(27);
            EXPECT_EQ(editor, active());
            type(27);
        }
        EXPECT_EQ(main, active());
        r.stored = stored(e);
        if (r.refused) {
            EXPECT_EQ(r.stored, kept) << "a refused text leaves the stored one";
        }
        return r;
    }
};

// A name of the longest length its rule takes (128 characters: two labels of 63 and 62 letters and a
// one-letter one) and of the shortest (one letter); labels of 63 and 64 letters.
const std::string kLabel63(63, 'a');
const std::string kName128 = kLabel63 + "." + std::string(62, 'b') + ".c";

// Every entry at its setting's rule: an entry whose rule takes host names stores the names it allows and
// refuses, with its setting kept, a name with an empty label, a label of 64 letters, a hyphen at either
// end of a label or a blank; an address entry takes dotted quads from 7 to 15 characters and refuses
// what its rule refuses (a name, a number with a leading zero, a mask that is not contiguous).
TEST_F(EditorRulesTest, EachAddressAndTextEntryStoresOnlyWhatItsRuleTakes)
{
    struct Row {
        std::string text;
        bool taken;
    };
    const std::vector<Row> host = {{"a", true}, {kName128, true}, {kLabel63 + ".example.com", true},
        {"_sip._udp.example.com", true}, {"192.168.1.10", true}, {"", true},
        {std::string(64, 'a') + ".example.com", false}, {"pbx..example.com", false}, {".example.com", false},
        {"pbx-.example.com", false}, {"-pbx.example.com", false}, {"pbx example.com", false},
        {"pbx.example.com-", false}, {"192.168.1.256", false}};
    const std::vector<Row> address = {{"1.2.3.4", true}, {"100.200.250.254", true}, {"", true},
        {"pbx.example.com", false}, {"010.1.2.3", false}, {"1.2.3", false}, {"1.2.3.256", false}};
    const std::vector<Row> mask = {{"255.0.0.0", true}, {"255.255.255.254", true}, {"", true}, {"255.0.255.0", false},
        {"pbx.example.com", false}, {"255.255.255.010", false}};
    for (const Entry& e : entries()) {
        const std::vector<Row>& rows = e.kind == Entry::host ? host : e.kind == Entry::mask ? mask : address;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(e.name) + ": \"" + row.text + "\"");
            const Result r = enter(e, row.text);
            EXPECT_EQ(r.held, row.text);
            EXPECT_EQ(r.refused, !row.taken);
            if (row.taken) {
                EXPECT_EQ(r.stored, row.text);
            }
        }
    }
}

// Each entry's field holds as much as its setting's rule takes and no more: 128 characters of a host
// name, 15 of an address. One more is cut from the field before it reaches the rule, and the text the
// field holds is stored.
TEST_F(EditorRulesTest, EachEntryHoldsItsRulesLengthAndNotOneMore)
{
    for (const Entry& e : entries()) {
        const std::string longest = e.kind == Entry::host ? kName128
            : e.kind == Entry::mask                       ? "255.255.255.254"
                                                          : "100.200.250.254";
        const std::string onePast = longest + (e.kind == Entry::host ? "d" : "4");
        for (const std::string& text : {longest, onePast}) {
            SCOPED_TRACE(std::string(e.name) + ": " + std::to_string(text.size()) + " characters");
            const Result r = enter(e, text);
            EXPECT_EQ(r.held, longest);
            EXPECT_FALSE(r.refused);
            EXPECT_EQ(r.stored, longest);
        }
    }
}

}  // namespace
