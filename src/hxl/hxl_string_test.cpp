// Tests of the copy-on-write string.
#include "hxl/hxl_string.h"

#include "hxl/hxl_test_library.h"

using String_Test = HXL_Library_Test;

TEST_F(String_Test, CopySharesUntilWritten)
{
    HXL_String a("hello");
    HXL_String b(a);
    EXPECT_EQ(a.c_str(), b.c_str());
    b.append(" world");
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(b.c_str(), "hello world");
}
