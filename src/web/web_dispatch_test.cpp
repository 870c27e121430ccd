// The front controller: login gate, session cookie and form token, dispatch table, logout timer, login limit.
#include "web/web_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "web/web_session_test_env.h"

namespace {

// Handlers are plain function pointers and cannot carry state, so what they record goes into this
// list at namespace scope. The tests that read it clear it just before a request: a size of 1
// afterwards means the handler ran once, 0 that the gate kept the request from it.
std::vector<std::string> ran;
// The lambda captures nothing, which is what lets it convert to a WebHandler; n therefore has to
// be a literal or something else that needs no capture.
#define RECORDER(n) [](HTTP*) { ran.push_back(n); }

using Gate = WebSessionTest;

// The unbound address 0xFFFFFFFF is the same value getCallerIP gives for an unreadable peer, so an
// equal address alone never means a login; loggedIn() has to be asked as well.
TEST_F(Gate, FreshRecord)
{
    UserMode* um = webUserMode();
    EXPECT_FALSE(um->loggedIn());
    EXPECT_EQ(um->clientIP_, 0xFFFFFFFFu);
    EXPECT_FALSE(um->rebootPending_);
    EXPECT_STREQ(um->returnPage().c_str(), "kx7config?action=main");
    EXPECT_EQ(um->timerId(), 0);
}

// The requests carry the right password and Save=Login throughout, so a row fails if the login
// form can be reached by another path or spelling: the form Login is posted to /kx7_flash.cfg and
// /syslog, and "login" in lower case to /kx7config. None of them may log in.
TEST_F(Gate, NobodyLoggedInGetsTheLoginPage)
{
    const struct {
        const char* path;
        const char* action;
        const char* form;
        const char* method;
    } rows[] = {
        {"/kx7config", "main", "", "GET"},
        {"/kx7config", "", "", "GET"},
        {"/kx7config", "PSettings_Net", "", "GET"},
        {"/kx7config", "", "PSettings_Net", "POST"},
        {"/kx7_flash.cfg", "", "", "GET"},
        {"/kx7_flash.cfg", "", "Login", "POST"},
        {"/syslog", "", "Login", "POST"},
        {"/kx7upload", "", "Maint_RestCfg", "POST"},
        {"/kx7config", "", "login", "POST"},
    };
    for (const auto& row : rows) {
        WebAnswer a = dispatch({{"action", row.action}, {"form", row.form}, {"Save", "Login"}, {"password", "secret"}},
            kA, row.path, row.method);
        EXPECT_TRUE(isLoginPage(a)) << row.path << " " << row.action << " " << row.form;
        EXPECT_FALSE(webUserMode()->loggedIn()) << row.path;
    }
    EXPECT_NE(output().find("!Redirecting 192.168.0.2 to login page"), std::string::npos);
    // Refused requests must not arm the logout timer, as there is no login for it to end.
    EXPECT_EQ(webUserMode()->timerId(), 0);
}

// The return page is kept in the login record between two requests: the refused /syslog request
// stores "syslog", and the later login, which names no page itself, is sent there instead of to
// the main menu.
TEST_F(Gate, SyslogLoginReturnsToTheSystemLog)
{
    EXPECT_TRUE(isLoginPage(dispatch({}, kA, "/syslog")));
    EXPECT_STREQ(webUserMode()->returnPage().c_str(), "syslog");
    WebAnswer a = login();
    EXPECT_NE(a.out.find("window.location = 'syslog'"), std::string::npos) << a.out;
}

TEST_F(Gate, LoginSetsTheSessionCookieAndBindsTheAddress)
{
    WebAnswer a = login();
    UserMode* um = webUserMode();
    ASSERT_TRUE(um->loggedIn());
    EXPECT_EQ(um->clientIP_, kA);
    EXPECT_NE(a.out.find("window.location = 'kx7config?action=main'"), std::string::npos);
    // A missing header reads as an empty string here, so the comparison below fails with a
    // readable message.
    const std::string cookie = a.headers["Set-Cookie"];
    // The whole header is compared because its attributes matter: HttpOnly hides the cookie from
    // scripts, SameSite=Strict keeps it off requests started by other sites, and without Max-Age
    // or Expires the browser drops it when its session ends.
    EXPECT_EQ(cookie, std::string("kx7session=") + um->sessionId().c_str() + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(um->sessionId().length(), 32u);
    EXPECT_EQ(um->token().length(), 32u);
    // The two secrets must differ: the browser sends the cookie by itself, while the token has to
    // come back in the form. With equal values the token would prove nothing more than the cookie
    // does.
    EXPECT_NE(um->sessionId(), um->token());
    EXPECT_NE(output().find("Logged in: 192.168.0.2"), std::string::npos);
    // The login form does not arm the timer; the first request after it does.
    EXPECT_EQ(um->timerId(), 0);
    EXPECT_TRUE(isMainPage(asAdmin({{"action", "main"}})));
    EXPECT_NE(um->timerId(), 0);
}

// Every row is one step away from a valid login. The first four vary the password: last letter
// changed, one letter short, one too many, empty. The last two have the right password but the
// wrong button or the wrong method.
TEST_F(Gate, RefusedLogins)
{
    const struct {
        const char* password;
        const char* save;
        const char* method;
    } rows[] = {
        {"secreT", "Login", "POST"},
        {"secre", "Login", "POST"},
        {"secret!", "Login", "POST"},
        {"", "Login", "POST"},
        {"secret", "Update", "POST"},
        {"secret", "Login", "GET"},
    };
    for (const auto& row : rows) {
        WebAnswer a =
            dispatch({{"form", "Login"}, {"Save", row.save}, {"password", row.password}}, kA, "/kx7config", row.method);
        EXPECT_FALSE(webUserMode()->loggedIn()) << row.password << row.method;
        EXPECT_EQ(a.headers.count("Set-Cookie"), 0u);
    }
    // The password and a NUL with more after it (from another address, with tries left): every byte
    // sent counts.
    dispatch(
        {{"form", "Login"}, {"Save", "Login"}, {"password", std::string("secret\0x", 8)}}, kB, "/kx7config", "POST");
    // The explicit length of 8 keeps the NUL and the x in the string; built from the pointer alone
    // it would be "secret" and would log in. A comparison that stops at the NUL would let it
    // through.
    EXPECT_FALSE(webUserMode()->loggedIn());
    WebAnswer wrong = login("nope");
    EXPECT_NE(wrong.out.find("window.location = 'kx7config?action=Login'"), std::string::npos);
    // The refusal is told in two steps: the form's answer only redirects to the login page, and
    // that page shows the message left for it. Showing it also clears it, hence the second request
    // below.
    EXPECT_NE(dispatch({{"action", "Login"}}).out.find("Login incorrect"), std::string::npos);
    // Shown once.
    EXPECT_EQ(dispatch({{"action", "Login"}}).out.find("Login incorrect"), std::string::npos);
    // No password tried may reach the log; searching for "secret" also catches the near misses
    // that contain it, such as "secret!".
    EXPECT_EQ(output().find("secret"), std::string::npos);
}

TEST_F(Gate, WithoutTheLoginOnlyTheLoginFormRuns)
{
    // Lines 1 and 2 come before the login form in the table: they must not open pages without a login.
    WebAnswer a = dispatch(
        {{"action", "main"}, {"form", "Login"}, {"Save", "Login"}, {"password", "x"}}, kA, "/kx7config", "POST");
    EXPECT_FALSE(isMainPage(a));
    // The password is wrong on purpose: the redirect of a refused login shows that the login form
    // took the request, not merely that the main page was withheld.
    EXPECT_NE(a.out.find("action=Login'"), std::string::npos);
}

// The address is judged before the cookie. From the bound address a bad cookie leads to the login
// form; from another address even the right cookie leads to the Busy page.
TEST_F(Gate, SessionMatrix)
{
    login();
    const std::string good = webUserMode()->sessionId().c_str();
    // The session's address without its cookie (a browser closed) is offered the login; any other
    // address gets the Busy page, whatever cookie it shows.
    enum Page { Main, Login, Busy };
    const struct {
        uint32_t caller;
        std::string cookie;
        Page page;
    } rows[] = {
        {kA, good, Main},
        {kA, "", Login},
        {kA, good.substr(1), Login},
        {kA, good + "0", Login},
        {kB, good, Busy},
        {kB, "", Busy},
        {0xFFFFFFFF, good, Busy},
    };
    // The cookie has to match in full: substr(1) leaves 31 of its 32 characters and the added "0"
    // makes 33, so a comparison of a common part alone would fail one of these rows.
    for (const auto& row : rows) {
        WebAnswer a = dispatch({{"action", "main"}}, row.caller, "/kx7config", "GET", row.cookie);
        EXPECT_EQ(isMainPage(a), row.page == Main) << row.caller << " " << row.cookie;
        EXPECT_EQ(isBusyPage(a), row.page == Busy) << row.caller << " " << row.cookie;
        // The password field tells the login page from the other two, so the three checks together
        // prove that a row got exactly its own page.
        EXPECT_EQ(a.out.find("name=\"password\"") != std::string::npos, row.page == Login)
            << row.caller << " " << row.cookie << "\n"
            << a.out;
    }
    EXPECT_NE(output().find("!Request from 192.168.0.3 rejected"), std::string::npos);
    // None of the rejected requests may end or move the running login; otherwise any other host
    // could throw the user out.
    EXPECT_TRUE(webUserMode()->loggedIn());
    EXPECT_EQ(webUserMode()->clientIP_, kA);
    // Another address cannot log in over the running login; the bound one can, with a new session.
    login("secret", kB);
    EXPECT_EQ(webUserMode()->clientIP_, kA);
    EXPECT_EQ(webUserMode()->sessionId().c_str(), good);
    login("secret", kA);
    // A repeated login replaces the session id, so a cookie handed out earlier no longer matches.
    EXPECT_NE(webUserMode()->sessionId().c_str(), good);
}

// A form runs when the method is POST and the token matches in full. The rows break one condition
// at a time: other methods with the good token, then POST with an empty token, one of 31
// characters, and the session id in the token's place.
TEST_F(Gate, FormsNeedPostAndTheSessionToken)
{
    webSetHandler("formPSettings_Net", RECORDER("formPSettings_Net"));
    login();
    const std::string token = webUserMode()->token().c_str();
    const struct {
        const char* method;
        std::string token;
        bool runs;
    } rows[] = {
        {"POST", token, true},
        {"GET", token, false},
        {"POST", "", false},
        {"POST", token.substr(0, 31), false},
        {"POST", webUserMode()->sessionId().c_str(), false},
        {"PUT", token, false},
    };
    for (const auto& row : rows) {
        ran.clear();
        WebAnswer a = asAdmin({{"form", "PSettings_Net"}, {"token", row.token}}, row.method);
        EXPECT_EQ(ran.size(), row.runs ? 1u : 0u) << row.method << " " << row.token;
        EXPECT_EQ(isForbidden(a), !row.runs);
    }
    EXPECT_NE(output().find("Form refused: PSettings_Net"), std::string::npos);
    // Takes the recorder out of the registry again, so that no later test reaches it under this
    // name.
    webSetHandler("formPSettings_Net", nullptr);
}

// A form's changes are saved before its answer goes out: a save that fails turns the answer into the
// error page (500), never the page the form goes on to; once saves succeed again the kept change is
// stored with the next one.
TEST_F(Gate, FormWhoseSaveFailsGetsTheErrorPage)
{
    m_->Start();  // loads the stores again: the password is set anew
    {
        // The braces end g before the login and the forms below, which need the configuration
        // themselves.
        general_info_WA g;
        m_->general_info().password = "secret";
    }
    login();
    // Refusing starts after the login, so the first write it can spoil in an answer is that of the
    // form below.
    storage_.refuse = true;
    const auto add = [&](const char* name, const char* loc) {
        return post({{"form", "PhoneBook_Add"}, {"Save", "Update"}, {"name", name}, {"addr", "100"}, {"loc", loc},
            {"nextAction", "PhoneBook"}});
    };
    WebAnswer a = add("Ann", "1");
    // rfind with position 0 can match at the very start only, so a result of 0 means that the
    // answer begins with this status line.
    EXPECT_EQ(a.out.rfind("HTTP/1.0 500", 0), 0u) << a.out;
    EXPECT_TRUE(has(a, "The configuration could not be saved")) << a.out;
    EXPECT_FALSE(goesTo(a, "PhoneBook")) << a.out;
    EXPECT_NE(output().find("Configuration not saved"), std::string::npos);
    // A page that changes nothing is not held up by the failing store.
    EXPECT_TRUE(isMainPage(page("main")));

    storage_.refuse = false;
    a = add("Bob", "2");
    EXPECT_TRUE(goesTo(a, "PhoneBook")) << a.out;
    // Ann's write was refused, yet her entry stayed in the configuration; the write made for Bob
    // therefore has to carry both.
    EXPECT_NE(storage_.saved[0].find("Ann"), std::string::npos);
    EXPECT_NE(storage_.saved[0].find("Bob"), std::string::npos);
    m_->Stop();
}

// The keypad's menu open (it holds both stores until it closes): a form's change is on the medium before
// its answer goes out, and a write that fails is told on the page as without the menu, the log saying
// what follows: the saver tries again until the medium takes it.
TEST_F(Gate, AFormBesideTheOpenMenuIsSavedBeforeItsAnswer)
{
    m_->Start();
    {
        general_info_WA g;
        m_->general_info().password = "secret";
    }
    login();
    m_->MenuEnter();
    const auto add = [&](const char* name, const char* loc) {
        return post({{"form", "PhoneBook_Add"}, {"Save", "Update"}, {"name", name}, {"addr", "100"}, {"loc", loc},
            {"nextAction", "PhoneBook"}});
    };
    WebAnswer a = add("Ann", "1");
    EXPECT_TRUE(goesTo(a, "PhoneBook")) << a.out;
    EXPECT_NE(storage_.saved[0].find("Ann"), std::string::npos) << storage_.saved[0];

    // From here the medium refuses writes while the menu is still open, which is the second half
    // of the case: the answer has to be the same error page as without the menu.
    storage_.refuse = true;
    output();
    a = add("Bob", "2");
    EXPECT_EQ(a.out.rfind("HTTP/1.0 500", 0), 0u) << a.out;
    EXPECT_TRUE(has(a,
        "The configuration could not be saved: the change is in effect, and is saved as soon as "
        "the phone can write its storage again"))
        << a.out;
    const std::string log = output();
    EXPECT_NE(log.find("Configuration not saved: the change is in effect and is saved once the storage can be "
                       "written again"),
        std::string::npos)
        << log;
    // The change is still in memory and will be written later, so the log must not call it lost.
    EXPECT_EQ(log.find("lost"), std::string::npos) << log;

    storage_.refuse = false;
    // Bob's form was answered with the error page, but his entry has to be on the medium once the
    // menu is closed and writes succeed again.
    EXPECT_TRUE(m_->MenuExit());
    EXPECT_NE(storage_.saved[0].find("Bob"), std::string::npos);
    m_->Stop();
}

// The phone's own change under way (a window that changes a setting while it is open) keeps a form's write
// off past the form's wait: the page says the change is not saved yet, never that it was. A store that could
// not be written outweighs one not written yet.
class GateWithSaverClock : public Gate {
protected:
    // The savers run on the clocks held in this class, which are destroyed before the base class's
    // members. They are stopped here while the clocks still exist; TearDown also runs when an
    // ASSERT has left the test early.
    void TearDown() override
    {
        m_->Stop();
        Gate::TearDown();
    }
    // A phone-book entry posted while the main store is held: the answer once the form's wait has run out.
    WebAnswer add_past_the_wait(const char* name, const char* loc)
    {
        // The manual clock moves by advance() alone, so the time read here is the one the form's
        // wait starts from, and its deadline is exactly t0 + 5000.
        const unsigned t0 = clock_.now_ms();
        // The post blocks until its wait for the write is over, so it needs a thread of its own;
        // this one has to stay free to move the clock.
        auto form = std::async(std::launch::async, [=, this] {
            return post({{"form", "PhoneBook_Add"}, {"Save", "Update"}, {"name", name}, {"addr", "100"}, {"loc", loc},
                {"nextAction", "PhoneBook"}});
        });
        // The clock may move only once the form is asleep on it. Advanced too early, from 0 to
        // 5000 say, the form would start its wait at 5000 and sleep until 10000, which nobody
        // would ever reach.
        EXPECT_TRUE(clock_.sleeps_until(t0 + 5000)) << clock_.waits();
        clock_.advance(5000);
        // This limit is real time, not the manual clock's. Without it a form that never returns
        // would hang the run in get().
        if (form.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the form was not answered";
            m_->Stop();  // the saver's last pass lets it go
        }
        return form.get();
    }
    // Shared by the main store's saver and the form's wait, so one advance() moves both.
    ManualClock clock_;
    ManualClock lists_clock_;  // never moves: the call lists' saver makes no retry of its own
};

TEST_F(GateWithSaverClock, AFormKeptFromItsWriteIsToldItIsNotSavedYet)
{
    // Store 0 is the main configuration and store 1 the call lists. Their savers get separate
    // clocks before they start, so that the 5000 ms spent on the form's wait do not also bring on
    // a retry of the call lists' write.
    m_->saver(0)->set_clock(clock_);
    m_->saver(1)->set_clock(lists_clock_);
    m_->Start();
    {
        general_info_WA g;
        m_->general_info().password = "secret";
    }
    login();
    // Holds the main store, so the form's change can be made but not written, and its wait has to
    // run out.
    m_->LockSave(0);
    WebAnswer a = add_past_the_wait("Ann", "1");
    EXPECT_EQ(a.out.rfind("HTTP/1.0 500", 0), 0u) << a.out;
    // The wording separates two cases: "not saved yet" when the wait ran out with no write tried,
    // "could not be saved" when a write failed.
    EXPECT_TRUE(has(a, "The configuration is not saved yet: the change is in effect")) << a.out;
    EXPECT_FALSE(goesTo(a, "PhoneBook")) << a.out;
    EXPECT_NE(output().find("Configuration not saved yet"), std::string::npos);
    m_->UnlockSave(0);
    // Once the hold is released the kept change is written without another form, and waiting for
    // the save reports success.
    EXPECT_EQ(m_->WaitForSave(0), SaveCfgThread::Outcome::saved);
    EXPECT_NE(storage_.saved[0].find("Ann"), std::string::npos);

    // The main store held again, and the call lists' write failing.
    storage_.refuse = true;
    m_->LockSave(0);
    {
        dialed_numbers_WA g;
        // A new dialed number gives the call lists' saver something to write, which the refusing
        // medium then turns into a failure.
        m_->dialed_numbers().add(PartyRecord(nullptr, "200", PartyRecord::CT_DIALED, nullptr));
    }
    // Waits for the saver's thread in real time, at most 6000 times 5 ms, about 30 s. A retry
    // delay above 0 is the sign that a write has failed.
    for (int i = 0; i < 6000 && m_->saver(1)->retry_delay_ms() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(m_->saver(1)->retry_delay_ms(), 0u) << "the call lists' write has failed";
    // Now both cases meet: the main store is held as before and the call lists have failed. The
    // failure has to decide the page, although the form's own change is merely waiting.
    a = add_past_the_wait("Bob", "2");
    EXPECT_TRUE(has(a, "The configuration could not be saved")) << a.out;
    m_->UnlockSave(0);
}

// The handler's name stands in each row because it cannot be built from the value: "main" leads to
// pageMainMenu and "Maint_ChangePwd" to pageMaint_Pwd.
TEST_F(Gate, DispatchTableRows)
{
    // Every line of the table, in its order; each handler registered under its name.
    const struct {
        const char* var;
        const char* value;
        const char* handler;
    } rows[] = {
        {"action", "main", "pageMainMenu"},
        {"action", "Login", "pageLogin"},
        {"action", "Reboot", "pageReboot"},
        {"action", "IntError", "pageIntError"},
        {"action", "PhoneBook", "pagePhoneBook"},
        {"action", "PhoneBook_Add", "pagePhoneBook_Add"},
        {"action", "PhoneBook_Edit", "pagePhoneBook_Edit"},
        {"action", "PhoneBook_Edit1", "pagePhoneBook_Edit1"},
        {"action", "PhoneBook_Delete", "pagePhoneBook_Delete"},
        {"form", "PhoneBook_Add", "formPhoneBook_Add"},
        {"form", "PhoneBook_Edit", "formPhoneBook_Edit"},
        {"form", "PhoneBook_Edit1", "formPhoneBook_Edit1"},
        {"form", "PhoneBook_Delete", "formPhoneBook_Delete"},
        {"action", "Info", "pageInfo"},
        {"action", "Info_Times", "pageInfo_Times"},
        {"action", "Info_Comm", "pageInfo_Comm"},
        {"action", "Info_Manuf", "pageInfo_Manuf"},
        {"action", "Info_Logs", "pageInfo_Logs"},
        {"action", "Info_Logs_RTPcurr", "pageInfo_Logs_RTPcurr"},
        {"action", "Info_Logs_RTPhist", "pageInfo_Logs_RTPhist"},
        {"form", "Info_Logs_RTPhist", "formInfo_Logs_RTPhist"},
        {"action", "UserSettings", "pageUserSettings"},
        {"action", "USettings_General", "pageUSettings_General"},
        {"action", "USettings_DateTime", "pageUSettings_DateTime"},
        {"action", "USettings_Audio", "pageUSettings_Audio"},
        {"action", "USettings_Regional", "pageUSettings_Regional"},
        {"action", "USettings_Regional_0", "pageUSettings_Regional_0"},
        {"action", "USettings_Restart", "pageUSettings_Restart"},
        {"action", "USettings_FD", "pageUSettings_FD"},
        {"form", "USettings_General", "formUSettings_General"},
        {"form", "USettings_DateTime", "formUSettings_DateTime"},
        {"form", "USettings_Audio", "formUSettings_Audio"},
        {"form", "USettings_Regional", "formUSettings_Regional"},
        {"form", "USettings_Restart", "formUSettings_Restart"},
        {"form", "USettings_FD", "formUSettings_FD"},
        {"action", "PSettings", "pagePSettings"},
        {"action", "PSettings_Net", "pagePSettings_Net"},
        {"action", "PSettings_VLAN", "pagePSettings_VLAN"},
        {"action", "PSettings_SIP", "pagePSettings_SIP"},
        {"action", "PSettings_Names", "pagePSettings_Names"},
        {"action", "PSettings_Audio", "pagePSettings_Audio"},
        {"form", "PSettings_Net", "formPSettings_Net"},
        {"form", "PSettings_VLAN", "formPSettings_VLAN"},
        {"form", "PSettings_SIP", "formPSettings_SIP"},
        {"form", "PSettings_Names", "formPSettings_Names"},
        {"form", "PSettings_Audio", "formPSettings_Audio"},
        {"action", "PSettings_Maint", "pagePSettings_Maint"},
        {"action", "Maint_ChangePwd", "pageMaint_Pwd"},
        {"action", "Maint_FWupd", "pageMaint_FWupd"},
        {"action", "Maint_BackCfg", "pageMaint_BackCfg"},
        {"action", "Maint_RestCfg", "pageMaint_RestCfg"},
        {"form", "Maint_ChangePwd", "formMaint_Pwd"},
        {"form", "Maint_FWupd", "formMaint_FWupd"},
        {"form", "Maint_RestCfg", "formMaint_RestCfg"},
    };
    login();
    std::map<std::string, WebHandler> saved;
    // Static, so that the lambda below can use it without a capture and remain a plain function
    // pointer.
    static std::string current;
    for (const auto& row : rows) {
        // Keeps what was registered before, null included, so that the registry can be put back as
        // it was.
        saved[row.handler] = webFindHandler(row.handler);
        webSetHandler(row.handler, [](HTTP*) { ran.push_back(current); });
    }
    const std::string token = webUserMode()->token().c_str();
    for (const auto& row : rows) {
        ran.clear();
        current = row.handler;
        // Token and POST go along with the action rows too; they are needed by the forms alone,
        // but this way one loop serves both kinds.
        asAdmin({{row.var, row.value}, {"token", token}}, "POST");
        ASSERT_EQ(ran.size(), 1u) << row.value;
        EXPECT_EQ(ran[0], row.handler);
    }
    // The earlier line wins when both variables are given.
    ran.clear();
    current = "?";
    asAdmin({{"action", "PhoneBook_Add"}, {"form", "PhoneBook_Add"}, {"token", token}}, "POST");
    // Both names have a recorder at this point, so a count of 1 shows that the dispatcher stops at
    // the first line that matches.
    EXPECT_EQ(ran.size(), 1u);
    for (auto& s : saved)
        webSetHandler(s.first.c_str(), s.second);
    // Group pages leave their return page.
    for (const char* group : {"PhoneBook", "Info", "UserSettings", "PSettings", "PSettings_Maint"}) {
        asAdmin({{"action", group}});
        EXPECT_EQ(std::string(webUserMode()->returnPage().c_str()), std::string("kx7config?action=") + group);
    }
    asAdmin({{"action", "Info_Times"}});
    // Info_Times is not a group page, so the return page stays what the loop's last group,
    // PSettings_Maint, left there.
    EXPECT_STREQ(webUserMode()->returnPage().c_str(), "kx7config?action=PSettings_Maint");
}

// Names are matched by case, so MAIN is unknown although main exists. When both variables are
// unknown the action is the one reported, as the row with two Nope values shows.
TEST_F(Gate, UnknownRequestsGetTheErrorPage)
{
    login();
    const std::string token = webUserMode()->token().c_str();
    const struct {
        const char* action;
        const char* form;
        const char* line;
    } rows[] = {
        {"MAIN", "", "Action not implemented: MAIN"},
        {"Nope", "Nope", "Action not implemented: Nope"},
        {"", "Nope", "Form not implemented: Nope"},
        {"", "", "Both action and form vars are empty"},
    };
    for (const auto& row : rows) {
        // Called for its effect alone: it empties the captured log, so the search below sees this
        // request's lines and no earlier ones.
        output();
        WebAnswer a = asAdmin({{"action", row.action}, {"form", row.form}, {"token", token}}, "POST");
        EXPECT_EQ(a.out.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << a.out;
        EXPECT_NE(a.out.find(std::string("<p id=\"msg\">") + row.line + "</p>"), std::string::npos) << a.out;
        EXPECT_NE(output().find(std::string(row.line) + "\n"), std::string::npos) << row.line;
    }
    // What the log shows of a request writes no line of its own: control bytes, bytes above 0x7e and
    // the backslash come as \xNN, and a long name is cut at 80 bytes.
    const struct {
        std::string action;
        std::string form;
        std::string line;
    } logged[] = {
        {"A\r\nwebs: Logged in\\\x7f\xe9~", "", "Action not implemented: A\\x0d\\x0awebs: Logged in\\x5c\\x7f\\xe9~\n"},
        {"", "F\tG", "Form not implemented: F\\x09G\n"},
        {std::string(80, 'a'), "", "Action not implemented: " + std::string(80, 'a') + "\n"},
        {std::string(81, 'a'), "", "Action not implemented: " + std::string(80, 'a') + "...\n"},
    };
    for (const auto& row : logged) {
        output();
        asAdmin({{"action", row.action}, {"form", row.form}, {"token", token}}, "POST");
        const std::string log = output();
        // In the first row CR and LF become \x0d\x0a, the backslash \x5c, and the bytes 7f and e9
        // their codes, while ~ (0x7e) is still printed as it is. A name of 80 bytes is shown
        // whole; one of 81 shows 80 and then three dots.
        EXPECT_NE(log.find(row.line), std::string::npos) << log;
        // With a raw line break in the log, the name sent here would start a line of its own that
        // looks like a genuine login message.
        EXPECT_EQ(log.find("\nwebs: Logged in"), std::string::npos) << log;
    }
}

TEST_F(Gate, LogoutUnbindsAndResetsTheReturnPage)
{
    login();
    // This request arms the timer and sets the return page to Info; without it the checks after
    // the logout would hold even if the logout reset nothing.
    asAdmin({{"action", "Info"}});
    ASSERT_NE(webUserMode()->timerId(), 0);
    WebAnswer a = asAdmin({{"action", "Logout"}});
    UserMode* um = webUserMode();
    EXPECT_NE(a.out.find("You are logged out"), std::string::npos);
    EXPECT_FALSE(um->loggedIn());
    EXPECT_EQ(um->clientIP_, 0xFFFFFFFFu);
    EXPECT_EQ(um->timerId(), 0);
    // The event itself has to leave the queue; clearing the id alone would leave it there to fire
    // later.
    EXPECT_TRUE(timer_->empty());
    EXPECT_STREQ(um->returnPage().c_str(), "kx7config?action=main");
    // Max-Age=0 makes the browser discard the session cookie at once.
    EXPECT_NE(a.headers["Set-Cookie"].find("Max-Age=0"), std::string::npos);
    EXPECT_NE(output().find("Logged out: 192.168.0.2"), std::string::npos);
    // With the address unbound another caller gets the login page, not the Busy page, and can then
    // take the login over.
    EXPECT_TRUE(isLoginPage(dispatch({{"action", "main"}}, kB)));
    EXPECT_NE(login("secret", kB).out.find("window.location = 'kx7config?action=main'"), std::string::npos);
    EXPECT_EQ(um->clientIP_, kB);
}

// An idle login ends after 30 minutes, counted from the last request. The request after 29 minutes
// starts the count again, so the login still stands 58 minutes after it began.
TEST_F(Gate, LogoutTimerEndsAnIdleLogin)
{
    login();
    asAdmin({{"action", "main"}});
    clock_.advance(29 * 60000);
    timer_->run();
    ASSERT_TRUE(webUserMode()->loggedIn());
    asAdmin({{"action", "main"}});
    clock_.advance(29 * 60000);
    timer_->run();
    ASSERT_TRUE(webUserMode()->loggedIn());
    // 29 minutes and 59,980 ms make 1,799,980 ms since the last request, 20 ms short of the limit;
    // the next step reaches 1,800,000 exactly.
    clock_.advance(60000 - 20);
    timer_->run();
    EXPECT_TRUE(webUserMode()->loggedIn());
    clock_.advance(20);
    timer_->run();
    EXPECT_FALSE(webUserMode()->loggedIn());
    // Unlike a logout, the timeout leaves the address in the record; loggedIn() alone says that
    // the login is over.
    EXPECT_EQ(webUserMode()->clientIP_, kA);
    EXPECT_EQ(webUserMode()->timerId(), 0);
    EXPECT_TRUE(isLoginPage(asAdmin({{"action", "main"}})));
}

TEST_F(Gate, AStaleTimerIsIgnored)
{
    login();
    asAdmin({{"action", "main"}});
    const long stale = webUserMode()->timerId();
    asAdmin({{"action", "main"}});
    const long current = webUserMode()->timerId();
    // Every request arms a new event with a new id. The timer's handler compares the id it is
    // given with the current one, which is how it recognises an event that was overtaken.
    ASSERT_NE(stale, current);
    // The first event fired on a worker while the request re-armed the timer.
    webUserMode()->onLogoutTimer(stale);
    EXPECT_TRUE(webUserMode()->loggedIn());
    EXPECT_EQ(webUserMode()->timerId(), current);
    webUserMode()->onLogoutTimer(current);
    EXPECT_FALSE(webUserMode()->loggedIn());
}

// The lock belongs to one address, starts with the fifth failure and lasts 60 s from there. While
// it holds, even the right password is refused.
TEST_F(Gate, FailedLoginsLockOnlyTheirAddressForABoundedTime)
{
    constexpr uint32_t kC = 0xC0A80009;
    for (int i = 0; i < kLoginFreeFailures - 1; ++i)
        login("wrong");
    // Four failures: the right password still works; a success forgets the count.
    login("secret");
    EXPECT_TRUE(webUserMode()->loggedIn());
    asAdmin({{"action", "Logout"}});
    for (int i = 0; i < kLoginFreeFailures; ++i)
        login("wrong");
    login("secret");
    EXPECT_FALSE(webUserMode()->loggedIn());
    EXPECT_NE(output().find("Logins from 192.168.0.2 locked for 60 s after 5 failures"), std::string::npos);
    // Another address is not locked by them.
    login("secret", kC);
    EXPECT_TRUE(webUserMode()->loggedIn());
    // Ends the login of kC; as long as it stood, kA would be turned away for that reason and the
    // checks of its lock would show nothing.
    dispatch({{"action", "Logout"}}, kC, "/kx7config", "GET", webUserMode()->sessionId().c_str());
    // Tries during the lock, right or wrong, do not extend it.
    for (int i = 0; i < 10; ++i) {
        // Ten steps of a twentieth use up half the lock, 30 s. The next advance goes to 1 ms
        // before its end, so a single try that extended the lock would make the last login fail.
        clock_.advance(kLoginLockMs / 20);
        login("wrong");
    }
    clock_.advance(kLoginLockMs / 2 - 1);
    login("secret");
    EXPECT_FALSE(webUserMode()->loggedIn());
    clock_.advance(1);
    login("secret");
    EXPECT_TRUE(webUserMode()->loggedIn());
}

// The expected lock runs 60 s, 120 s, 240 s and so on until the limit caps it. No round logs in
// successfully, since a success would make the address start afresh.
TEST_F(Gate, RepeatedLocksGrowUpToTheLongest)
{
    // Each lock of an address doubles, up to the longest; one wrong try after a lock does not lock again.
    long expected = kLoginLockMs;
    for (int lock = 0; lock < 6; ++lock) {
        // After a lock has run out the address has its five tries again, so it takes a full set of
        // failures to bring on the next, longer one.
        for (int i = 0; i < kLoginFreeFailures; ++i)
            login("wrong");
        clock_.advance(expected - 1);
        // Tried 1 ms before the lock's end: had the lock not grown to the expected length, this
        // login would succeed.
        login("secret");
        ASSERT_FALSE(webUserMode()->loggedIn()) << lock;
        clock_.advance(1);
        expected = std::min(expected * 2, kLoginLockMaxMs);
    }
    // Six doublings must have reached the limit, or the loop would not have tested the cap.
    EXPECT_EQ(expected, kLoginLockMaxMs);
    login("wrong");
    login("secret");
    EXPECT_TRUE(webUserMode()->loggedIn());
}

TEST_F(Gate, FailureTableIsBoundedAndForgets)
{
    // A full table makes room with the address whose last failure is oldest.
    for (uint32_t a = 0; a < kLoginTableSize + 1; ++a) {
        for (int i = 0; i < kLoginFreeFailures; ++i)
            login("wrong", 0x0A000000 + a);
        // Gives every address its own time of last failure, so that the first one is clearly the
        // oldest when the table overflows.
        clock_.advance(1);
    }
    // The one address more than the table holds has pushed out the first, and its lock went with
    // it; the second address, tried below, must still be locked.
    login("secret", 0x0A000000);
    EXPECT_TRUE(webUserMode()->loggedIn());
    // Frees the login, so that the second address can be refused because of its lock alone.
    webSetLoggedIn(false);
    login("secret", 0x0A000001);
    EXPECT_FALSE(webUserMode()->loggedIn());
    // Failures are forgotten a while after the last one.
    for (int i = 0; i < kLoginFreeFailures - 1; ++i)
        login("wrong", kB);
    clock_.advance(kLoginForgetMs);
    // Remembered, the four earlier failures would make this the fifth and lock the address;
    // forgotten, it counts as the first and the right password still works.
    login("wrong", kB);
    login("secret", kB);
    EXPECT_TRUE(webUserMode()->loggedIn());
}

TEST_F(Gate, AWrongLoginWhileLoggedInChangesNothing)
{
    login();
    // Copies, taken before the tries, so that the record can be compared with its earlier state
    // after each one.
    const HXL_String session = webUserMode()->sessionId();
    const HXL_String token = webUserMode()->token();
    const struct {
        const char* password;
        uint32_t caller;
    } rows[] = {{"wrong", kA}, {"", kA}, {"wrong", kB}, {"", kB}, {"secret", kB}};
    for (const auto& row : rows) {
        WebAnswer a = login(row.password, row.caller);
        // No header at all means no new cookie, so the browser of the logged-in user keeps the
        // valid one.
        EXPECT_TRUE(a.headers.empty()) << row.password << " " << row.caller;
        EXPECT_TRUE(webUserMode()->loggedIn());
        EXPECT_EQ(webUserMode()->clientIP_, kA);
        EXPECT_STREQ(webUserMode()->sessionId().c_str(), session.c_str());
        EXPECT_STREQ(webUserMode()->token().c_str(), token.c_str());
        EXPECT_TRUE(isMainPage(asAdmin({{"action", "main"}})));
    }
    // The right password from the bound address starts a new session.
    WebAnswer a = login("secret", kA);
    // The bound address has used two of its five tries above, so it is not locked and the right
    // password goes through.
    EXPECT_EQ(a.headers.count("Set-Cookie"), 1u);
    EXPECT_STRNE(webUserMode()->sessionId().c_str(), session.c_str());
}

TEST_F(Gate, RebootPendingAfterAChangeThatNeedsARestart)
{
    login();
    // Stands in for a settings form whose change needs a restart. It marks the configuration and
    // does not touch the login record, so rebootPending_ can only be set by the code that runs the
    // form.
    webSetHandler("formPSettings_SIP", [](HTTP*) {
        net_config_WA g;
        KXConfigManager::instance()->net_config().set_reboot();
    });
    // The menu before the change, for comparison: it offers to log out, and after the change it
    // offers the restart.
    EXPECT_NE(asAdmin({{"action", "main"}}).out.find("Log out"), std::string::npos);
    asAdmin({{"form", "PSettings_SIP"}, {"token", webUserMode()->token().c_str()}}, "POST");
    webSetHandler("formPSettings_SIP", nullptr);
    EXPECT_TRUE(webUserMode()->rebootPending_);
    WebAnswer a = asAdmin({{"action", "main"}});
    EXPECT_NE(a.out.find("<a href=\"kx7config?action=Reboot\">Restart phone</a>"), std::string::npos);
}

TEST(WebText, ConstantTimeEqualsAndDigits)
{
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    EXPECT_FALSE(constantTimeEquals("", "a"));
    // An empty text counts as all digits, so a caller that needs a number has to check for
    // emptiness itself.
    EXPECT_TRUE(isAllDigits(""));
    EXPECT_TRUE(isAllDigits("0123456789"));
    EXPECT_FALSE(isAllDigits("12a"));
    // The slash and the colon are the ASCII neighbours of 0 and 9, which catches a range check
    // that is off by one at either end.
    EXPECT_FALSE(isAllDigits("/"));
    EXPECT_FALSE(isAllDigits(":"));
}

}  // namespace

namespace {

// The limit goes with the field's name, whatever form it comes in: the phone book's form is
// refused for fields it has no use for. The limit of 15 for addresses is the length of
// 255.255.255.255.
TEST_F(Gate, PostedTextsAreBoundedAsTheirInputs)
{
    login();
    // Static, because the handler below can capture nothing; it counts the forms that got past the
    // length check.
    static int stored = 0;
    webSetHandler("formPhoneBook_Add", [](HTTP*) { ++stored; });
    const struct {
        const char* field;
        size_t max;
    } rows[] = {
        {"name", 128},
        {"addr", 256},
        {"voice_mail", 256},
        {"redial_ext", 64},
        {"device_id", 64},
        {"domain", 128},
        {"auth_password", 64},
        {"proxy_addr", 128},
        {"proxy_port", 24},
        {"registration_expires", 24},
        {"rtp_start_port", 24},
        {"id7", 24},
        {"registrar_addr", 128},
        {"backup_proxy_addr", 128},
        {"ip_addr", 15},
        {"subnet_mask", 15},
        {"default_gateway", 15},
        {"primary_dns", 15},
        {"secondary_dns", 15},
        {"sntp_server_addr", 128},
        {"tftp_server_addr", 128},
        {"DSCP_setting", 24},
        {"stun_srv_ip", 128},
        {"stun_srv_port", 24},
        {"syslog_addr", 15},
        {"syslog_port", 24},
        {"sound_url", 128},
        {"greeting_message", 20},
        {"user_time", 20},
        {"user_date", 20},
        {"term_cmd", 50},
        {"debug_group", 50},
        {"password1", 32},
        {"password2", 32},
        {"time_fmt", 16},
        {"date_fmt", 16},
        {"country", 32},
        {"language", 32},
        {"nextAction", 64},
    };
    for (const auto& row : rows) {
        stored = 0;
        post({{"form", "PhoneBook_Add"}, {row.field, std::string(row.max, 'x')}});
        EXPECT_EQ(stored, 1) << row.field;
        WebAnswer a = post({{"form", "PhoneBook_Add"}, {row.field, std::string(row.max + 1, 'x')}});
        // The count must still be 1: with name, 128 characters run the handler and 129 are refused
        // before it, so nothing can be stored in part.
        EXPECT_EQ(stored, 1) << row.field;
        EXPECT_EQ(a.out.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << row.field;
        EXPECT_NE(a.out.find(std::string("The field ") + row.field + " holds at most " + std::to_string(row.max) +
                      " characters; nothing was changed"),
            std::string::npos)
            << a.out;
    }
    webSetHandler("formPhoneBook_Add", nullptr);
    // The login form is not stored: a long wrong password is only wrong.
    webSetLoggedIn(false);
    // 100 characters would be far too long for the password fields above, but here they have to
    // lead to an ordinary failed login.
    EXPECT_EQ(login(std::string(100, 'p').c_str()).out.find("400 Bad Request"), std::string::npos);
}

}  // namespace
