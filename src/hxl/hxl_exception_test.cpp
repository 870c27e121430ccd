// Tests of the system's exception classes.
#include "hxl/hxl_exception.h"

#include "hxl/hxl_test_library.h"

using Exception_Test = HXL_Library_Test;

namespace {

class Derived_Error : public HXL_Exception {
public:
    // The base starts with an empty message; message_ is protected, so a derived class can format
    // its text in its own constructor body.
    explicit Derived_Error(int code) { message_.format("code %d", code); }
};

}  // namespace

TEST_F(Exception_Test, FormattedMessage)
{
    HXL_Exception e("unknown dtmf '%c'", 'X');
    EXPECT_STREQ(e.what(), "unknown dtmf 'X'");
    EXPECT_STREQ(HXL_Exception().what(), "");
    // A message given as HXL_String is stored as it is, so the %d stays in the text.
    EXPECT_STREQ(HXL_Exception(HXL_String("as is %d")).what(), "as is %d");
    EXPECT_STREQ(Derived_Error(7).what(), "code 7");
}

TEST_F(Exception_Test, CopySharesTheMessage)
{
    HXL_Exception first("text %d", 1);
    {
        HXL_Exception copy(first);
        // EXPECT_EQ on two char pointers compares addresses, so equal texts in separate buffers
        // would fail here.
        EXPECT_EQ(copy.what(), first.what());
    }
    EXPECT_STREQ(first.what(), "text 1");
}

TEST_F(Exception_Test, BaseHandlerCatchesDerivedOnes)
{
    int caught = 0;
    try {
        throw HXL_Out_Of_Memory();
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "");
        ++caught;
    }
    try {
        throw Derived_Error(3);
    } catch (const HXL_Exception& e) {
        EXPECT_STREQ(e.what(), "code 3");
        ++caught;
    }
    EXPECT_EQ(caught, 2);
}
