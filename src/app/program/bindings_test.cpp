// Tests of the program's bindings: the debug terminal's shell runs commands on the PC.
#include "app/program/bindings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "diag/shell_test_support.h"

namespace {

class ProgramDebugTerminal : public Shell_Fixture { };

// The program's debug terminal (the console, or a remote client past the password) runs the rest of a line
// through the PC's shell with "system", as it does with "sh", which tells the command's result code.
TEST_F(ProgramDebugTerminal, RunsCommandsOnThePc)
{
    term_.reset();
    term_.reset(program::make_debug_terminal(in_, out_));
    const std::string by_system = folder_->path() + "/by_system", by_sh = folder_->path() + "/by_sh";
    const std::string shown = run(("system touch " + by_system).c_str());
    EXPECT_EQ(shown.find("only on the phone's debug terminal"), std::string::npos) << shown;
    EXPECT_EQ(::access(by_system.c_str(), F_OK), 0) << shown;
    EXPECT_NE(run(("sh touch " + by_sh).c_str()).find("Result code: 0\n"), std::string::npos);
    EXPECT_EQ(::access(by_sh.c_str(), F_OK), 0);
}

}  // namespace
