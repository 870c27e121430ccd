// Presence names both ways, the presence event, and the SIP layer's exceptions.
#include <gtest/gtest.h>

#include "runtime/runtime_test_library.h"
#include "sip/presence.h"
#include "sip/sip_error.h"

namespace {

// Checks presence names in both directions, the event's copy of a presence, and the texts and
// types kept by the SIP exceptions. The table kNames serves both directions: its first twelve rows
// stand in state order, and the later ones are near misses that must give 12.
class Presence : public Runtime_Test { };

struct NameCase {
    const char* name;
    int state;
};

// Every state's wire name, and texts that are near misses of one.
const NameCase kNames[] = {
    {"Not applicable", 0},
    {"LoggedOut", 1},
    {"Avaliable", 2},
    {"NotAvaliable", 3},
    {"Busy", 4},
    {"AtLunch", 5},
    {"InAMeeting", 6},
    {"BeRightBack", 7},
    {"AppearOffline", 8},
    {"WrapUp", 9},
    {"Active", 10},
    {"OnThePhone", 11},
    {"Available", 12},
    {"busy", 12},
    {"Unknown", 12},
    {"Notapplicable", 12},
    {"", 12},
    {" Busy", 12},
    {"Busy ", 12},
    {"Activ", 12},
    {"Zebra", 12},
    {"NotAvailable", 12},
};

TEST_F(Presence, NamesMapToStates)
{
    for (const NameCase& c : kNames) {
        EXPECT_EQ(TQELPresence::StateFromName(KX::String(c.name)), c.state) << '"' << c.name << '"';
        EXPECT_EQ(TQELPresence(KX::String(c.name)).GetState(), c.state) << c.name;
    }
}

TEST_F(Presence, StatesPrintTheirNames)
{
    // The state is used as the row index here, so a row inserted among the first twelve breaks
    // this loop.
    for (int state = 0; state <= 11; ++state)
        EXPECT_STREQ(TQELPresence(state).ToString().c_str(), kNames[state].name) << state;
    for (int state : {12, 13, -1, 1000})
        EXPECT_STREQ(TQELPresence(state).ToString().c_str(), "Unknown") << state;
    EXPECT_EQ(TQELPresence().GetState(), 12);
}

TEST_F(Presence, EventCarriesACopyAndPrints)
{
    TQELPresence p(11);
    TQELPresenceEvent event(p, 0);
    // Changing p after the event is built shows that the event holds a copy: it still reports 11
    // while p is 4.
    p = TQELPresence(4);
    EXPECT_EQ(event.GetPresence().GetState(), 11);
    EXPECT_EQ(event.getType(), 29);
    EXPECT_EQ(event.getSession(), nullptr);
    EXPECT_STREQ(event.print().c_str(), "TQELPresenceEvent:state = OnThePhone");
    EXPECT_STREQ(event.name(), "TQELPresenceEvent");
}

TEST(SipError, KeepsCopiesAndAcceptsNulls)
{
    char file[] = "profile_manager.cpp";
    TSipError e(file, 42, nullptr);
    // The caller's buffer changes after construction, so an unchanged GetFile proves that the text
    // was copied.
    file[0] = 'X';
    EXPECT_EQ(e.GetMessage(), nullptr);
    // A null message stays null in GetMessage, but what() must still give a usable string.
    EXPECT_STREQ(e.what(), "");
    EXPECT_STREQ(e.GetFile(), "profile_manager.cpp");
    EXPECT_EQ(e.GetLine(), 42);
    const TSipError none(nullptr, 0, nullptr);
    EXPECT_EQ(none.GetFile(), nullptr);
    try {
        // Caught through the std::exception base, so the casts show that type, code and message
        // survive the throw.
        throw TSdfError("a.cpp", 7, "refused", 2002);
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "refused");
        ASSERT_NE(dynamic_cast<const TSdfError*>(&caught), nullptr);
        EXPECT_EQ(dynamic_cast<const TSdfError*>(&caught)->GetCode(), 2002);
        EXPECT_STREQ(dynamic_cast<const TSipError&>(caught).GetMessage(), "refused");
    }
    TStackError stack("b.cpp", 1, "m", 5);
    EXPECT_EQ(stack.GetCode(), 5);
}

}  // namespace
