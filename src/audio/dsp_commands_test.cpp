// Tests of the DSP debug commands: answers, raw bytes reaching the DSP, parameters, refused terminal words.
#include "audio/dsp_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/dsp_test_env.h"
#include "audio/qel_inca_dsp_mgr.h"
#include "hxl/hxl_object_manager.h"

namespace {

class Dsp_Commands_Test : public Dsp_Test {
protected:
    void TearDown() override
    {
        HXL_Singleton<QelIncaDspMgr>::instance()->Shutdown();
        Dsp_Test::TearDown();
    }
    // Runs one command line (words separated by blanks) and returns its answer.
    static std::string run(const std::string& line)
    {
        std::vector<std::string> words;
        size_t at = 0;
        while (at < line.size()) {
            const size_t end = line.find(' ', at);
            words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? line.size() : end + 1;
        }
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        for (const KX::Debug_Command* c = dsp_commands; c->name; ++c)
            if (words[0] == c->name) {
                KX::String_Output out;
                c->handler(int(argv.size()), argv.data(), out);
                return out.text().c_str();
            }
        return "no such command";
    }
};

TEST_F(Dsp_Commands_Test, TableRows)
{
    const char* const names[] = {"dsp_reinit", "dsp_cmd", "dsp_close", "dsp_set_param", "dsp_get_param"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(dsp_commands[i].name, names[i]);
        EXPECT_EQ(dsp_commands[i].help, nullptr);
    }
    EXPECT_STREQ(dsp_commands[1].description, "Send dsp command. dsp_cmd <byte hex dump>");
    EXPECT_EQ(dsp_commands[5].name, nullptr);
}

TEST_F(Dsp_Commands_Test, RawBytesAndClose)
{
    EXPECT_EQ(run("dsp_cmd 06 0 6a 2 de ad be ef"), "done, res=0\n");
    EXPECT_EQ(sim::dsp_commands().back(), std::vector<uint8_t>({0x06, 0x00, 0x6A, 0x02, 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_TRUE(HXL_Singleton<QelIncaDspMgr>::instance()->cmd()->is_open());
    EXPECT_EQ(run("dsp_close"), "done\n");
    EXPECT_FALSE(HXL_Singleton<QelIncaDspMgr>::instance()->cmd()->is_open());
    const size_t sent = sim::dsp_commands().size();
    for (const char* bad : {"dsp_cmd", "dsp_cmd 100", "dsp_cmd -1", "dsp_cmd zz", "dsp_cmd 1f 2g"})
        EXPECT_EQ(run(bad).find("done"), std::string::npos) << bad;
    EXPECT_EQ(sim::dsp_commands().size(), sent);
}

TEST_F(Dsp_Commands_Test, ParametersAreJoinedAndRead)
{
    EXPECT_EQ(run("dsp_set_param skp_att 2 34 34 0 6"), "done\n");
    EXPECT_EQ(run("dsp_get_param skp_att 2 0"), "done: 34  34.000000\n");
    EXPECT_EQ(run("dsp_get_param skp_att 2 20"), "done: 6  6.000000\n");
    EXPECT_EQ(run("dsp_get_param none 2"), "done: -1  -1.000000\n");
    for (const char* bad : {"dsp_set_param skp_att", "dsp_set_param skp_att x 1", "dsp_set_param a 100 1",
             "dsp_get_param skp_att 2 21", "dsp_get_param skp_att 2 -2", "dsp_get_param a -2"})
        EXPECT_NE(run(bad).find("usage"), std::string::npos) << bad;
}

TEST_F(Dsp_Commands_Test, ReinitDownloadsAgainOrReportsTheMissingFirmware)
{
    IncaCmd::firmware_file = folder_.path() + "/none.bin";
    EXPECT_EQ(run("dsp_reinit"), "failed: open(" + IncaCmd::firmware_file + ") failed:  No such file or directory\n");
    IncaCmd::firmware_file = folder_.path() + "/inca_dsp.bin";
    const int fd = open(IncaCmd::firmware_file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
    EXPECT_EQ(run("dsp_reinit"), "done: 0\n");
    EXPECT_EQ(sim::dsp_firmware().size(), 1u);
}

}  // namespace
