// Tests of the doors through which a setting enters (a restored backup, a provisioning file, the
// debug shell, the stored-text reader): every setting at the last value its rule takes and the first
// it refuses gets the same verdict at each, and a backup restored and backed up again is the same text.
#include <strings.h>

#include <map>
#include <set>
#include <string>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/parameter_access.h"
#include "config/provisioning_merge.h"
#include "config/setting_edge_cases.h"
#include "config/setting_rules.h"

namespace {

class SettingDoorsTest : public ConfigNeighboursTest {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        start_manager(storage_);
    }
    MemoryStorage storage_;
};

// The debug shell's name of a section ("test_config" reaches the number-lists store's settings).
std::string shell_section(const char* section)
{
    static const std::map<std::string, std::string> names = {{"NET_CONFIG", "net_config"}, {"SIP_CONFIG", "sip_config"},
        {"GENERAL_INFO", "general_info"}, {"MISC_CONFIG", "test_config"}, {"HW_CONFIG", "hw_config"},
        {"AUDIO_INFO", "audio_info"}};
    const auto it = names.find(section);
    return it == names.end() ? std::string() : it->second;
}

std::string line(const setting_edge& e, const std::string& value)
{
    return "[" + std::string(e.section) + "]\n" + e.key + "=" + value + "\n";
}

TEST_F(SettingDoorsTest, EveryRuleHasItsEdgesInTheTable)
{
    size_t count = 0;
    const setting_rule* rules = all_setting_rules(&count);
    std::set<const setting_rule*> covered;
    for (const setting_edge& e : setting_edges())
        covered.insert(find_setting_rule(e.section, e.key));
    for (size_t i = 0; i < count; ++i) {
        const std::string section = rules[i].section;
        if (section == "KX7_CONFIG" || section == "KX7_CONFIG2")
            continue;
        EXPECT_TRUE(covered.count(&rules[i])) << section << " " << rules[i].key;
    }
}

TEST_F(SettingDoorsTest, EveryDoorGivesTheSameVerdict)
{
    int shell_rows = 0;
    for (const setting_edge& e : setting_edges()) {
        const std::string what = std::string(e.section) + " " + e.key + " ";
        // The rule itself.
        EXPECT_STREQ(setting_refusal(e.section, e.key, e.last_valid.c_str()).c_str(), "") << what << e.last_valid;
        EXPECT_STREQ(setting_refusal(e.section, e.key, e.first_invalid.c_str()).c_str(), e.refusal)
            << what << e.first_invalid;
        // A restored backup holds only the main store's sections; a provisioning file any section.
        const std::string valid = line(e, e.last_valid), invalid = line(e, e.first_invalid);
        const std::string refused = std::string("line 2: ") + e.refusal;
        const bool provisioning_only = std::string(e.section) == "LOCATIONS" || std::string(e.key) == "VOICE_MAIL_URI";
        if (restorable(e) && !provisioning_only) {
            EXPECT_STREQ(config_text_problem(valid.data(), valid.size(), config_door::restore).c_str(), "") << what;
            EXPECT_STREQ(
                config_text_problem(invalid.data(), invalid.size(), config_door::restore).c_str(), refused.c_str())
                << what;
        }
        EXPECT_STREQ(config_text_problem(valid.data(), valid.size(), config_door::provisioning).c_str(), "") << what;
        // The one difference: a provisioning file's 0 for a time of the display leaves it unchanged.
        const bool skipped = std::string(e.key).find("_TIMEOUT") != std::string::npos && e.first_invalid == "0";
        EXPECT_STREQ(config_text_problem(invalid.data(), invalid.size(), config_door::provisioning).c_str(),
            skipped ? "" : refused.c_str())
            << what;
        // The debug shell, for the keys it can set.
        const std::string section = shell_section(e.section);
        KX::String why;
        if (section.empty() || !set_parameter(section.c_str(), e.key, e.last_valid.c_str(), &why)) {
            EXPECT_STREQ(why.c_str(), "") << what << "refused by the shell";
            continue;
        }
        ++shell_rows;
        EXPECT_FALSE(set_parameter(section.c_str(), e.key, e.first_invalid.c_str(), &why)) << what;
        EXPECT_STREQ(why.c_str(), e.refusal) << what;
    }
    EXPECT_GT(shell_rows, 50);
}

TEST_F(SettingDoorsTest, BackupRestoreBackupIsByteForByte)
{
    const std::map<std::string, std::string> values = changed_main_store();
    const std::string serial = KXConfigManager::instance()->GetMacAddress().c_str();
    const std::string backup = text_of(values) + "\n[KX7_CONFIG]\nSERIAL_NO=" + serial + "\n";
    ASSERT_STREQ(config_text_problem(backup.data(), backup.size(), config_door::restore).c_str(), "");

    storage_.saved[0] = backup;
    KXConfigManager* m = start_manager(storage_);
    EXPECT_EQ(output().find("read as missing"), std::string::npos);
    ASSERT_TRUE(m->write_config_text(0));
    const std::string first = storage_.saved[0];
    expect_holds(first, values, "restore");

    m = start_manager(storage_);
    ASSERT_TRUE(m->write_config_text(0));
    EXPECT_EQ(storage_.saved[0], first);
}

TEST_F(SettingDoorsTest, AProvisioningFileAtItsLastValidValuesIsStoredExactly)
{
    // What the file may never set (the phone's own states, the address book) is left out.
    std::map<std::string, std::string> values = changed_main_store();
    for (const char* never : {"NET_CONFIG/PREV_IP", "SIP_CONFIG/MUTE_STATUS", "SIP_CONFIG/DND_STATUS",
             "SIP_CONFIG/REDIAL_BTN_NORMAL", "SIP_CONFIG/REDIAL_SPECIAL_EXT", "GENERAL_INFO/SEL_LOCATION",
             "ADDRESS_BOOK/NAME99", "ADDRESS_BOOK/NUMBER99"})
        values.erase(never);
    const std::string file = text_of(values);
    ASSERT_STREQ(config_text_problem(file.data(), file.size(), config_door::provisioning).c_str(), "");
    provisioning_merge_options options;
    options.level = 2;
    merge_provisioning_text(file.data(), static_cast<unsigned>(file.size()), options);
    ASSERT_TRUE(KXConfigManager::instance()->write_config_text(0));
    expect_holds(storage_.saved[0], values, "provisioning");
}

}  // namespace
