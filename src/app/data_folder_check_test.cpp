// Tests of the data folder's check at start: the folders it refuses, each for its own cause, and the one it
// takes, left as it was.
#include "app/data_folder_check.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
