// Tests of the flash partitions over the simulated board, and of the configuration stores on them.
#include "board/mtd_partition.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_test_env.h"
#include "board/mtd_config_flash.h"
#include "config/kx_config_manager.h"
#include "hxl/hxl_exception.h"
#include "runtime/runtime_test_library.h"
#include "sim/sim_board.h"
#include "sim/sim_flash.h"

namespace {

class MtdPartitionTest : public Runtime_Test {
protected:
    void SetUp() override
    {
        Runtime_Test::SetUp();
        root_ = folder_.path();
        sim::set_board_root(root_.c_str());
    }
    void TearDown() override
    {
        sim::set_board_root("board");
        Runtime_Test::TearDown();
    }
    // A partition list written by hand, with a device file of size bytes for each number given.
    void board(const std::string& proc_mtd, const std::vector<int>& devices, size_t size)
    {
        mkdir((root_ + "/proc").c_str(), 0755);
        mkdir((root_ + "/dev").c_str(), 0755);
        std::ofstream(root_ + "/proc/mtd") << proc_mtd;
        for (int n : devices)
            std::ofstream(root_ + "/dev/mtd" + std::to_string(n)) << std::string(size, '\xFF');
    }
    std::string device(int n)
    {
        std::ifstream in(root_ + "/dev/mtd" + std::to_string(n), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Test_Folder folder_ {"kx7_board"};
    std::string root_;
};

TEST_F(MtdPartitionTest, FoundByNameAsTheListShowsIt)
{
    const std::string name23(23, 'n');
    const std::string name24(24, 'm');
    board("dev:    size   erasesize  name\n"
          "mtd0: 00010000 00001000 \"boot\"\n"
          "mtd1: 00010000 00001000 \"cfg_1\"\n"
          "mtd2: 00010000 00001000 \"cfg_1\"\n"
          "mtd3: 00010000 00001000 \"" +
            name23 +
            "\"\n"
            "mtd4: 00010000 00001000 \"" +
            name24 +
            "\"\n"
            "mtd5: 00010000 00001000 \"two words\"\n",
        {0, 1, 2, 3, 4, 5}, 0x10000);
    EXPECT_EQ(MtdPartition("cfg_1", false).index(), 1);  // the first of two
    EXPECT_EQ(MtdPartition(name23.c_str(), false).index(), 3);
    EXPECT_EQ(thrown([&] { MtdPartition p(name24.c_str(), false); }), "Cannot find MTD device '" + name24 + "'");
    EXPECT_EQ(thrown([] { MtdPartition p("two words", false); }), "Cannot find MTD device 'two words'");
    EXPECT_EQ(thrown([] { MtdPartition p("name", false); }), "Cannot find MTD device 'name'");
    EXPECT_EQ(thrown([] { MtdPartition p("cfg", false); }), "Cannot find MTD device 'cfg'");
    EXPECT_NE(output().find("Cannot find MTD device 'cfg'\n"), std::string::npos);

    MtdPartition p("boot", true);
    EXPECT_EQ(p.size(), 0x10000u);
    EXPECT_EQ(p.erase_size(), 0x1000u);
}

TEST_F(MtdPartitionTest, OpenFailures)
{
    EXPECT_EQ(thrown([] { MtdPartition p("cfg_1", false); }), "Cannot find MTD device 'cfg_1'");  // no list
    board("mtd7: 00001000 00001000 \"lost\"\n", {}, 0);
    EXPECT_EQ(thrown([] { MtdPartition p("lost", true); }), "Cannot open '/dev/mtd7', 'No such file or directory'");
}

TEST_F(MtdPartitionTest, EraseWriteAndRead)
{
    // A size that is no multiple of the erase size: whole blocks while they start below it.
    board("mtd0: 00002800 00001000 \"cfg_1\"\n", {0}, 0x2800);
    MtdPartition p("cfg_1", true);
    const std::string text = "\n[HW_CONFIG]\nRING_VOLUME=3\n";
    p.Write(0, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    p.Write(0x2000, "abc", 3);
    p.Erase();
    EXPECT_EQ(device(0), std::string(0x2800, '\xFF'));

    p.Write(0, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    std::vector<char> back(0x2800);
    p.Read(0, back.data(), 0x2800);
    EXPECT_EQ(std::string(back.data(), text.size() + 1), text + '\0');
    EXPECT_EQ(std::string(back.data() + text.size() + 1, 0x2800 - text.size() - 1),
        std::string(0x2800 - text.size() - 1, '\xFF'));

    // Erasing a range leaves the blocks before it.
    p.Write(0x1000, "x", 1);
    p.Erase(0x1000, 0x1000);
    EXPECT_EQ(device(0).substr(0, text.size()), text);
    EXPECT_EQ(device(0)[0x1000], '\xFF');

    EXPECT_EQ(thrown([&] { p.Read(0x2000, back.data(), 0x1000); }), "/dev/mtd0: read(4096), read only 2048");
    EXPECT_EQ(thrown([&] { p.Erase(0x800, 0x1000); }).find("/dev/mtd0: erase error"), 0u);
}

TEST_F(MtdPartitionTest, ReadOnlyPartitionRefusesWrites)
{
    board("mtd0: 00001000 00001000 \"cfg_2\"\n", {0}, 0x1000);
    MtdPartition p("cfg_2", false);
    EXPECT_EQ(thrown([&] { p.Write(0, "x", 1); }), "/dev/mtd0: write(1) error 9 (Bad file descriptor)");
}

TEST_F(MtdPartitionTest, SimulatedPartitionsAreAddedOnce)
{
    ASSERT_TRUE(sim::ensure_flash_partition("cfg_1", 0x40000, 0x10000));
    ASSERT_TRUE(sim::ensure_flash_partition("cfg_2", 0x40000, 0x10000));
    ASSERT_TRUE(sim::ensure_flash_partition("cfg_1", 0x40000, 0x10000));
    std::ifstream in(root_ + "/proc/mtd");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(),
        "dev:    size   erasesize  name\n"
        "mtd0: 00040000 00010000 \"cfg_1\"\n"
        "mtd1: 00040000 00010000 \"cfg_2\"\n");
    EXPECT_EQ(device(1), std::string(0x40000, '\xFF'));
    MtdPartition p("cfg_2", false);
    EXPECT_EQ(p.index(), 1);
}

TEST_F(MtdPartitionTest, ConfigurationStoresOnTheFlash)
{
    ASSERT_TRUE(sim::ensure_flash_partition("cfg_1", 0x40000, 0x10000));
    ASSERT_TRUE(sim::ensure_flash_partition("cfg_2", 0x40000, 0x10000));
    MtdConfigFlash flash;
    config_ports::install(&flash);
    KXConfigManager* m = KXConfigManager::instance();
    m->SetUseFlash(true);
    const std::string text = "\n[MISC_CONFIG]\nPING_ADDRESS=\xFF\n";
    ASSERT_GT(m->SaveConfig(text.c_str(), static_cast<uint32_t>(text.size() + 1), 1), 0);
    std::vector<char> buffer(KXConfigManager::TEXT_BUFFER_SIZE);
    ASSERT_EQ(m->LoadConfig(buffer.data(), static_cast<uint32_t>(buffer.size()), 1), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buffer.data()), text);

    m->CleanFlashCfg();
    EXPECT_EQ(device(0), std::string(0x40000, '\xFF'));
    EXPECT_EQ(device(1), std::string(0x40000, '\xFF'));
    EXPECT_EQ(m->LoadConfig(buffer.data(), static_cast<uint32_t>(buffer.size()), 1), 0);
    config_ports::install(static_cast<ConfigFlashPort*>(nullptr));
}

}  // namespace
