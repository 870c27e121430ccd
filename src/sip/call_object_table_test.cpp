// The call-object table (limit, references, invalidation of queued events) and the call lists.
#include "config/config_ports.h"
#include "config/config_test_env.h"
#include "config/number_list.h"
#include "runtime/upper_ports.h"
#include "sip/sip_test_env.h"

#include <future>
#include <thread>

namespace {

// Collects what is posted to the UI.
class UiRecorder : public KX::UIPort {
public:
    bool HandsetOffHook() override { return false; }
    void Post(KXEvent* event, bool) override
    {
        if (auto* t = dynamic_cast<TelephonyEvent*>(event))
            types.push_back(t->getType());
        event->release();
    }
    std::vector<int> types;
};

class CallTableTest : public SipTest {
protected:
    void SetUp() override
    {
        SipTest::SetUp();
        KX::SetUIPort(&ui_);
        manager_ = new KXSessionManager;
        manager_->Start();
    }
    void TearDown() override
    {
        delete manager_;
        KX::SetUIPort(nullptr);
        SipTest::TearDown();
    }
    UiRecorder ui_;
    KXSessionManager* manager_ = nullptr;
};

TEST_F(CallTableTest, HoldsAtMostOneHundredCalls)
{
    std::vector<Sdf_st_callObject*> calls;
    for (int i = 0; i < 100; ++i) {
        calls.push_back(call_from(invite_text("limit-" + std::to_string(i))));
        ASSERT_TRUE(manager_->AddCallToHash(calls.back())) << i;
    }
    EXPECT_EQ(ref_count_of(calls[0]), 2);  // the creator's and the table's
    Sdf_st_callObject* extra = call_from(invite_text("limit-100"));
    output();
    EXPECT_FALSE(manager_->AddCallToHash(extra));
    EXPECT_NE(output().find("Hash table is full. Can not add new call object."), std::string::npos);
    EXPECT_EQ(ref_count_of(extra), 1);
    EXPECT_EQ(manager_->HashTableLength(), 100u);

    EXPECT_TRUE(manager_->DeleteCallFromHash(calls[0]));  // frees it
    EXPECT_TRUE(manager_->AddCallToHash(extra));
    calls[0] = extra;
    for (Sdf_st_callObject* c : calls)
        EXPECT_TRUE(manager_->DeleteCallFromHash(c));
    EXPECT_EQ(manager_->HashTableLength(), 0u);
}

TEST_F(CallTableTest, EqualKeyIsRefusedWithoutLeftovers)
{
    Sdf_st_callObject* a = call_from(invite_text("same"));
    Sdf_st_callObject* b = call_from(invite_text("same"));
    ASSERT_TRUE(manager_->AddCallToHash(a));
    output();
    EXPECT_FALSE(manager_->AddCallToHash(b));
    EXPECT_NE(output().find("Failed to add call to hash table. All call objects are in use."), std::string::npos);
    EXPECT_EQ(ref_count_of(b), 1);
    EXPECT_TRUE(manager_->DeleteCallFromHash(a));
    sdf_ivk_uaFreeCallObject(&b);
}

// Holds the dispatch thread inside a timer action until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    void pass()
    {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return open; });
    }
    void hold(KXSessionManager* manager)
    {
        manager->timers().add(new KX::TimerEventT<Gate>(0, this, &Gate::pass));
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

// The dispatcher lets an event go after its handler returned: true once the count is down to n
// (within 5 s).
bool references_drop_to(Sdf_st_callObject* call, int n)
{
    for (int i = 0; i < 500 && ref_count_of(call) != n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ref_count_of(call) == n;
}

TEST_F(CallTableTest, QueuedEventsOfADeletedCallKeepItAlive)
{
    RecordingController* c = RecordingController::last;
    Sdf_st_callObject* x = call_from(invite_text("x-call"));
    Sdf_st_callObject* y = call_from(invite_text("y-call"));
    ASSERT_TRUE(manager_->AddCallToHash(x));
    ASSERT_TRUE(manager_->AddCallToHash(y));
    AddCallObjectRef(x);  // the test's own, to watch the count
    Gate gate;
    gate.hold(manager_);
    manager_->PostEvent(new SipEvent(KX_Sip_Ringing, x), false);
    manager_->PostEvent(new SipEvent(KX_Sip_Ringing, y), false);
    manager_->PostEvent(new SipEvent(KX_Sip_Ok, x), false);
    EXPECT_TRUE(manager_->DeleteCallFromHash(x));
    EXPECT_EQ(ref_count_of(x), 3);  // the test's and one per queued event
    gate.release();
    ASSERT_TRUE(c->wait_for(3));
    const std::vector<std::string> expected = {"invalidated 2", "sip 2", "invalidated 4"};
    EXPECT_EQ(c->snapshot(), expected);
    EXPECT_TRUE(references_drop_to(x, 1));  // each event's with the event, once it is handled
    sdf_ivk_uaFreeCallObject(&x);
    EXPECT_TRUE(manager_->DeleteCallFromHash(y));
}

TEST_F(CallTableTest, DeletingACallNotInTheTableDropsNoReference)
{
    RecordingController* c = RecordingController::last;
    Sdf_st_callObject* x = call_from(invite_text("never-added"));
    Gate gate;
    gate.hold(manager_);
    manager_->PostEvent(new SipEvent(KX_Sip_Bye, x), false);
    output();
    EXPECT_FALSE(manager_->DeleteCallFromHash(x));
    EXPECT_NE(output().find("Failed to delete call from the hash table."), std::string::npos);
    EXPECT_EQ(ref_count_of(x), 2);  // the creator's and the event's
    gate.release();
    ASSERT_TRUE(c->wait_for(1));
    EXPECT_EQ(c->snapshot().front(), "invalidated 8");
    EXPECT_TRUE(references_drop_to(x, 1));
    sdf_ivk_uaFreeCallObject(&x);
}

// The phone's own clock, as the time service tells it (a date set from the menu, say), not the host's.
class FixedPhoneClock : public ConfigClockPort {
public:
    int GetTimeOfDay(struct timeval* tv) override
    {
        *tv = {1804118400, 250000};  // 04 Mar 2027 00:00:00.25 UTC
        return 0;
    }
};

// Each missed call (cancelled, rejected, forwarded away) reaches the UI's count and the received calls'
// list, with its kind and the phone's time; the dialed list is left alone. Answered, dialed and parked
// calls take the phone's time too.
TEST_F(CallTableTest, MissedCallsReachTheUiAndTheReceivedListWithThePhonesTime)
{
    static FixedPhoneClock clock;
    config_ports::install(&clock);
    Sdf_st_callObject* x = call_from(invite_text("missed"));
    const auto& recved = KXConfigManager::instance()->recved_numbers().calls;
    const auto before_dialed = KXConfigManager::instance()->dialed_numbers().calls.size();
    manager_->AddMissedCall(x);
    ASSERT_FALSE(recved.empty());
    EXPECT_EQ(recved.front().call_type_, PartyRecord::CT_REJECTED);
    manager_->AddForwardedMissedCall(x);
    EXPECT_EQ(recved.front().call_type_, PartyRecord::CT_MISSED);
    PartyRecord cancelled(nullptr, "100", 5, "");
    cancelled.call_time_ = {1, 0};
    manager_->AddCancelledCall(cancelled);
    EXPECT_EQ(ui_.types,
        (std::vector<int> {KX_Tel_CallMissed_Ev_Type, KX_Tel_CallMissed_Ev_Type, KX_Tel_CallMissed_Ev_Type}));
    ASSERT_EQ(recved.size(), 3u);
    EXPECT_STREQ(recved.front().number().c_str(), "100");
    EXPECT_EQ(recved.front().call_type_, PartyRecord::CT_MISSED);
    for (const PartyRecord& p : recved) {
        EXPECT_EQ(p.call_time_.tv_sec, 1804118400);
        EXPECT_EQ(p.call_time_.tv_usec, 250000);
    }
    EXPECT_EQ(KXConfigManager::instance()->dialed_numbers().calls.size(), before_dialed);

    PartyRecord answered(nullptr, "200", 5, "a"), dialed(nullptr, "300", 5, "d"), parked(nullptr, "400", 5, "p");
    for (PartyRecord* p : {&answered, &dialed, &parked})
        p->call_time_ = {1, 0};
    timeval stamped {};
    manager_->AddReceivedCall(answered, &stamped);
    EXPECT_EQ(stamped.tv_sec, 1804118400);
    manager_->AddDialedCall(dialed, nullptr);
    manager_->AddParkedCall(parked);
    EXPECT_EQ(KXConfigManager::instance()->dialed_numbers().calls.front().call_time_.tv_sec, 1804118400);
    EXPECT_EQ(recved.front().call_time_.tv_sec, 1804118400);
    EXPECT_EQ(std::next(recved.begin())->call_time_.tv_sec, 1804118400);
    config_ports::install(static_cast<ConfigClockPort*>(nullptr));
    sdf_ivk_uaFreeCallObject(&x);
}

// A missed call is listed at once while the received calls' store is being written: the dispatch
// thread never waits for the medium, and the calls listed meanwhile go to it in one more write.
TEST_F(CallTableTest, MissedCallsAreListedWhileTheStoreIsBeingWritten)
{
    GatedStorage storage;
    KXConfigManager* config = KXConfigManager::instance();
    config->SetStorage(&storage);
    config->saver(1)->set_min_interval_ms(0);
    config->saver(1)->start();
    storage.set_open(false);
    PartyRecord first(nullptr, "100", 5, "");
    manager_->AddCancelledCall(first);
    ASSERT_TRUE(storage.wait_for(1, 1));
    auto calls = std::async(std::launch::async, [this] {
        for (int i = 1; i <= 50; ++i) {
            PartyRecord party(nullptr, std::to_string(100 + i).c_str(), 5, "");
            manager_->AddCancelledCall(party);
        }
    });
    const bool listed = calls.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    storage.set_open(true);
    calls.wait();
    EXPECT_TRUE(listed);
    EXPECT_STREQ(config->recved_numbers().calls.front().number().c_str(), "150");
    config->saver(1)->stop_and_join();
    config->SetStorage(nullptr);
    ASSERT_EQ(storage.saves(1), 2u);
    EXPECT_NE(storage.texts[1][1].find("150"), std::string::npos);
}

TEST_F(CallTableTest, ListsKeepTheNewestThirtyTwo)
{
    for (int i = 0; i < 33; ++i) {
        PartyRecord p(nullptr, std::to_string(100 + i).c_str(), 5, "n");
        timeval stamped {};
        manager_->AddReceivedCall(p, &stamped);
        EXPECT_EQ(stamped.tv_sec, p.call_time_.tv_sec);
    }
    const auto& calls = KXConfigManager::instance()->recved_numbers().calls;
    ASSERT_EQ(calls.size(), 32u);
    EXPECT_STREQ(calls.front().number().c_str(), "132");
    EXPECT_STREQ(calls.back().number().c_str(), "101");
    EXPECT_EQ(calls.front().call_type_, PartyRecord::CT_RECEIVED);

    PartyRecord dialed(nullptr, "555", 5, "d");
    manager_->AddDialedCall(dialed, nullptr);
    PartyRecord parked(nullptr, "777", 5, "p");
    manager_->AddParkedCall(parked);
    EXPECT_STREQ(KXConfigManager::instance()->dialed_numbers().calls.front().number().c_str(), "555");
    EXPECT_EQ(KXConfigManager::instance()->dialed_numbers().calls.front().call_type_, PartyRecord::CT_DIALED);
    EXPECT_EQ(calls.front().call_type_, PartyRecord::CT_PARKED);
}

Sdf_st_nameInfo* name_info(const char* name, const char* address)
{
    Sdf_st_error err;
    Sdf_st_nameInfo* info = nullptr;
    sdf_ivk_uaInitNameInfo(&info, &err);
    info->pName = name ? ::strdup(name) : nullptr;
    info->pAddress = ::strdup(address);
    return info;
}

TEST_F(CallTableTest, PartyNamesFromTheCallerAndTheAddressBook)
{
    address_book& book = KXConfigManager::instance()->address_book();
    book.entries[5].name_ = "Alice";
    book.entries[5].set_number("201");
    struct Row {
        const char* display;
        const char* address;
        const char* name;
        const char* number;
    };
    const Row rows[] = {
        {nullptr, "bob%40x@host", "bob@x", "bob@x@host"},  // no name: the user part
        {"\"\"", "400@host", "400", "400@host"},  // an empty name: the same
        {"\"anonymous\"", "401@host", "401", "401@host"},  // "Anonymous" in any case: the same
        {nullptr, "host.example", "host.example", "host.example"},  // no user part either: the number
        {"\"201\"", "999@host", "Alice", "201"},  // display name is a book number
        {"\"Carol\"", "201@host", "Alice", "201"},  // the number's digits are in the book
        {"\"Dave\"", "300@host", "Dave", "300@host"},
    };
    for (const Row& r : rows) {
        Sdf_st_nameInfo* info = name_info(r.display, r.address);
        PartyRecord p;
        p.call_type_ = PartyRecord::CT_RECEIVED;
        manager_->AddPartyFromNameInfo(p, info);
        sdf_ivk_uaFreeNameInfo(info);
        const PartyRecord& stored = KXConfigManager::instance()->recved_numbers().calls.front();
        EXPECT_STREQ(stored.name_.c_str(), r.name) << r.address;
        EXPECT_STREQ(stored.number().c_str(), r.number) << r.address;
    }
    PartyRecord untouched;
    const auto count = KXConfigManager::instance()->recved_numbers().calls.size();
    manager_->AddPartyFromNameInfo(untouched, nullptr);
    EXPECT_EQ(KXConfigManager::instance()->recved_numbers().calls.size(), count);
}

}  // namespace
