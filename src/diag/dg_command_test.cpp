// The "dg" command: lists, levels, format tags, enable/disable, time, save and reload.
#include <gtest/gtest.h>

#include "diag/dg_command.h"
#include "diag/shell_test_support.h"
#include "hxl/hxl_debug_manager.h"

namespace {

// A capturing device whose on/off switch can be seen.
class Switch_Device : public Capture_Debug_Device {
public:
    // Both overrides work on the one static switch, so a new device from the factory starts with
    // whatever state the last one left.
    bool enabled() override { return on; }
    void enable(bool value) override { on = value; }
    static inline bool on = true;
};

// Gives every test the same three groups, each with its own level and flags and only beta
// disabled, so a command that hits the wrong group shows up in the settings.
class Dg_Command : public Shell_Fixture {
protected:
    void SetUp() override
    {
        Shell_Fixture::SetUp();
        // Set before the reload and before the groups are made, so devices asked for from here on
        // come from this factory.
        HXL_Debug_Manager::set_device_factory([](const char*) -> HXL_Debug_Device* { return new Switch_Device; });
        HXL_Debug_Manager::instance()->reload(nullptr);
        // Flags 0x23 are listed as TID, MS_TIME and GNAME, 0x01 as TID and 0x40 as TIME;
        // FullListShowsEveryField relies on these values.
        alpha_ = std::make_unique<HXL_Debug_Group>("dgt_alpha", true, 1, 0x23);
        beta_ = std::make_unique<HXL_Debug_Group>("dgt_beta", false, 2, 0x01);
        gamma_ = std::make_unique<HXL_Debug_Group>("dgt_gamma", true, 3, 0x40);
    }
    void TearDown() override
    {
        // The hook is not part of the fixture and would outlive it, so a later test's changes
        // would still be reported to it.
        dg_set_change_hook(nullptr);
        alpha_.reset();
        beta_.reset();
        gamma_.reset();
        Shell_Fixture::TearDown();
    }
    // First line of the help. A refused command prints its message and then the help, so the tests
    // look for this text straight after the message.
    static std::string help() { return "dg [enable|disable|level|format|save] [level_idx]"; }

    std::unique_ptr<HXL_Debug_Group> alpha_, beta_, gamma_;
};

TEST_F(Dg_Command, FullListShowsEveryField)
{
    const std::string text = run("dg");
    EXPECT_NE(text.find(" Time: "), std::string::npos);
    EXPECT_NE(text.find(" group                enabled   level   flags\n"
                        " -----                -------   -----   -----\n"),
        std::string::npos);
    // The enabled column is right-aligned: 1 + 9 + 15 + 4 characters for alpha and 1 + 8 + 15 + 5
    // for beta both end at column 29.
    EXPECT_NE(
        text.find(" dgt_alpha" + std::string(15, ' ') + "true       1   TID | MS_TIME | GNAME\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" dgt_beta" + std::string(15, ' ') + "false       2   TID\n"), std::string::npos);
    EXPECT_NE(text.find(" dgt_gamma" + std::string(15, ' ') + "true       3   TIME\n"), std::string::npos);
    EXPECT_LT(text.find("dgt_alpha"), text.find("dgt_beta"));
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(Dg_Command, ShortListInCapitals)
{
    const std::string text = run("dg LIST");
    // Names are padded to 20 characters: nine letters and eleven blanks for dgt_alpha, eight and
    // twelve for dgt_beta.
    EXPECT_NE(text.find("dgt_alpha           dgt_beta            dgt_gamma"), std::string::npos) << text;
}

TEST_F(Dg_Command, Levels)
{
    // A number may exceed the highest named level, which is 5.
    run("dg level 9 dgt_alpha");
    EXPECT_EQ(alpha_->settings().max_level, 9);
    run("dg level verbose dgt_beta dgt_gamma");
    EXPECT_EQ(beta_->settings().max_level, 3);
    EXPECT_EQ(gamma_->settings().max_level, 3);
    // Refused as a level, so alpha keeps the 9 set above.
    std::string text = run("dg level -1 dgt_alpha");
    EXPECT_EQ(text.find("Invalid level index : -1\n" + help()), 0u) << text;
    EXPECT_EQ(alpha_->settings().max_level, 9);
    EXPECT_EQ(run("dg level").find("Level number required\n" + help()), 0u);
    // Names are taken one by one: alpha gets its level although the next name is unknown, and only
    // the unknown one is reported.
    text = run("dg level 0 dgt_alpha nosuch");
    EXPECT_EQ(alpha_->settings().max_level, 0);
    EXPECT_EQ(text.find("Unknown debug group name : nosuch\n" + help()), 0u);
}

// Every level by its name (any case, the last one DUMP too) and by number up to the largest int;
// a larger number or an unknown name is no level, and the groups keep theirs.
TEST_F(Dg_Command, EveryLevelNameAndTheLargestNumber)
{
    const struct {
        const char* word;
        int level;  // -1: refused
    } rows[] = {
        {"ERROR", 0},
        {"warning", 1},
        {"Info", 2},
        {"VERBOSE", 3},
        {"verbose2", 4},
        {"DUMP", 5},
        {"dump", 5},
        {"5", 5},
        {"2147483647", 2147483647},
        {"2147483648", -1},
        {"DUMPS", -1},
        {"VERBOSE3", -1},
        {"x", -1},
    };
    for (const auto& row : rows) {
        // Back to level 1 before each row, so a refused word must leave exactly 1 and not the
        // level of the row before.
        run("dg level 1 dgt_alpha");
        const std::string text = run((std::string("dg level ") + row.word + " dgt_alpha").c_str());
        EXPECT_EQ(alpha_->settings().max_level, row.level < 0 ? 1 : row.level) << row.word;
        if (row.level < 0) {
            // The message shows -1 for any refused word, not the word itself; 2147483648, one
            // above the largest int, reads the same as "x".
            EXPECT_EQ(text.find("Invalid level index : -1\n"), 0u) << row.word << ": " << text;
        }
    }
}

TEST_F(Dg_Command, FormatTags)
{
    // MS_TIME wins whatever the group had before: gamma starts with TIME alone and ends with
    // MS_TIME instead. The message comes once for each group, hence three times.
    std::string text = run("dg format +MS_TIME +TIME dgt_alpha dgt_beta dgt_gamma");
    const std::string conflict = "Tags MS_TIME and TIME can't be used together. TIME is ignored.\n";
    EXPECT_EQ(text, conflict + conflict + conflict);
    for (auto* group : {alpha_.get(), beta_.get(), gamma_.get()}) {
        EXPECT_TRUE(group->settings().flags & HXL_DF_MS_TIME);
        EXPECT_FALSE(group->settings().flags & HXL_DF_TIME);
    }
    // Beta holds TID and MS_TIME by now. Adding TIME alone drops MS_TIME, and -tid drops TID, so
    // exactly the three added tags remain.
    run("dg format +time -tid +cpu +TNAME dgt_beta");
    EXPECT_EQ(beta_->settings().flags, unsigned(HXL_DF_TIME | HXL_DF_CPU | HXL_DF_TNAME));
    // One unknown tag voids the whole command: LEVEL is not set even though it stands before
    // BOGUS.
    text = run("dg format +LEVEL +BOGUS dgt_beta");
    EXPECT_EQ(text.find("Unknown flag 'BOGUS'\n" + help()), 0u);
    EXPECT_FALSE(beta_->settings().flags & HXL_DF_LEVEL);
}

TEST_F(Dg_Command, EnableDisableAndTheHook)
{
    // Static because the hook is a plain function pointer and its lambda can't capture; it
    // therefore keeps its content between runs and is cleared first.
    static std::vector<std::string> changed;
    changed.clear();
    dg_set_change_hook([](const char* name) { changed.push_back(name); });
    // Switched off first to show that enabling a single group also switches the manager on.
    HXL_Debug_Manager::instance()->enable(false);
    const std::string text = run("dg enable dgt_beta nosuch");
    EXPECT_TRUE(HXL_Debug_Manager::instance()->enabled());
    EXPECT_TRUE(beta_->settings().enabled);
    EXPECT_EQ(text.find("Unknown debug group name : nosuch\n" + help()), 0u);
    // The hook hears of the changed group only, not of the unknown name.
    EXPECT_EQ(changed, std::vector<std::string> {"dgt_beta"});
    // Disabling a named group leaves the manager on, unlike the form without names below, which
    // turns off the groups and the manager.
    run("dg disable dgt_alpha");
    EXPECT_FALSE(alpha_->settings().enabled);
    EXPECT_TRUE(HXL_Debug_Manager::instance()->enabled());
    run("dg disable");
    EXPECT_FALSE(gamma_->settings().enabled);
    EXPECT_FALSE(HXL_Debug_Manager::instance()->enabled());
}

TEST_F(Dg_Command, TimeWords)
{
    run("dg time GLOBAL");
    EXPECT_TRUE(HXL_Debug_Manager::instance()->global_time());
    run("dg time local");
    EXPECT_FALSE(HXL_Debug_Manager::instance()->global_time());
    EXPECT_EQ(run("dg time").find("Time specifier [global | local] required\n" + help()), 0u);
    EXPECT_EQ(run("dg time soon").find("Unknown time specifier 'soon'\n" + help()), 0u);
    // An unknown subcommand gets the help at once, with no message before it.
    EXPECT_EQ(run("dg what").find(help()), 0u);
}

TEST_F(Dg_Command, SaveAndReload)
{
    run("dg level 4 dgt_alpha");
    EXPECT_EQ(run("dg save"), "");
    // Changes the level in memory only. The reload must bring back the saved 4, and into the group
    // object that already exists.
    run("dg level 0 dgt_alpha");
    run("dg reload");
    EXPECT_EQ(alpha_->settings().max_level, 4);
    // The first call removes the file that the save wrote; the second finds none and returns
    // false. This also leaves no settings behind for other tests.
    EXPECT_TRUE(dg_delete_ini());
    EXPECT_FALSE(dg_delete_ini());
}

TEST_F(Dg_Command, EnableAtLevelKeepsUnknownNames)
{
    // Setting a level needs an existing group, while enabling at a level also accepts a name that
    // has none yet.
    EXPECT_FALSE(dg_set_level("dgt_later", 2));
    EXPECT_TRUE(dg_enable_group_at_level("dgt_later", 4));
    // The kept settings override the constructor's arguments: disabled at level 0 is asked for,
    // enabled at level 4 results.
    HXL_Debug_Group later("dgt_later", false, 0, 0);
    EXPECT_TRUE(later.settings().enabled);
    EXPECT_EQ(later.settings().max_level, 4);
}

}  // namespace
