// Menu command table: registration, replacement, removal and the keys that never have a maker.
#include "ui/menu_commands.h"

#include <gtest/gtest.h>

namespace {

KX::Window* const kA = reinterpret_cast<KX::Window*>(0x10);
KX::Window* const kB = reinterpret_cast<KX::Window*>(0x20);

TEST(MenuCommands, RegisterReplaceFindAndClear)
{
    EXPECT_FALSE(KX::findMenuCommandMaker("tm_fmt"));
    KX::setMenuCommandMaker("tm_fmt", [](KX::Window*) { return kA; });
    ASSERT_TRUE(KX::findMenuCommandMaker("tm_fmt"));
    EXPECT_EQ(KX::findMenuCommandMaker("tm_fmt")(nullptr), kA);
    EXPECT_FALSE(KX::findMenuCommandMaker("TM_FMT"));  // exact keys
    EXPECT_FALSE(KX::findMenuCommandMaker("tm_fm"));
    KX::setMenuCommandMaker("tm_fmt", [](KX::Window*) { return kB; });
    EXPECT_EQ(KX::findMenuCommandMaker("tm_fmt")(nullptr), kB);
    KX::clearMenuCommandMaker("tm_fmt");
    EXPECT_FALSE(KX::findMenuCommandMaker("tm_fmt"));
    KX::setMenuCommandMaker("", [](KX::Window*) { return kA; });
    EXPECT_FALSE(KX::findMenuCommandMaker(""));
}

}  // namespace
