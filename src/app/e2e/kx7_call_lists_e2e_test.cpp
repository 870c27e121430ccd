// The program kx7 at its own SIP port, called by SIPp callers that give up while it rings: callers with
// 3,200-byte user parts, a 200-character display name and one holding a tab are listed as missed, the
// list is saved however long what they sent, and after a restart it is read back as it was kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "app/e2e/kx7_embedded_fixture.h"
#include "app/e2e/kx7_proxy_calls.h"

namespace {

using namespace kx7_e2e;

// The saved received-calls list: the text of its section of the number-lists store, "" when none.
std::string received_calls(const std::string& store)
{
    const size_t at = store.find("[RECVED_NUMBERS]\n");
    if (at == std::string::npos)
        return {};
    const size_t end = store.find("\n[", at + 1);
    return store.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The value of a key's line in a list, "" when none.
std::string value_of(const std::string& list, const std::string& key)
{
    const size_t at = list.find("\n" + key + "=");
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size() + 2;
    return list.substr(start, list.find('\n', start) - start);
}

// The NAMEnn, NUMBERnn and CTYPEnn lines of a list (the call times left out) of records first to
// last (the oldest is 01), renumbered from 1.
std::string records(const std::string& list, int first = 1, int last = 99)
{
    std::string out;
    const std::regex key("^(NAME|NUMBER|CTYPE)([0-9]+)=(.*)$");
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string line = list.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, key) && std::stoi(m[2]) >= first && std::stoi(m[2]) <= last)
            out += m[1].str() + std::to_string(std::stoi(m[2]) - first + 1) + "=" + m[3].str() + "\n";
        start = end + 1;
    }
    return out;
}

class Kx7CallLists : public kx7_embedded::Kx7Embedded {
protected:
    void SetUp() override
    {
        Kx7Embedded::SetUp();
        if (HasFatalFailure())
            return;
        start(false);
        ASSERT_TRUE(screen_shows("QelWren SIP Phon", 0, 60)) << output();
    }
    std::string store() const { return e2e::readFile(dir + "/data/QelWren.cf2"); }
    // Calls that ring and are given up, one at a time, from the user and with the display name given
    // (none when empty); each ends with the phone's 487.
    void missed_calls(const std::string& name, const std::string& user, const std::string& display, int calls)
    {
        std::string scenario = caller_scenario(std::string(kRinging) + caller_cancel() + invite_error_ack(), display);
        // The From header's user part (the Contact keeps 3001).
        replace_all(
            scenario, "<sip:3001@[local_ip]:[local_port]>;tag=", "<sip:" + user + "@[local_ip]:[local_port]>;tag=");
        replace_all(scenario, "@PHONE@", std::to_string(phone_port));
        e2e::writeFile(dir + "/" + name + ".xml", scenario);
        std::vector<std::string> args {"sipp", "-sf", dir + "/" + name + ".xml",
            "127.0.0.1:" + std::to_string(phone_port), "-p", std::to_string(e2e::freeUdpPort()), "-i", "127.0.0.1",
            "-m", std::to_string(calls), "-l", "1", "-r", "20", "-timeout", "120s", "-timeout_error", "-nostdin"};
        e2e::Peer peer(args, dir + "/" + name + ".log");
        ASSERT_EQ(peer.wait(120000), 0) << sipp_messages(dir, name);
    }
    // Waits until the saved list holds the text.
    bool saved(const std::string& text)
    {
        return until([&] { return received_calls(store()).find(text) != std::string::npos; }, 30000);
    }
    // Stops the phone and starts it again on the same data folder.
    void restart()
    {
        kill(pid_, SIGTERM);
        ASSERT_GE(wait_exit(30), 0);
        start(false);
        ASSERT_TRUE(screen_shows("QelWren SIP Phon", output().size(), 60)) << output();
    }
};

// 32 callers with 3,200-byte user parts, then an ordinary one: every record is saved, cut to the
// number's 256 bytes and the name's 128, and a restart reads them back as they were: the next save
// writes them again, the oldest (01) gone for the newest.
TEST_F(Kx7CallLists, LongestCallersFillTheListAndItIsStillSavedAndReadBack)
{
    const std::string user(3200, 'u');
    ASSERT_NO_FATAL_FAILURE(missed_calls("long", user, "", 32));
    ASSERT_NO_FATAL_FAILURE(missed_calls("ordinary", "3002", "Bob", 1));
    ASSERT_TRUE(saved("NAME32=Bob\n")) << received_calls(store()).substr(0, 3000) << log();
    const std::string before = received_calls(store());
    EXPECT_EQ(log().find("does not fit"), std::string::npos) << log();
    EXPECT_NE(before.find("COUNT=32\n"), std::string::npos) << before.substr(0, 3000);
    for (int n = 1; n <= 31; ++n) {
        char index[8];
        std::snprintf(index, sizeof index, "%02d", n);
        EXPECT_EQ(value_of(before, std::string("NUMBER") + index), std::string(256, 'u')) << n;
        EXPECT_EQ(value_of(before, std::string("NAME") + index), std::string(128, 'u')) << n;
    }

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(log().find("read as missing"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(missed_calls("after", "3003", "Carol", 1));
    ASSERT_TRUE(saved("NAME32=Carol\n")) << received_calls(store()).substr(0, 3000);
    const std::string after = received_calls(store());
    EXPECT_EQ(records(after, 1, 31), records(before, 2));
    EXPECT_EQ(log().find("does not fit"), std::string::npos) << log();
}

// A 200-character display name and one with a tab are listed as recorded (cut to 128, the tab a
// blank) and survive a restart so.
TEST_F(Kx7CallLists, LongAndTabbedDisplayNamesSurviveARestart)
{
    ASSERT_NO_FATAL_FAILURE(missed_calls("long-name", "3004", std::string(200, 'd'), 1));
    ASSERT_NO_FATAL_FAILURE(missed_calls("tab", "3005", "Ann\tLee", 1));
    ASSERT_TRUE(saved("NAME02=Ann Lee\n")) << received_calls(store());
    const std::string before = received_calls(store());
    EXPECT_EQ(value_of(before, "NAME01"), std::string(128, 'd')) << before;

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(log().find("read as missing"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(missed_calls("after", "3006", "Dan", 1));
    ASSERT_TRUE(saved("NAME03=Dan\n")) << received_calls(store());
    const std::string after = received_calls(store());
    EXPECT_EQ(records(after, 1, 2), records(before));
}

}  // namespace
