// The built program kx7, directly and under ./run, started on a data folder it cannot use (full, read-only,
// another user's): one line on the terminal names the folder and the cause, and the status is 73; and a log
// file it cannot open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/kx7_e2e_support.h"
#include "runtime/runtime_test_library.h"

namespace {

// Runs the script in a mount namespace of its own (its file systems go with it); the exit status, -1 when it
// did not exit.
int in_own_mounts(const std::string& script)
{
    const int status = std::system(("unshare -m --propagation private sh -ec '" + script + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The ways of making the folder given in the script's $D unusable, and the cause kx7 names for each.
struct Unusable {
    const char* name;
    const char* make;
    const char* cause;
};

const Unusable unusable[] = {
    {"full", "mount -t tmpfs -o size=256k,mode=0700 tmpfs $D; dd if=/dev/zero of=$D/fill bs=4k 2>/dev/null || true",
        "is full (No space left on device)"},
    // Room for the check's file but not for everything the start lays down: found when the start fails.
    {"nearly full",
        "mount -t tmpfs -o size=256k,mode=0700 tmpfs $D; dd if=/dev/zero of=$D/fill bs=4k 2>/dev/null || true; "
        "truncate -s -64k $D/fill",
        "is full (No space left on device)"},
    {"read-only", "mount -t tmpfs -o size=1m,mode=0700 tmpfs $D; mount -o remount,ro $D",
        "is read-only (Read-only file system)"},
    {"another user's", "chown 65534:65534 $D", "belongs to another user (uid 65534)"},
};

class Kx7DataFolder : public Runtime_Test {
protected:
    Test_Folder folder_ {"kx7_data_folder"};
    const std::string dir_ = folder_.path();
};

TEST_F(Kx7DataFolder, AnUnusableFolderStopsTheStartWithOneLineAndStatus73)
{
    for (const Unusable& row : unusable) {
        const std::string data = dir_ + "/data", err = dir_ + "/err.txt";
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        const int status = in_own_mounts("D=" + data + "; " + row.make + "; cd $D; status=0; " + kx7_e2e::kx7_word() +
            " -nfs </dev/null 2>" + err +
            " >/dev/null || status=$?; cd /; "
            "umount $D 2>/dev/null || true; exit $status");
        EXPECT_EQ(status, 73) << row.name << ": " << kx7_e2e::file_text(err);
        EXPECT_EQ(kx7_e2e::file_text(err), "kx7: the data folder " + data + " " + row.cause + "\n") << row.name;
        (void)!std::system(("rm -rf " + data + " " + err).c_str());
    }
}

// ./run passes kx7's status on, and says itself why when it cannot make the folder private. The checkout is one
// of the test's own: ./run as it stands, its build steps done already (the program is the one under test).
TEST_F(Kx7DataFolder, RunEndsWithTheSameLineAndStatus)
{
    const std::string checkout = dir_ + "/checkout";
    ASSERT_TRUE(kx7_e2e::make_run_checkout(checkout)) << "KX_SOURCE_DIR names the checkout";
    const std::string data = checkout + "/data", err = dir_ + "/err.txt";
    const std::string run = "status=0; " + checkout + "/run -nfs </dev/null 2>" + err + " >/dev/null || status=$?; ";
    for (const Unusable& row : unusable) {
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        const int status =
            in_own_mounts("D=" + data + "; " + row.make + "; " + run + "umount $D 2>/dev/null || true; exit $status");
        EXPECT_EQ(status, 73) << row.name << ": " << kx7_e2e::file_text(err);
        EXPECT_EQ(kx7_e2e::file_text(err), "kx7: the data folder " + data + " " + row.cause + "\n") << row.name;
        (void)!std::system(("rm -rf " + data + " " + err).c_str());
    }
    // No folder yet, and none can be made; a folder that cannot be made private.
    const struct {
        const char* name;
        std::string make;
    } own[] = {
        {"no folder in a read-only checkout",
            "mount --bind " + checkout + " " + checkout + "; mount -o remount,bind,ro " + checkout},
        {"a folder of mode 0755 on a read-only disk",
            "mkdir -m 0755 " + data + "; mount -t tmpfs -o size=1m,mode=0755 tmpfs " + data + "; mount -o remount,ro " +
                data},
    };
    for (const auto& row : own) {
        const int status = in_own_mounts(row.make + "; " + run + "exit $status");
        EXPECT_EQ(status, 73) << row.name << ": " << kx7_e2e::file_text(err);
        EXPECT_EQ(kx7_e2e::file_text(err), "kx7: the data folder " + data + " cannot be used: Read-only file system\n")
            << row.name;
        (void)!std::system(("rm -rf " + data + " " + err).c_str());
    }
}

// A log file that cannot be opened (a folder has its name): the terminal says so once, and the phone runs
// with its screen alone on the terminal; SIGTERM ends it as always.
TEST_F(Kx7DataFolder, ALogThatCannotBeOpenedIsSaidOnceAndKeptOffTheScreen)
{
    ASSERT_EQ(mkdir((dir_ + "/kx7.log").c_str(), 0700), 0);
    const std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) == 0)
            execl("/bin/sh", "sh", "-c",
                ("exec " + kx7_e2e::kx7_word() + " -nfs </dev/null >" + out + " 2>" + err).c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
    }
    // The idle screen is up.
    const bool idle =
        kx7_e2e::wait_for([&] { return kx7_e2e::file_text(out).find("QelWren") != std::string::npos; }, 60);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(idle) << kx7_e2e::file_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kx7_e2e::file_text(err),
        "kx7: the log file " + dir_ + "/kx7.log cannot be opened (Is a directory): the phone runs without a log\n");
}

}  // namespace
