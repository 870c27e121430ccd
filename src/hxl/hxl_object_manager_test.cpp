// Tests of the object manager's start and stop, the at-exit queue and singletons.
#include "hxl/hxl_object_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "hxl/hxl_exception.h"

namespace {

// Drives the manager through start and stop and checks two records: this list, which the helper
// types and at-exit functions append to, and the text captured from stderr. The list is shared by
// the whole process, so a test that compares it empties it first. Each test that starts the
// manager in this process also stops it, because the next one relies on finding it down. Cases
// that end the process or change its user run in a child.
std::vector<std::string> events;

struct B {
    B() { events.push_back("B created"); }
    virtual ~B() { events.push_back("B destroyed"); }
};

struct A {
    A()
    {
        // B's creation completes here, so its destroy function is queued before A's, which is
        // registered only once this constructor has returned. Stop runs the queue backwards and
        // therefore destroys A while B still exists.
        HXL_Singleton<B>::instance();  // created inside A's creation
        events.push_back("A created");
    }
    ~A() { events.push_back("A destroyed"); }
};

struct C {
    C() { events.push_back("C created"); }
    ~C() { events.push_back("C destroyed"); }
};

// Throws inside new T(), before create_instance stores the pointer or registers a destroy
// function.
struct Throwing {
    Throwing() { throw HXL_Exception("no"); }
};

TEST(Object_Manager, StartAndStopPrintTheirTextsInOrder)
{
    testing::internal::CaptureStderr();
    HXL_Object_Manager::start();
    EXPECT_TRUE(HXL_Object_Manager::active());
    HXL_Object_Manager::stop();
    EXPECT_FALSE(HXL_Object_Manager::active());
    std::string err = testing::internal::GetCapturedStderr();
    const char* in_order[] = {
        "HXL_Object_Manager is starting...\n",
        "HXL_Thread_Manager has been started, main tid = 0x",
        "HXL_Object_Manager has been started!\n",
        "HXL_Object_Manager is stopping, (exit queue: 0 items) ...\n",
        "HXL_Debug_Manager has been shut down\n",
        "HXL_Thread_Manager is stopping...\n",
        "HXL_Thread_Manager has been shut down\n",
        "String manager statistics:\n",
        "HXL_Object_Manager has been shut down\n",
    };
    size_t pos = 0;
    for (const char* text : in_order) {
        // Each search begins where the previous text was found, so a text printed too early is
        // missed and the test fails. Other output may lie between the texts, such as the digits of
        // the thread id.
        size_t found = err.find(text, pos);
        ASSERT_NE(found, std::string::npos) << text << " in\n" << err;
        pos = found;
    }
}

TEST(Object_Manager, NestedStartsOnlyCount)
{
    HXL_Object_Manager::start();
    HXL_Object_Manager::start();
    // Lowers the count from 2 to 1, so the manager stays up; the second stop brings it to 0.
    HXL_Object_Manager::stop();
    EXPECT_TRUE(HXL_Object_Manager::active());
    HXL_Object_Manager::stop();
    EXPECT_FALSE(HXL_Object_Manager::active());
}

TEST(Object_Manager, SingletonsGoInReverseOrderOfCreation)
{
    events.clear();
    HXL_Object_Manager::start();
    A* a = HXL_Singleton<A>::instance();
    EXPECT_EQ(HXL_Singleton<A>::instance(), a);
    HXL_Singleton<C>::instance();
    HXL_Object_Manager::stop();
    // The destroy functions were queued as B, A, C and run as C, A, B.
    EXPECT_EQ(events,
        (std::vector<std::string> {
            "B created", "A created", "C created", "C destroyed", "A destroyed", "B destroyed"}));
    // A new run creates them afresh.
    events.clear();
    HXL_Object_Manager::start();
    // The earlier stop set the instance pointer back to null, which is why C is constructed again
    // here.
    HXL_Singleton<C>::instance();
    HXL_Object_Manager::stop();
    EXPECT_EQ(events, (std::vector<std::string> {"C created", "C destroyed"}));
}

TEST(Object_Manager, ThrowingConstructorLeavesNoInstance)
{
    HXL_Object_Manager::start();
    EXPECT_THROW(HXL_Singleton<Throwing>::instance(), HXL_Exception);
    // Throws again only because the first failure left the instance pointer null; a stored pointer
    // would have been returned without a construction.
    EXPECT_THROW(HXL_Singleton<Throwing>::instance(), HXL_Exception);
    HXL_Object_Manager::stop();
}

void first() { events.push_back("first"); }
void second() { throw HXL_Exception("boom"); }
// Throws something other than an HXL_Exception, to reach the message for unknown exceptions.
void third() { throw 1; }

TEST(Object_Manager, AtExitFunctionsRunLastFirstAndExceptionsArePrinted)
{
    events.clear();
    HXL_Object_Manager::start();
    HXL_Object_Manager::instance()->register_at_exit(first);
    HXL_Object_Manager::instance()->register_at_exit(second);
    HXL_Object_Manager::instance()->register_at_exit(third);
    testing::internal::CaptureStderr();
    HXL_Object_Manager::stop();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("(exit queue: 3 items)"), std::string::npos) << err;
    size_t unknown = err.find("Unknown exception during at_exit_func\n");
    size_t boom = err.find("HXL_Exception during at_exit_func: 'boom'\n");
    ASSERT_NE(unknown, std::string::npos) << err;
    ASSERT_NE(boom, std::string::npos) << err;
    // The last registered function, third, runs first, so its message precedes the one from
    // second.
    EXPECT_LT(unknown, boom);
    // Still called after two functions threw: an exception ends only the function that raised it,
    // not the queue.
    EXPECT_EQ(events, std::vector<std::string> {"first"});
}

TEST(Object_Manager, SingletonAfterStopLeaksWithMessage)
{
    events.clear();
    testing::internal::CaptureStderr();
    // With the manager down the object is stored but not registered, so no later stop would
    // destroy it.
    C* c = HXL_Singleton<C>::instance();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("HXL_Singleton<T>::create_instance(), Object manager is down, this instance will leak :(\n"),
        std::string::npos);
    EXPECT_NE(err.find("Stack trace:\n"), std::string::npos);
    // It stays the instance; clean up by hand so the leak checker stays quiet.
    EXPECT_EQ(HXL_Singleton<C>::instance(), c);
    HXL_Singleton<C>::destroy_instance();
}

TEST(Object_Manager_Death, InstanceWhileStoppedFails) { EXPECT_DEATH(HXL_Object_Manager::instance(), "instance_"); }

// Real IDs 1000, effective and saved root, as a set-user-ID root program starts; exits 0 when the start
// has dropped root for good.
void start_as_set_user_id_program()
{
    // Exit code 2 marks a failed setup, apart from 1 for rights that were kept and 0 for success.
    if (setresgid(1000, 0, 0) != 0 || setresuid(1000, 0, 0) != 0)
        _exit(2);
    HXL_Object_Manager::start();
    uid_t r, e, s;
    gid_t rg, eg, sg;
    getresuid(&r, &e, &s);
    getresgid(&rg, &eg, &sg);
    bool dropped = r == 1000 && e == 1000 && s == 1000 && rg == 1000 && eg == 1000 && sg == 1000;
    // Succeeds if root survives as the real or saved ID. It is tried after the IDs are read so
    // that it cannot alter them.
    bool regained = seteuid(0) == 0;
    _exit(dropped && !regained ? 0 : 1);
}

TEST(Object_Manager_Death, SetUserIdRightsAreDroppedForGood)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take a set-user-ID identity";
    // The child process takes on the other identity, so the test process keeps its own. The
    // pattern also fixes the order: user message first, group message directly after.
    EXPECT_EXIT(start_as_set_user_id_program(), testing::ExitedWithCode(0),
        "Setuid access is detected, uid = 1000, euid = 0, disabling...\n"
        "Setgid access is detected, gid = 1000, egid = 0, disabling...\n");
}

}  // namespace
