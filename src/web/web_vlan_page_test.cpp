// VLAN settings page and form: template by board, ids and letters per switch port, the switch reprogrammed.
#include "web/web_vlan_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/page_data.h"
#include "web/web_session_test_env.h"

namespace {

class FakeBoard : public WebVlanBoard {
public:
    bool supports_vlan() override { return vlan; }
    int eth_ports() override { return eth; }
    int switch_ports() override { return ports; }
    void update_config() override { ++updates; }
    bool vlan = true;
    int eth = 2;
    int ports = 3;
    int updates = 0;
};

class VlanPage : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        webInstallVlanBoard(&board_);
        login();
        output();
        // The page's message a form of an earlier test left is not this test's.
        VLANTemplateData().getVar("msg");
    }
    void TearDown() override
    {
        webInstallVlanBoard(nullptr);
        WebSessionTest::TearDown();
    }
    void stored(vlan_config& out)
    {
        vlan_config_RA g;
        out = m_->vlan_config();
    }
    // The form posted on a thread of its own, as the server's thread would run it: a form that has not
    // answered within 10 s fails the run there and then, since its thread would go on spinning with
    // the request lock and the configuration held.
    WebAnswer post(std::map<std::string, std::string> vars)
    {
        auto answer = std::make_shared<std::promise<WebAnswer>>();
        std::future<WebAnswer> answered = answer->get_future();
        std::thread([this, vars, answer] {
            try {
                answer->set_value(WebSessionTest::post(vars));
            } catch (...) {
                answer->set_exception(std::current_exception());
            }
        }).detach();
        if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the VLAN form did not answer within 10 s";
            std::fflush(stdout);
            std::_Exit(1);
        }
        return answered.get();
    }
    // Posts the form's ids; then the first slots (from A) hold the ids after, and the page says told ("":
    // nothing).
    void postIds(const std::map<std::string, std::string>& vars, const std::vector<int>& after, const char* told)
    {
        EXPECT_TRUE(goesTo(post(vars), "PSettings_VLAN"));
        vlan_config v;
        stored(v);
        EXPECT_EQ(std::vector<int>(v.vlan_id, v.vlan_id + after.size()), after);
        const WebAnswer shown = page("PSettings_VLAN");
        if (*told)
            EXPECT_TRUE(has(shown, told)) << shown.out.substr(0, 2000);
        else
            EXPECT_FALSE(has(shown, "it was kept")) << shown.out.substr(0, 2000);
    }
    FakeBoard board_;
};

TEST_F(VlanPage, TemplateByBoard)
{
    const struct {
        bool vlan;
        int eth;
        const char* shows;
    } rows[] = {{false, 2, "does not support VLANs"}, {true, 2, "<th>Port 2</th></tr>"}, {true, 3, "<th>Port 4</th>"},
        {true, 1, "<th>Port 4</th>"}};
    for (const auto& row : rows) {
        board_.vlan = row.vlan;
        board_.eth = row.eth;
        WebAnswer a = page("PSettings_VLAN");
        EXPECT_TRUE(has(a, row.shows)) << row.vlan << " " << row.eth;
        EXPECT_EQ(has(a, "p04"), row.vlan && row.eth != 2);
    }
}

TEST_F(VlanPage, VariablesShowTheTable)
{
    {
        vlan_config_WA g;
        m_->vlan_config().set_defaults();
        m_->vlan_config().mode = 1;
        m_->vlan_config().circuits[1] = "EUT";
        m_->vlan_config().vlan_id[1] = 4094;
    }
    VLANTemplateData d;
    EXPECT_STREQ(d.getVar("id0").c_str(),
        "<input type='text' name='id0' id='id0' value='1' maxlength='24' size='5' "
        "onBlur=idChanged(this);>");
    EXPECT_STREQ(d.getVar("id7").c_str(),
        "<input type='text' name='id7' id='id7' value='*' maxlength='24' size='5' "
        "onBlur=idChanged(this);>");
    EXPECT_STREQ(d.getVar("p12").c_str(),
        "<select size='1' name='p12' id='p12' onChange=pChanged(this);>\r\n"
        "<option value='U'>U</option>\r\n<option value='T' SELECTED>T</option>\r\n"
        "<option value='E'>E</option>\r\n</select>\r\n");
    EXPECT_TRUE(
        std::string(d.getVar("mode").c_str()).find("<option value='1' SELECTED>On</option>") != std::string::npos);
    EXPECT_TRUE(std::string(d.getVar("CoS_setting").c_str()).find("<option value='5' SELECTED>5</option>") !=
        std::string::npos);
    EXPECT_STREQ(d.getVar("n_VLANs").c_str(), "8");
    for (const char* unknown : {"id8", "p80", "p13", "idx", "p1", "id10", "vlan"})
        EXPECT_EQ(d.getVar(unknown), HXL_String("?") + unknown) << unknown;
}

TEST_F(VlanPage, FormStoresByModeAndSwitchPorts)
{
    const struct {
        const char* mode;  // "-": absent
        int ports;
        int storedMode;
        bool table;
    } rows[] = {{"1", 3, 1, true}, {"1", 5, 1, true}, {"1", 0, 1, true}, {"0", 5, 0, false}, {"-", 5, 0, false}};
    for (const auto& row : rows) {
        {
            vlan_config_WA g;
            m_->vlan_config().set_defaults();
            m_->vlan_config().circuits[2] = "UU";
        }
        board_.ports = row.ports;
        board_.updates = 0;
        std::map<std::string, std::string> vars = {{"form", "PSettings_VLAN"}, {"Save", "Update"}, {"CoS_setting", ""},
            {"id0", "*"}, {"id1", ""}, {"id2", "20"}, {"p00", "T"}, {"p01", "T"}, {"p02", "E"}, {"p04", "T"},
            {"p11", "?"}, {"p12", ""}, {"p24", "T"}, {"id7", "4095"}};
        if (std::string(row.mode) != "-")
            vars["mode"] = row.mode;
        EXPECT_TRUE(goesTo(post(vars), "PSettings_VLAN"));
        EXPECT_EQ(board_.updates, 1);
        vlan_config v;
        stored(v);
        const std::string at = std::string(row.mode) + "/" + std::to_string(row.ports);
        EXPECT_EQ(v.mode, row.storedMode) << at;
        if (!row.table) {
            EXPECT_EQ(v.vlan_id[0], 1) << at;
            EXPECT_EQ(v.vlan_id[2], -1);
            EXPECT_STREQ(v.circuits[0].c_str(), "UUUUU");
            EXPECT_EQ(v.cos_setting, 5);
            continue;
        }
        EXPECT_EQ(v.cos_setting, 5) << at;
        // An empty id keeps the stored one: 0 is no VLAN id.
        const int ids[] = {-1, -1, 20, -1, -1, -1, -1, 4095};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(v.vlan_id[i], ids[i]) << at << " row " << i;
        // Position 0 never changes; ports past the board's are not read; a short text is padded with E.
        const char* c0 = row.ports == 3 ? "UTEUU" : row.ports == 5 ? "UTEUT" : "UUUUU";
        const char* c2 = row.ports == 5 ? "UUEET" : "UU";
        EXPECT_STREQ(v.circuits[0].c_str(), c0) << at;
        EXPECT_STREQ(v.circuits[1].c_str(), "EEEEE") << at;
        EXPECT_STREQ(v.circuits[2].c_str(), c2) << at;
    }
    // Without Save=Update nothing is stored, and the switch is programmed again all the same.
    board_.updates = 0;
    post({{"form", "PSettings_VLAN"}, {"mode", "1"}});
    vlan_config v;
    stored(v);
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(board_.updates, 1);
    EXPECT_FALSE(webUserMode()->rebootPending_);
}

// The VLAN id rule of every door: 1 to 4095 or not used ("*"), and no id in two slots in use. A posted
// id another slot has (stored or posted) goes back to its stored one and the page says why; the
// others are taken, a swap of two ids included.
TEST_F(VlanPage, IdsAreOneToFourThousandNinetyFiveAndDistinct)
{
    const struct {
        std::map<std::string, std::string> ids;
        std::vector<int> stored;  // slots A to D (or A to H) afterwards; the others stay unused
        const char* told;  // "" when every id was taken
    } rows[] = {
        {{{"id0", "10"}, {"id1", "20"}, {"id2", "*"}, {"id3", "*"}}, {10, 20, -1, -1}, ""},
        {{{"id0", "20"}, {"id1", "10"}, {"id2", "*"}, {"id3", "*"}}, {20, 10, -1, -1}, ""},
        {{{"id0", "0"}, {"id1", "10"}, {"id2", "*"}, {"id3", "*"}}, {10, 20, -1, -1},
            "VLAN_ID_A is neither -1 nor a number from 1 to 4095; it was kept."},
        {{{"id0", "10"}, {"id1", "20"}, {"id2", "20"}, {"id3", "*"}}, {10, 20, -1, -1},
            "VLAN_ID_C repeats the id of VLAN_ID_B; it was kept."},
        {{{"id0", "30"}, {"id1", "30"}, {"id2", "40"}, {"id3", "*"}}, {30, 20, 40, -1},
            "VLAN_ID_B repeats the id of VLAN_ID_A; it was kept."},
        {{{"id0", "1"}, {"id1", "4095"}, {"id2", "-1"}, {"id3", "*"}}, {1, 4095, -1, -1}, ""},
        // The last slot is checked as every other: its id is taken when distinct, else it goes back.
        {{{"id0", "10"}, {"id1", "20"}, {"id2", "*"}, {"id3", "*"}, {"id7", "30"}}, {10, 20, -1, -1, -1, -1, -1, 30},
            ""},
        {{{"id0", "10"}, {"id1", "20"}, {"id2", "*"}, {"id3", "*"}, {"id7", "20"}}, {10, 20, -1, -1, -1, -1, -1, -1},
            "VLAN_ID_H repeats the id of VLAN_ID_B; it was kept."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ids.at("id0") + " " + row.ids.at("id1") + " " + row.ids.at("id2"));
        {
            vlan_config_WA g;
            m_->vlan_config().set_defaults();
            m_->vlan_config().vlan_id[0] = 10;
            m_->vlan_config().vlan_id[1] = 20;
        }
        std::map<std::string, std::string> vars = row.ids;
        vars.insert({{"form", "PSettings_VLAN"}, {"Save", "Update"}, {"mode", "1"}});
        postIds(vars, row.stored, row.told);
    }
}

// Ids that clash through what was stored before: two slots an earlier version stored with one id stay
// as they are when posted unchanged, and a slot posted with the id another slot keeps goes back,
// whichever of the two comes first; the form always answers.
TEST_F(VlanPage, ClashesWithStoredIdsEndWithTheChangedSlotBack)
{
    const struct {
        std::vector<int> before;  // slots A to D before the post
        std::vector<const char*> posted;  // slots A to D as posted
        std::vector<int> after;
        const char* told;  // "" when every id was taken
    } rows[] = {
        {{10, 10, -1, -1}, {"10", "10", "*", "*"}, {10, 10, -1, -1}, ""},
        {{10, 10, -1, -1}, {"10", "10", "10", "*"}, {10, 10, -1, -1},
            "VLAN_ID_C repeats the id of VLAN_ID_A; it was kept."},
        {{10, 10, -1, -1}, {"20", "10", "*", "*"}, {20, 10, -1, -1}, ""},
        {{10, 20, -1, -1}, {"20", "20", "*", "*"}, {10, 20, -1, -1},
            "VLAN_ID_A repeats the id of VLAN_ID_B; it was kept."},
        {{10, 20, 30, -1}, {"30", "20", "30", "*"}, {10, 20, 30, -1},
            "VLAN_ID_A repeats the id of VLAN_ID_C; it was kept."},
        {{10, 20, -1, -1}, {"20", "20", "20", "*"}, {10, 20, -1, -1},
            "VLAN_ID_A repeats the id of VLAN_ID_B; it was kept. VLAN_ID_C repeats the id of VLAN_ID_B; it was "
            "kept."},
    };
    for (const auto& row : rows) {
        std::map<std::string, std::string> vars = {{"form", "PSettings_VLAN"}, {"Save", "Update"}, {"mode", "1"}};
        std::string at;
        {
            vlan_config_WA g;
            m_->vlan_config().set_defaults();
            for (int i = 0; i < 4; ++i) {
                m_->vlan_config().vlan_id[i] = row.before[i];
                vars["id" + std::to_string(i)] = row.posted[i];
                at += std::to_string(row.before[i]) + ">" + row.posted[i] + " ";
            }
        }
        SCOPED_TRACE(at);
        postIds(vars, row.after, row.told);
    }
}

}  // namespace
