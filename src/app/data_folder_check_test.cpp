// Tests of the data folder's check at start: the folders it refuses, each for its own cause, and the one it
// takes, left as it was.
#include "app/data_folder_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "runtime/runtime_test_library.h"

namespace {

// The names in the folder, "." and ".." left out.
int entries_of(const std::string& folder)
{
    int n = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            n += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
        ::closedir(dir);
    }
    return n;
}

// A folder made in d with the mode given (the process's umask left aside).
std::string folder_of_mode(const std::string& d, mode_t mode)
{
    const std::string path = d + "/mode";
    ::mkdir(path.c_str(), 0700);
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(DataFolderCheck, EachCauseIsNamedAndAPrivateFolderIsTakenAsItWas)
{
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> make;  // the folder to check, made under the given one
        const char* fault;  // "" when the folder is taken
    } rows[] = {
        {"missing", [](const std::string& d) { return d + "/none"; }, "cannot be read (No such file or directory)"},
        {"a file",
            [](const std::string& d) {
                std::ofstream(d + "/file") << "x";
                return d + "/file";
            },
            "is not a folder"},
        {"a link to a folder",
            [](const std::string& d) {
                ::mkdir((d + "/real").c_str(), 0700);
                ::symlink((d + "/real").c_str(), (d + "/link").c_str());
                return d + "/link";
            },
            "is not a folder"},
        {"another user's",
            [](const std::string& d) {
                ::mkdir((d + "/theirs").c_str(), 0700);
                if (::chown((d + "/theirs").c_str(), 65534, 65534) != 0)
                    return std::string("/");  // not root: a folder of root's stands in
                return d + "/theirs";
            },
            "belongs to another user (uid "},
        {"writable by others", [](const std::string& d) { return folder_of_mode(d, 0707); },
            "may be written by other users (mode 0707; 0700 expected)"},
        {"writable by the group", [](const std::string& d) { return folder_of_mode(d, 0720); },
            "may be written by other users (mode 0720; 0700 expected)"},
        {"its check file's temporary name taken",
            [](const std::string& d) {
                ::mkdir((d + "/taken").c_str(), 0700);
                ::mkdir((d + "/taken/.kx7_write_check." + std::to_string(::getpid()) + ".tmp").c_str(), 0700);
                return d + "/taken";
            },
            "cannot be written (open: Is a directory)"},
        {"private", [](const std::string& d) { return d; }, ""},
        {"readable by others",
            [](const std::string& d) {
                ::chmod(d.c_str(), 0755);
                return d;
            },
            ""},
    };
    for (const auto& row : rows) {
        Test_Folder folder("kx_data_check");
        const std::string path = row.make(folder.path());
        const int before = entries_of(path);
        const std::string fault = data_folder_fault(path);
        if (*row.fault == '\0')
            EXPECT_EQ(fault, "") << row.name;
        else
            EXPECT_EQ(fault.rfind(row.fault, 0), 0u) << row.name << ": " << fault;
        EXPECT_EQ(entries_of(path), before) << row.name;
    }
}

// The text that check gives in a child process, which ends with it.
std::string in_child(const std::function<std::string()>& check)
{
    int result[2];
    if (::pipe(result) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        const std::string text = check();
        const ssize_t written = ::write(result[1], text.data(), text.size());
        ::_exit(written == ssize_t(text.size()) ? 0 : 1);
    }
    ::close(result[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// What the check says of a small file system mounted at the folder, filled up or made read-only first. It
// runs in a child process with a mount namespace of its own (private: nothing reaches the host's mounts),
// which ends with it.
std::string fault_of_own_file_system(const std::string& folder, bool fill, bool read_only)
{
    return in_child([&] {
        std::string text;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            text = std::string("no mount namespace of its own (needs CAP_SYS_ADMIN): ") + std::strerror(errno);
        } else {
            if (fill) {
                const int fd = ::open((folder + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                static const char block[4096] = {};
                while (fd >= 0 && ::write(fd, block, sizeof block) > 0) { }
                ::close(fd);
            }
            if (read_only && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                text = std::string("no read-only remount: ") + std::strerror(errno);
            else
                text = data_folder_fault(folder);
        }
        return text;
    });
}

TEST(DataFolderCheck, AFullOrReadOnlyFolderIsNamedSo)
{
    Test_Folder folder("kx_data_check");
    EXPECT_EQ(fault_of_own_file_system(folder.path(), true, false), "is full (No space left on device)");
    EXPECT_EQ(fault_of_own_file_system(folder.path(), false, true), "is read-only (Read-only file system)");
    EXPECT_EQ(fault_of_own_file_system(folder.path(), false, false), "");
}

// A private folder of its user that the user may not write to, on a writable file system, is neither full nor
// read-only: the cause named is the refused write. (Root writes anyway: the check runs as another user then.)
TEST(DataFolderCheck, AFolderItsUserMayNotWriteToIsNamedUnwritableNotReadOnly)
{
    Test_Folder folder("kx_data_check");
    const std::string fault = in_child([&] {
        if (::geteuid() == 0 &&
            (::chown(folder.path().c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return std::string("no other user: ") + std::strerror(errno);
        if (::chmod(folder.path().c_str(), 0500) != 0)
            return std::string("no mode 0500: ") + std::strerror(errno);
        return data_folder_fault(folder.path());
    });
    ::chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(fault.rfind("cannot be written (", 0), 0u) << fault;
    EXPECT_NE(fault.find("Permission denied"), std::string::npos) << fault;
}

}  // namespace
