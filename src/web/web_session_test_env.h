// Fixture of the front-controller tests: configuration with a password, a manual timer clock, the
// logout timer on a queue the test runs, and a web directory holding the page templates.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config_ports.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/timer.h"
#include "web/user_mode.h"
#include "web/web_debug_group.h"
#include "web/web_dispatch.h"
#include "web/web_pages.h"
#include "web/web_test_support.h"
#include "web/web_uploads.h"

// A timer clock that moves only when told.
class WebManualClock : public KX::TimerClock {
public:
    timeval now() override { return now_; }
    void advance(long ms)
    {
        now_.tv_usec += ms * 1000;
        now_.tv_sec += now_.tv_usec / 1000000;
        now_.tv_usec %= 1000000;
    }

private:
    timeval now_ {5000, 0};
};

// The application as the configuration sees it: past SIP registration, and what it was asked to do.
class WebFakeApp : public ConfigAppPort {
public:
    int GetState() override { return 1000; }
    bool IsStopping() override { return false; }
    void SetTftpServerChanged(bool changed) override { calls.push_back(changed ? "tftp" : "tftp off"); }
    void Reboot(bool) override { calls.push_back("reboot"); }
    bool IsUnitTestMode() override { return true; }
    int InstanceNumber() override { return 0; }
    void ResetToDefaults() override { calls.push_back("reset"); }
    std::vector<std::string> calls;
};

// What one dispatched request answered.
struct WebAnswer {
    std::string out;
    std::map<std::string, std::string> headers;
};

class WebSessionTest : public ConfigNeighboursTest {
protected:
    static constexpr uint32_t kA = 0xC0A80002;  // 192.168.0.2
    static constexpr uint32_t kB = 0xC0A80003;

    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        HXL_Singleton<KXConfigManager>::destroy_instance();
        m_ = KXConfigManager::instance();
        m_->SetStorage(&storage_);
        m_->read_hw_identity();
        m_->read_config_text();
        {
            general_info_WA g;
            m_->general_info().password = "secret";
        }
        m_->CheckReboot();
        previous_clock_ = KX::set_timer_clock(&clock_);
        timer_ = new KX::QELTimer;
        setWebTimer(timer_);
        webResetUserMode();
        webResetUploads();
        resetLoginState();
        webs().settings().max_level = 5;
        web_dir_ = std::string(testing::TempDir()) + "webdir_" + std::to_string(getpid());
        std::string source = std::getenv("KX_SOURCE_DIR") ? std::getenv("KX_SOURCE_DIR") : ".";
        // Made without a shell: the checkout's path may hold any character.
        std::error_code ignored;
        std::filesystem::remove_all(web_dir_, ignored);
        std::filesystem::create_directories(web_dir_);
        std::filesystem::create_directory_symlink(source + "/src/web/templates", web_dir_ + "/template");
        output();
    }
    void TearDown() override
    {
        webResetUserMode();
        webResetUploads();
        resetLoginState();
        setWebTimer(nullptr);
        delete timer_;
        KX::set_timer_clock(previous_clock_);
        std::system(("rm -rf " + web_dir_).c_str());
        ConfigNeighboursTest::TearDown();
    }

    WebAnswer dispatch(const std::map<std::string, std::string>& vars, uint32_t caller = kA,
        const char* path = "/kx7config", const char* method = "GET", const std::string& cookie = "")
    {
        RecordingHTTP http;
        http.vars = vars;
        http.web_dir = web_dir_;
        WebAnswer answer;
        WebRequestInfo info;
        info.method = method;
        info.cookie = cookie.c_str();
        info.addHeader = [&answer](const char* name, const char* value) { answer.headers[name] = value; };
        dispatchWebRequest(&http, caller, path, "", info);
        answer.out = http.out;
        return answer;
    }
    // As the logged-in browser: address A with the session cookie.
    WebAnswer asAdmin(std::map<std::string, std::string> vars, const char* method = "GET")
    {
        return dispatch(vars, kA, "/kx7config", method, webUserMode()->sessionId().c_str());
    }
    WebAnswer login(const char* password = "secret", uint32_t caller = kA)
    {
        return dispatch({{"form", "Login"}, {"Save", "Login"}, {"password", password}}, caller, "/kx7config", "POST");
    }
    // As the logged-in browser: a page by its action, a form posted with the session's token.
    WebAnswer page(const char* action) { return asAdmin({{"action", action}}); }
    WebAnswer post(std::map<std::string, std::string> vars)
    {
        vars["token"] = webUserMode()->token().c_str();
        return asAdmin(vars, "POST");
    }
    // An upload to the form as the server's first block of it starts one: true when it holds the parser.
    bool beginUpload(const char* form) { return webStartUpload(++upload_, form); }
    // The upload's request is over.
    void endUpload() { webUploadEnded(upload_); }
    static bool has(const WebAnswer& a, const std::string& text) { return a.out.find(text) != std::string::npos; }
    static bool goesTo(const WebAnswer& a, const std::string& action)
    {
        return has(a, "window.location = 'kx7config?action=" + action + "'");
    }
    static bool isLoginPage(const WebAnswer& a) { return a.out.find("name=\"password\"") != std::string::npos; }
    static bool isBusyPage(const WebAnswer& a) { return a.out.find("Another administrator") != std::string::npos; }
    static bool isMainPage(const WebAnswer& a) { return a.out.find("Protected Settings") != std::string::npos; }
    static bool isForbidden(const WebAnswer& a) { return a.out.rfind("HTTP/1.0 403", 0) == 0; }

    MemoryStorage storage_;
    KXConfigManager* m_ = nullptr;
    WebManualClock clock_;
    KX::TimerClock* previous_clock_ = nullptr;
    KX::QELTimer* timer_ = nullptr;
    std::string web_dir_;
    unsigned long upload_ = 0;  // the request id of the last upload begun
};
