// Web interface benchmark: requests per second for the rendered main page (login gate, template,
// side menu) beside a bare libmicrohttpd daemon answering a fixed text, with the same client.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <microhttpd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_main.h"
#include "config/config_storage.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/timer.h"
#include "web/user_mode.h"
#include "web/webs_start.h"
#include "webserver/webs_test_client.h"

namespace {

// Keeps the configuration in memory alone: Load returns 0 without touching the buffer and Save
// reports success while writing nothing, so a run neither depends on a saved configuration nor
// changes one.
class NoStorage : public ConfigStorage {
public:
    uint32_t Load(int, char*, uint32_t) override { return 0; }
    bool Save(int, const char*, uint32_t) override { return true; }
};

const char kStatic[] = "<html><body>static answer of the same order of size as a page</body></html>";

// Answers at the first call for a request, whatever its path or method, and keeps no state between
// calls, so the baseline holds little beyond the library's own work.
MHD_Result bareAnswer(void*, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t*, void**)
{
    // The length leaves out the literal's closing null. With the persistent mode the library
    // neither copies nor frees the text, which therefore has to be static.
    MHD_Response* r =
        MHD_create_response_from_buffer(sizeof kStatic - 1, const_cast<char*>(kStatic), MHD_RESPMEM_PERSISTENT);
    MHD_Result ok = MHD_queue_response(c, 200, r);
    // Gives up this function's reference only; the queued response holds its own until it has been
    // sent.
    MHD_destroy_response(r);
    return ok;
}

// A running web server with a logged-in session. The constructor's order matters: the password and
// settings are in place before the server thread starts, the login needs the port, and the cookie
// needs the login.
struct Phone {
    std::thread thread;
    std::string cookie;
    std::string dir;
    Phone()
    {
        HXL_Object_Manager::start();
        static NoStorage storage;
        KXConfigManager::instance()->SetStorage(&storage);
        {
            general_info_WA g;
            // The login request below posts this same word, so the two must change together.
            KXConfigManager::instance()->general_info().password = "secret";
        }
        // Not from __FILE__: a build through the compiler cache names the source by a relative path.
        const std::string source = KX_SOURCE_DIR;
        // The process id keeps runs at the same time apart; the removal below clears what an
        // earlier process with the same id left.
        dir = "/tmp/kx7_web_bench_" + std::to_string(getpid());
        // Made without a shell: the checkout's path may hold any character.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        std::filesystem::create_directories(dir);
        // A link, so pages come from the source tree's own templates; removing the directory later
        // deletes the link and not its target.
        std::filesystem::create_directory_symlink(source + "/src/web/templates", dir + "/template");
        WebServerSettings s;
        s.port = 0;
        // Points into the member string, so dir must not change while the server runs.
        s.webDirName = dir.c_str();
        setWebServerSettings(s);
        thread = std::thread([] { runWebServer(htonl(INADDR_LOOPBACK)); });
        while (webServerPort() <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        httpPost(webServerPort(), "/kx7config", "form=Login&Save=Login&password=secret");
        cookie = std::string("Cookie: kx7session=") + webUserMode()->sessionId().c_str() + "\r\n";
    }
    ~Phone()
    {
        // The stop comes first because the join waits for runWebServer to return, and the
        // directory goes last, when no server thread can still read templates from it.
        stopWebServer();
        thread.join();
        std::system(("rm -rf " + dir).c_str());
    }
};

void BM_BareStaticAnswer(benchmark::State& state)
{
    MHD_Daemon* d =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr, bareAnswer, nullptr, MHD_OPTION_END);
    // The daemon was started on port 0, so the system chose a free port, which is read back here.
    int port = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port;
    for (auto _ : state)
        benchmark::DoNotOptimize(httpGet(port, "/x"));
    state.SetItemsProcessed(state.iterations());
    MHD_stop_daemon(d);
}

void BM_RenderedMainPage(benchmark::State& state)
{
    // The library may call this function several times while it looks for an iteration count; the
    // static server is built once, before the timed loop, and lives until exit.
    static Phone phone;
    for (auto _ : state) {
        std::string page = httpGet(webServerPort(), "/kx7config?action=main", phone.cookie);
        if (page.find("Protected Settings") == std::string::npos) {
            std::fprintf(stderr, "answer instead of the main page:\n%.400s\n", page.c_str());
            // Marking the error does not leave the loop, hence the break.
            state.SkipWithError("main page not rendered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Wall time, since the server works on another thread whose CPU time the client thread's clock
// would miss.
BENCHMARK(BM_BareStaticAnswer)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RenderedMainPage)->UseRealTime()->MinTime(1.0);

// Prints requests per second of both and the ratio rendered / bare.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                failed_ = true;
                continue;
            }
            // Iterations over total seconds: 5000 in 1.25 s give 4000 a second. A zero time is
            // replaced by 1 to avoid dividing by zero.
            double perSecond = r.iterations / (r.real_accumulated_time ? r.real_accumulated_time : 1);
            if (r.benchmark_name().find("Bare") != std::string::npos)
                bare_ = perSecond;
            else
                rendered_ = perSecond;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A rate still at 0 means that benchmark gave no usable run, so no ratio is printed and
        // the program reports a failure.
        if (bare_ > 0 && rendered_ > 0)
            std::printf("bare %.0f req/s, rendered %.0f req/s, ratio rendered/bare %.2f\n", bare_, rendered_,
                rendered_ / bare_);
        else
            kx_bench::fail(
                std::string("no ratio: ") + (failed_ ? "a page was not rendered" : "a benchmark did not run"));
    }

private:
    double bare_ = 0, rendered_ = 0;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return kx_bench::run(argc, argv, &reporter);
}
