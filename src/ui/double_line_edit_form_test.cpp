// Tests of the double-line edit form: scrolling through a long text on two rows of 16.
#include "ui/double_line_edit_form.h"

#include <gtest/gtest.h>

#include "ui/form_test_support.h"

namespace {

class DoubleLineTest : public FormTest {
protected:
    KX::DoubleLineEditForm* openForm()
    {
        auto* form = new KX::DoubleLineEditForm(screen, 0, 0, 0, 1, 16, 3, -1);
        form->push();
        pump();
        return form;
    }
    // Letters a..z, then A..Z, as many as asked.
    static std::string letters(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += i < 26 ? static_cast<char>('a' + i) : static_cast<char>('A' + i - 26);
        return s;
    }
};

TEST_F(DoubleLineTest, TypingFortyScrollsTheFirstNineIntoThePrefix)
{
    KX::DoubleLineEditForm* form = openForm();
    const std::string text = letters(40);
    for (char c : text)
        form->putChar(static_cast<unsigned char>(c));
    EXPECT_EQ(text.substr(0, 9), form->prefix());
    EXPECT_EQ(text.substr(9), form->visibleText());
    EXPECT_TRUE(form->onSecondRow());
    EXPECT_EQ(15, form->column());
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    EXPECT_TRUE(form->suffix().empty());
    // What the display shows: the title row, then the two rows of the window on the text.
    form->refresh(false);
    EXPECT_EQ(text.substr(9, 16), row(*form, 1));
    EXPECT_EQ(text.substr(25, 15) + " ", row(*form, 2));
}

TEST_F(DoubleLineTest, SetTextShowsTheFirstTwoRowsAndKeepsTheRest)
{
    KX::DoubleLineEditForm* form = openForm();
    const std::string text = letters(50);
    form->setFieldText(text.c_str(), -1);
    EXPECT_EQ(text.substr(0, 32), form->visibleText());
    EXPECT_EQ(text.substr(32), form->suffix());
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    form->setFieldText("short", -1);
    EXPECT_STREQ("short", form->getFieldText(-1).c_str());
    EXPECT_TRUE(form->suffix().empty());
}

TEST_F(DoubleLineTest, DeleteAtTheStartJumpsToTheEndThenScrollsBack)
{
    KX::DoubleLineEditForm* form = openForm();
    const std::string text = letters(40);
    form->setFieldText(text.c_str(), -1);
    press(258, BN_DOWN);  // row 1, column 0, nothing before: to the end
    EXPECT_EQ(text.substr(0, 9), form->prefix());
    EXPECT_EQ(text.substr(9), form->visibleText());
    EXPECT_TRUE(form->onSecondRow());
    EXPECT_EQ(15, form->column());
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    // To column 0 of row 1 (the other row, same column, then left), then delete backwards: the text
    // scrolls back three and the character before the cursor goes.
    press(276, BN_DOWN2);
    for (int i = 0; i < 15; ++i)
        form->formRequest(form->form(), REQ_PREV_CHAR);
    ASSERT_FALSE(form->onSecondRow());
    ASSERT_EQ(0, form->column());
    press(258, BN_DOWN);
    std::string expected = text;
    expected.erase(8, 1);  // the ninth character stood before the cursor
    EXPECT_STREQ(expected.c_str(), form->getFieldText(-1).c_str());
    EXPECT_EQ(text.substr(0, 6), form->prefix());
    EXPECT_EQ(2, form->column());
}

TEST_F(DoubleLineTest, InsertOnAFullDisplayPushesIntoTheSuffix)
{
    KX::DoubleLineEditForm* form = openForm();
    const std::string text = letters(32);
    form->setFieldText(text.c_str(), -1);
    form->formRequest(form->form(), REQ_INS_CHAR);
    form->putChar('#');
    EXPECT_EQ("F", form->suffix());
    EXPECT_STREQ(("#" + text).c_str(), form->getFieldText(-1).c_str());
    // Deleting pulls it back.
    form->formRequest(form->form(), REQ_BEG_FIELD);
    form->formRequest(form->form(), REQ_DEL_CHAR);
    EXPECT_TRUE(form->suffix().empty());
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    // The other row at the same column and back.
    form->formRequest(form->form(), REQ_NEXT_CHAR);
    form->formRequest(form->form(), REQ_NEXT_CHAR);
    press(275, BN_UP2);
    EXPECT_TRUE(form->onSecondRow());
    EXPECT_EQ(2, form->column());
    press(276, BN_DOWN2);
    EXPECT_FALSE(form->onSecondRow());
    EXPECT_EQ(2, form->column());
    form->formRequest(form->form(), REQ_CLR_FIELD);
    EXPECT_STREQ("", form->getFieldText(-1).c_str());
}

// A bound on the text stops what typing adds, inserted or put after its end, with a beep; a longer
// text put into the form is kept whole.
TEST_F(DoubleLineTest, TypingStopsAtTheLongestTextAndAPutTextStaysWhole)
{
    KX::DoubleLineEditForm* form = openForm();
    form->setMaxLength(40);
    const std::string text = letters(40);
    form->setFieldText(text.c_str(), -1);
    EXPECT_EQ(form->formRequest(form->form(), REQ_INS_CHAR), E_REQUEST_DENIED);  // at its start
    form->putChar('#');  // takes the first place
    EXPECT_STREQ(std::string("#").append(text, 1).c_str(), form->getFieldText(-1).c_str());
    form->formRequest(form->form(), REQ_END_FIELD);
    form->putChar('$');
    EXPECT_STREQ(std::string("#").append(text, 1).c_str(), form->getFieldText(-1).c_str());
    EXPECT_EQ((std::vector<unsigned> {90, 90}), beeps);
    form->putChar(REQ_PREV_CHAR);  // a request passes: back onto the last character, which is replaced
    form->putChar('%');
    EXPECT_STREQ(std::string("#").append(text, 1, 38).append("%").c_str(), form->getFieldText(-1).c_str());
    EXPECT_EQ((std::vector<unsigned> {90, 90}), beeps);
    // One place short of the bound takes one more, at its end.
    form->setFieldText(text.substr(0, 39).c_str(), -1);
    form->formRequest(form->form(), REQ_END_FIELD);
    form->putChar('$');
    form->putChar('%');
    EXPECT_STREQ((text.substr(0, 39) + "$").c_str(), form->getFieldText(-1).c_str());
    form->setFieldText(letters(45).c_str(), -1);
    EXPECT_STREQ(letters(45).c_str(), form->getFieldText(-1).c_str());
}

// A text at its bound takes no key's character more wherever the cursor stands, in number and in text
// entry: the key beeps and the text stays as it was.
TEST_F(DoubleLineTest, AKeyAtTheBoundChangesNoCharacterAnywhere)
{
    KX::DoubleLineEditForm* form = openForm();
    form->setMaxLength(40);
    const std::string text = letters(40);
    form->setFieldText(text.c_str(), -1);  // the cursor at its start
    type({'5'});
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    type({kFunc, '2'});  // text entry
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    for (int i = 0; i < 20; ++i)
        type({259});  // right, onto the second row
    ASSERT_TRUE(form->onSecondRow());
    type({'7'});
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    type({kFunc, '3'});  // number entry again
    EXPECT_STREQ(text.c_str(), form->getFieldText(-1).c_str());
    EXPECT_EQ(std::vector<unsigned>(4, 90), beeps);
}

}  // namespace
