// The program's start and end around the phone's run: the data folder, the log file and the exit status.
#include "app/program_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/data_folder_check.h"
#include "app/program_options.h"
#include "runtime/qel_log_device.h"

std::string data_folder_refusal(const std::string& folder)
{
    const std::string fault = data_folder_fault(folder);
    return fault.empty() ? std::string() : "kx7: the data folder " + folder + " " + fault + "\n";
}

void keep_reports_in(const std::string& folder) { setenv("TALON_LOG_PATH", folder.c_str(), 0); }

int redirect_standard_error(const std::string& folder, const std::string& name, bool keep_terminal)
{
    if (keep_terminal)
        return -1;
    const std::string path = folder + "/" + name;
    const int fd = open_log_file(path.c_str());
    const int open_error = errno;
    std::fflush(stderr);
    if (fd >= 0 && dup2(fd, STDERR_FILENO) >= 0) {
        std::fprintf(stderr, "stderr redirected to file %s\n", name.c_str());
        // The file is bounded as a flash log would be: a flood of lines can't fill the disk.
        KX::Qel_Log_Device::bound_file(path, kLogFileLimit);
        return fd;
    }
    const int error = fd >= 0 ? errno : open_error;
    if (fd >= 0)
        close(fd);
    std::fprintf(stderr, "kx7: the log file %s cannot be opened (%s): the phone runs without a log\n", path.c_str(),
        std::strerror(error));
    std::fflush(stderr);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    return -1;
}

ProgramEnd program_end(
    int run_status, bool restart, std::string ended_by, const std::string& folder, const std::string& log_name)
{
    if (restart)
        return {kRestartStatus, ""};
    if (ended_by.empty())
        return {run_status, ""};
    // An exception never ends the program as a quit would.
    while (!ended_by.empty() && (ended_by.back() == '\n' || ended_by.back() == ' '))
        ended_by.pop_back();
    const std::string refusal = data_folder_refusal(folder);
    if (!refusal.empty())
        return {kDataFolderUnusableStatus, refusal};
    return {1, "kx7: ended by an error: " + ended_by + " (" + log_name + " has the details)\n"};
}
