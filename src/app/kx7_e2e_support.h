// Helpers of the end-to-end tests that run the program kx7: waiting for a condition, a command's
// output, the stored configuration of a phone on loopback, Kamailio started with a configuration of
// the test, kx7 on the console of a tmux pane (its display, keys, its end and exit status) and the
// sanitizer's part of a kx7 log.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sipkit/e2e/peers.h"
#include "sipkit/e2e/process_group.h"

namespace kx7_e2e {

#ifdef KX7_PROGRAM
// The test build's kx7 as a word of a shell line (see test_peers::shell_word).
inline std::string kx7_word() { return test_peers::shell_word(KX7_PROGRAM); }

// Lays down a checkout of the test's own in the folder: ./run as the source tree (KX_SOURCE_DIR) holds it,
// its build steps done already (scripts that do nothing), the program under test where the build puts it.
// False when that failed.
inline bool make_run_checkout(const std::string& checkout)
{
    const char* source = std::getenv("KX_SOURCE_DIR");
    return source != nullptr &&
        std::system(("mkdir -p " + checkout + "/scripts " + checkout + "/build/release/src/app && cp " +
            test_peers::shell_word(std::string(source) + "/run") + " " + checkout + "/ && printf 'exit 0\\n' > " +
            checkout + "/scripts/install-deps.sh && cp " + checkout + "/scripts/install-deps.sh " + checkout +
            "/scripts/build-release.sh && chmod +x " + checkout + "/scripts/*.sh && ln -s " + kx7_word() + " " +
            checkout + "/build/release/src/app/kx7")
                        .c_str()) == 0;
}
#endif

// Checks every 50 ms until done answers true (true) or the milliseconds have passed (false, after a
// last check).
inline bool wait_ms(const std::function<bool()>& done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The same with a time in seconds.
inline bool wait_for(const std::function<bool()>& done, int seconds) { return wait_ms(done, seconds * 1000); }

// The environment setting that gives the phone of a data folder a paging address of its own, a
// loopback address drawn from the folder's path: phones that share a network namespace then never
// meet on the paging ports, which they would otherwise all bind on every address.
inline std::string own_paging_address(const std::string& data)
{
    const size_t h = std::hash<std::string> {}(data);
    return "KX7_PAGING_ADDRESS=127." + std::to_string(100 + h % 100) + "." + std::to_string((h >> 8) & 255) + "." +
        std::to_string(1 + (h >> 16) % 254);
}

// Enters a network namespace of the test's own with loopback up, where the test, its peers and kx7
// meet: kx7's fixed ports (web server, SIP) never meet another program's. True on success.
inline bool enter_private_network()
{
    return unshare(CLONE_NEWNET | CLONE_NEWUTS) == 0 && std::system("ip link set lo up") == 0;
}

// Runs the command through the shell and returns its standard output.
inline std::string output_of(const std::string& command)
{
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            text.append(buffer, n);
        pclose(p);
    }
    return text;
}

// The address sanitizer keeps freed memory aside (up to 256 MB) before reusing it, and gives free pages
// back to the system only when told, which a soak's memory check would take for growth: the kx7
// started next keeps none aside and gives free pages back within half a second.
inline void small_quarantine()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
        ((options ? std::string(options) + ":" : std::string()) +
            "quarantine_size_mb=0:allocator_release_to_os_interval_ms=500")
            .c_str(),
        1);
}

// Replaces every occurrence of key in text.
inline void replace_all(std::string& text, const std::string& key, const std::string& value)
{
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
        text.replace(p, key.size(), value);
}

// The whole text of a file, "" when it can't be read (a /proc file of a process that has gone).
inline std::string file_text(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// The top-left 16 by 3 of a pane's text (the phone's display), rows joined by "|": padded with
// blanks to 16, or with trailing blanks removed when trimmed.
inline std::string display_of(const std::string& pane, bool trimmed = false)
{
    std::istringstream in(pane);
    std::string line, text;
    for (int row = 0; row < 3; ++row) {
        if (!std::getline(in, line))
            line.clear();
        line.resize(16, ' ');
        if (trimmed)
            line.erase(line.find_last_not_of(' ') + 1);
        text += (row ? "|" : "") + line;
    }
    return text;
}

// The display of the pane of the tmux command given (with its socket).
inline std::string pane_display(const std::string& tmux, bool trimmed = false)
{
    return display_of(output_of(tmux + "capture-pane -p"), trimmed);
}

// The arguments of a tmux send-keys (as given to the shell) that type the function key (Insert) and then
// the keys of the use (send-keys arguments, options such as -H allowed), as one tmux command: the
// function mode lasts two seconds from the function key, and on a loaded machine the start of a second
// tmux command alone may take longer than that.
inline std::string function_then(const std::string& use) { return "IC \\; send-keys " + use; }

// The calendar time of the host's clock in a zone the minutes given east of UTC.
inline tm zone_time(int minutes_east)
{
    const time_t shown = time(nullptr) + minutes_east * 60;
    tm out {};
    gmtime_r(&shown, &out);
    return out;
}

// The calendar time of the host's clock as a phone whose stored settings name no time zone shows it: in its
// default zone, 480 minutes west of UTC (TIMEZONE "-480").
inline tm default_zone_time() { return zone_time(-480); }

// The calendar time of the host's clock as a phone started here with nothing stored shows it: in the zone
// its first start took from the host, which is this process's own.
inline tm first_start_zone_time()
{
    const time_t now = time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    return zone_time(int(local.tm_gmtoff / 60));
}

// Notes the display text at the end of the screens seen when it changed; returns it.
inline const std::string& note_screen(std::vector<std::string>& screens, const std::string& text)
{
    if (screens.empty() || screens.back() != text)
        screens.push_back(text);
    return text;
}

// The screens seen, one a line in brackets, for the failure messages.
inline std::string screen_history(const std::vector<std::string>& screens)
{
    std::string text;
    for (const std::string& s : screens)
        text += "[" + s + "]\n";
    return text;
}

// The stored configuration of a phone with the sections given (its serial number added), ending in
// the one 0x00 byte of the stored format.
inline std::string phone_configuration(const std::string& sections)
{
    std::string text = sections + "\n[KX7_CONFIG]\nSERIAL_NO=000000000000\n";
    text.push_back('\0');
    return text;
}

// The network section of a phone whose address is loopback (no DHCP), with the lines given added.
inline std::string loopback_network(const std::string& lines = "")
{
    return "[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=127.0.0.1\nSUBNET_MASK=255.0.0.0\nDEFAULT_GATEWAY=127.0.0.1\n" + lines;
}

// The sanitizers' reports in a log (from the first "==pid==ERROR: " or "==pid==WARNING: " line on),
// or "" when it has none.
inline std::string sanitizer_report(const std::string& log)
{
    for (const char* mark : {"==ERROR: ", "==WARNING: "}) {
        const size_t at = log.find(mark);
        if (at != std::string::npos)
            return log.substr(log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1);
    }
    return "";
}

// The sanitizers' reports of every kx7 log ("kx7*.log") in the folder and the folders below it.
inline std::string sanitizer_reports(const std::string& folder)
{
    std::string text;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "/" + name;
            if (e->d_type == DT_DIR)
                text += sanitizer_reports(path);
            else if (name.rfind("kx7", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
                const std::string report = sanitizer_report(file_text(path));
                if (!report.empty())
                    text += "---- " + path + ":\n" + report;
            }
        }
        closedir(d);
    }
    return text;
}

// Kamailio on loopback with the configuration text given (written as kamailio.cfg in the folder, its
// log kamailio.log beside it), once it has bound the port; null (the log tells why) when it did not
// within 10 s.
inline std::unique_ptr<e2e::Peer> start_kamailio(
    const std::string& folder, const std::string& config, unsigned short port)
{
    e2e::writeFile(folder + "/kamailio.cfg", config);
    auto peer = std::make_unique<e2e::Peer>(std::vector<std::string> {"kamailio", "-f", folder + "/kamailio.cfg", "-DD",
                                                "-E", "-Y", folder, "-m", "16", "-M", "4"},
        folder + "/kamailio.log");
    return e2e::waitUdpBound(port, 10000) ? std::move(peer) : nullptr;
}

// A called party for SIPp: rings, answers with SDP (the proxy's Record-Route copied into its answers,
// as a UAS does), waits for the phone's BYE.
inline constexpr const char* kCallee = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee">
  <recv request="INVITE" crlf="true" rrs="true" />
  <send>
    <![CDATA[

      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[service]@[local_ip]:[local_port]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[service]@[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=bob 53655765 2353687637 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="ACK" />
  <recv request="BYE" />
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";

// An exit status kx7 may end with: 0 (stopped) or 75 (restart).
inline bool clean_exit(int status) { return status == 0 || status == 75; }

// Fails the test unless kx7 ended with 0 or 75, showing the sanitizers' reports of the kx7 logs in the
// folder (and below it).
inline void expect_clean_exit(int status, const std::string& folder)
{
    if (!clean_exit(status))
        ADD_FAILURE() << "kx7 ended with " << status << "\n" << sanitizer_reports(folder);
}

// True when the process is kx7 and blocks SIGTERM (its "SigBlk" mask), or is gone. Before its exec the
// child of a test is the test program, whose mask can hold every signal for a moment (the system()
// that sets up its network spawns with all of them blocked): a signal sent then would end it there.
inline bool quit_signal_blocked(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in)
        return true;
    bool kx7 = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Name:", 0) == 0)
            kx7 = line.substr(line.find_first_not_of(" \t", 5)) == "kx7";
        else if (line.rfind("SigBlk:", 0) == 0)
            return kx7 && (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    }
    return true;
}

// True when the process has ended (gone, or a zombie not yet reaped).
inline bool process_gone(pid_t pid)
{
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// Every thread's call stack of the process (gdb attached for a moment), for the account of a failed run.
inline std::string thread_stacks(pid_t pid)
{
    return output_of("timeout 60 gdb -p " + std::to_string(pid) +
        " -batch -nx -q -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)'");
}

// The ids of the processes named kx7 that are the process given or descend from it.
inline std::vector<pid_t> kx7_processes(pid_t root)
{
    std::vector<pid_t> found;
    auto parent_and_name = [](pid_t pid, std::string& name) -> pid_t {
        const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            return -1;
        name = stat.substr(open + 1, close - open - 1);
        return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));  // ") S ppid"
    };
    if (DIR* d = opendir("/proc")) {
        while (const dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            std::string name;
            if (pid <= 0 || parent_and_name(pid, name) < 0 || name != "kx7")
                continue;
            for (pid_t p = pid; p > 1;) {
                if (p == root) {
                    found.push_back(pid);
                    break;
                }
                std::string ignored;
                p = parent_and_name(p, ignored);
            }
        }
        closedir(d);
    }
    return found;
}

// A tmux server of its own (its socket in the folder) whose one pane (40 x 8) runs kx7 on its
// console. The pane stays after its process ends, so that its exit status can be read.
class Kx7Tmux {
public:
    Kx7Tmux() = default;
    Kx7Tmux(const std::string& folder, const std::string& tmux)
        : folder(folder)
        , tmux(tmux)
    {
    }
    explicit Kx7Tmux(const std::string& folder)
        : folder(folder)
        , tmux("tmux -S " + folder + "/tmux.sock ")
    {
    }

    // The script that runs kx7 with the options in the data folder (console terminal xterm, board
    // model QelWren): once, or in the restart loop of ./run (started again while it ends with 75, each
    // status appended to "statuses" in the data folder). The script ends with kx7's last status, which
    // it also appends to "statuses" when run once.
    static std::string script(
        const std::string& data, const std::string& program, const std::string& options, bool loop)
    {
        const std::string run = "env TERM=xterm KX7_BOARD_MODEL=QelWren " + own_paging_address(data) + " " + program +
            " -nfs " + options + " 2>>err.txt";
        return "cd '" + data + "' || exit 1\nstatus=75\nwhile [ $status -eq 75 ]; do\n  " + run +
            "\n  status=$?\n  echo $status >> statuses\n" + (loop ? "" : "  break\n") + "done\nexit $status\n";
    }
    // Starts the shell line as the pane's process; false when tmux refused.
    bool open(const std::string& command)
    {
        std::ofstream(folder + "/pane.sh") << command << "\n";
        return std::system((tmux + "new-session -d -x 40 -y 8 'sh " + folder +
                   "/pane.sh' \\; set-option -g -w remain-on-exit on")
                               .c_str()) == 0;
    }
    // Starts kx7 (see script) on the pane, the script kept in the folder as kx7.sh.
    bool start(const std::string& data, const std::string& program, const std::string& options = "", bool loop = false)
    {
        std::ofstream(folder + "/kx7.sh") << script(data, program, options, loop);
        statuses = data + "/statuses";
        return open("exec sh " + folder + "/kx7.sh");
    }
    std::string display(bool trimmed = false) const { return pane_display(tmux, trimmed); }
    bool keys(const std::string& keys) const { return std::system((tmux + "send-keys " + keys).c_str()) == 0; }
    // True once the pane's process has ended (or the tmux server is gone).
    bool ended() const
    {
        if (output_of(tmux + "display -p '#{pane_dead}' 2>/dev/null").rfind("1", 0) == 0)
            return true;
        return std::system((tmux + "has-session 2>/dev/null").c_str()) != 0;
    }
    // The pane process's exit status once it ended, else -1.
    int status() const
    {
        const std::string text = output_of(tmux + "display -p '#{pane_dead}:#{pane_dead_status}' 2>/dev/null");
        return text.rfind("1:", 0) == 0 && text.size() > 2 && text[2] != '\n' ? std::atoi(text.c_str() + 2) : -1;
    }
    // Every thread's call stack of each kx7 of the pane (gdb attached for a moment), for the account of a
    // failed run: a phone that stopped answering shows where it waits.
    std::string stacks() const
    {
        if (tmux.empty())
            return {};
        const pid_t pane =
            static_cast<pid_t>(std::atoi(output_of(tmux + "display -p '#{pane_pid}' 2>/dev/null").c_str()));
        std::string text;
        if (pane > 0 && !ended())
            for (pid_t pid : kx7_processes(pane))
                text += thread_stacks(pid);
        return text;
    }
    // Ends kx7 as SIGTERM does (the pane's process and the kx7 programs it started), waits up to
    // 60 s for the pane's process to end, ends the tmux server and waits for its end; the exit status, or -1 when it is
    // unknown (the pane's process was gone already or did not end).
    int stop()
    {
        if (tmux.empty())
            return -1;
        (void)!std::system((tmux + "set-option -g -w remain-on-exit on >/dev/null 2>&1").c_str());
        const pid_t pane =
            static_cast<pid_t>(std::atoi(output_of(tmux + "display -p '#{pane_pid}' 2>/dev/null").c_str()));
        if (pane > 0 && !ended()) {
            // The pane's script may not have started kx7 yet (a network namespace can take a while to
            // make on a busy machine, and a restart loop starts the next kx7 only once the last ended):
            // signalling none would leave it running until the wait below gave up.
            std::vector<pid_t> phones;
            wait_for([&] { return !(phones = kx7_processes(pane)).empty() || ended(); }, 30);
            for (pid_t pid : phones) {
                // A kx7 just started takes SIGTERM once its main has blocked the signal for its signal
                // thread; before that (the loader's and sanitizer's start) the signal would simply kill it.
                wait_for([&] { return quit_signal_blocked(pid); }, 30);
                kill(pid, SIGTERM);
            }
        }
        wait_for([&] { return ended(); }, 60);
        // The status the script noted, else the one tmux kept.
        const std::string noted = statuses.empty() ? std::string() : file_text(statuses);
        const size_t last = noted.size() > 1 ? noted.rfind('\n', noted.size() - 2) : std::string::npos;
        int code = noted.empty() ? status() : std::atoi(noted.c_str() + (last == std::string::npos ? 0 : last + 1));
        for (int again = 0; code < 0 && again < 3 && std::system((tmux + "has-session 2>/dev/null").c_str()) == 0;
             ++again)
            code = status();
        // kill-server returns before the server has closed its socket: a tmux started at once on the
        // same socket would reach the ending server and fail ("server exited unexpectedly").
        const pid_t server = static_cast<pid_t>(std::atoi(output_of(tmux + "display -p '#{pid}' 2>/dev/null").c_str()));
        (void)!std::system((tmux + "kill-server 2>/dev/null").c_str());
        if (server > 0)
            wait_for([&] { return process_gone(server); }, 30);
        return code;
    }

    std::string folder, tmux;
    std::string statuses;  // the file where the started script notes kx7's exit statuses
};

}  // namespace kx7_e2e
