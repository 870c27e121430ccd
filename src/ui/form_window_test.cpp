// Tests of the form window: translator life cycle, editing keys, number and multi-tap text entry.
#include "ui/form_window.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ui/form_test_support.h"
#include "ui/select_char_window.h"

namespace {

TEST_F(FormTest, InstallsItselfAsTranslatorAndRestoresTheDefaultOnClose)
{
    EXPECT_EQ(def, ui->GetKeyTranslator());
    LineForm* form = open();
    EXPECT_EQ(static_cast<KX::KeyTranslator*>(form), ui->GetKeyTranslator());
    type({kFunc});
    EXPECT_TRUE(def->isFuncMode());
    EXPECT_EQ("F:abc", row(*form, 0).substr(11));
    // Covered and uncovered: text entry comes back.
    auto* cover = new Base(screen);
    cover->push();
    pump();
    EXPECT_EQ(def, ui->GetKeyTranslator());
    EXPECT_FALSE(def->isFuncMode());
    cover->close();
    pump();
    EXPECT_TRUE(def->isFuncMode());
    EXPECT_EQ(static_cast<KX::KeyTranslator*>(form), ui->GetKeyTranslator());
    press(27, BN_ESC);  // closes; function mode off and the timed default back
    EXPECT_EQ(def, ui->GetKeyTranslator());
    EXPECT_FALSE(def->isFuncMode());
    EXPECT_EQ(base, ui->GetActiveWindow());
    type({kFunc});
    EXPECT_TRUE(def->isFuncMode());
    clock.advance(2000);  // the timed mode ends by itself again
    // Its key comes after what is queued already (the drawing thread's turn to delete the closed form).
    for (KXEvent* e; def->isFuncMode() && (e = ui->GetEvent(10000)) != nullptr;) {
        ui->HandleEvent(e);
        e->release();
    }
    EXPECT_FALSE(def->isFuncMode());
}

TEST_F(FormTest, NumberEntryInsertsAndCursorKeysWrap)
{
    LineForm* form = open();
    EXPECT_EQ("     ", row(*form, 0).substr(11));
    type({'1', '2', '3', '4'});
    EXPECT_STREQ("1234", form->getFieldText(-1).c_str());
    EXPECT_EQ(4, form->col());
    type({259});  // at the end of the text: back to the start
    EXPECT_EQ(0, form->col());
    type({259, '5'});
    EXPECT_STREQ("15234", form->getFieldText(-1).c_str());
    type({258});  // deletes backwards
    EXPECT_STREQ("1234", form->getFieldText(-1).c_str());
    EXPECT_EQ(1, form->col());
    type({258, 258});  // at the very start: to the end, nothing deleted
    EXPECT_STREQ("234", form->getFieldText(-1).c_str());
    EXPECT_EQ(3, form->col());
    type({'#'});
    EXPECT_STREQ("234#", form->getFieldText(-1).c_str());
    EXPECT_TRUE(beeps.empty());
    type({'5', '6', '7', '8'});
    EXPECT_STREQ("234#5678", form->getFieldText(-1).c_str());
    EXPECT_TRUE(beeps.empty());
    type({'9'});  // into a full field: a 90 ms beep
    EXPECT_EQ((std::vector<unsigned> {90}), beeps);
    EXPECT_EQ(8u, form->getFieldText(-1).length());
    type({258});  // full, cursor on the last character: it goes
    const std::string left = form->getFieldText(-1).c_str();
    EXPECT_EQ("234#567", left);
}

TEST_F(FormTest, CallKeysAreLeftToOthersAndReadOnlyRefusesDigits)
{
    LineForm* form = open();
    for (int b : {BN_HOLD, BN_CONF, BN_HOOK, BN_CALL2, BN_MENU, BN_CALC, BN_PAGE}) {
        KX::KeyEvent k(0, b);
        EXPECT_FALSE(form->processKey(&k)) << b;
    }
    press(27, BN_ESC);
    LineForm* locked = open(true);
    KX::KeyEvent digit('5', BN_FIVE);
    EXPECT_FALSE(locked->handleEvent(&digit));
    EXPECT_FALSE(locked->TranslateKey(&digit));
    press(27, BN_ESC);
    EXPECT_EQ(base, ui->GetActiveWindow());
}

TEST_F(FormTest, MultiTapComposesAndCommitsOnPause)
{
    LineForm* form = open();
    type({kFunc, '2', '2', '2'});
    EXPECT_STREQ("c", form->getFieldText(-1).c_str());
    EXPECT_EQ(0, form->col());
    pass(form, 800);
    EXPECT_EQ(1, form->col());
    EXPECT_EQ(0, form->activeChar());
    // Another key takes the character at once.
    type({'2', '3'});
    EXPECT_STREQ("cad", form->getFieldText(-1).c_str());
    EXPECT_EQ(2, form->col());
    EXPECT_EQ('d', form->activeChar());
    // The function key ends text entry keeping the character, the cursor after it.
    type({kFunc});
    EXPECT_EQ(3, form->col());
    EXPECT_EQ("     ", row(*form, 0).substr(11));
    EXPECT_STREQ("cad", form->getFieldText(-1).c_str());
}

TEST_F(FormTest, SevenCyclesAndPoundChangesTheCase)
{
    LineForm* form = open();
    type({kFunc});
    std::string seen;
    for (int i = 0; i < 6; ++i) {
        type({'7'});
        seen += form->getCursorChar();
    }
    EXPECT_EQ("pqrs7p", seen);
    pass(form, 800);
    const char* const modes[] = {"F:Abc", "F:ABC", "F:abc"};
    for (const char* m : modes) {
        type({'#'});
        EXPECT_EQ(m, row(*form, 0).substr(11));
    }
    type({'#', '4', '4'});  // capital first: one capital, then lower case
    pass(form, 800);
    type({'4'});
    pass(form, 800);
    EXPECT_STREQ("pHg", form->getFieldText(-1).c_str());
    EXPECT_EQ(0, form->inputMode());
}

TEST_F(FormTest, DoubleStarOpensThePickerStarsApartStay)
{
    LineForm* form = open();
    type({'1', '*'});
    pass(form, 900);
    type({'*'});
    EXPECT_STREQ("1**", form->getFieldText(-1).c_str());  // 900 ms apart: two stars
    type({'*'});  // within 800 ms of the last: that star is taken back, the picker opens
    EXPECT_STREQ("1*", form->getFieldText(-1).c_str());
    auto* picker = dynamic_cast<KX::SelectCharWindow*>(ui->GetActiveWindow());
    ASSERT_NE(nullptr, picker);
    EXPECT_EQ("Select character", row(*picker, 0).substr(0, 16));
    press(13, BN_ENTER);  // at once: a full stop typed into the form
    EXPECT_EQ(form, ui->GetActiveWindow());
    EXPECT_STREQ("1*.", form->getFieldText(-1).c_str());
}

// A star counts as the second of a pair only right after the first: any key between keeps both.
TEST_F(FormTest, KeysBetweenStarsKeepThemApart)
{
    LineForm* form = open();
    type({'1', '0', '.', '7', '7', '.', '0'});  // an address typed quickly
    EXPECT_STREQ("10.77.0", form->getFieldText(-1).c_str());
    EXPECT_EQ(form, ui->GetActiveWindow());
    ASSERT_NO_FATAL_FAILURE(close_and_delete(form));
    form = open();
    type({'*', '5', 258, '*'});  // a digit and a deleting key between
    EXPECT_EQ(form, ui->GetActiveWindow());
    EXPECT_STREQ("**", form->getFieldText(-1).c_str());
    type({'*'});  // right after a star: the picker
    EXPECT_NE(nullptr, dynamic_cast<KX::SelectCharWindow*>(ui->GetActiveWindow()));
}

TEST_F(FormTest, PickerMovesBothWaysAndEscapeTypesNothing)
{
    LineForm* form = open();
    type({'*', '*'});
    auto* picker = dynamic_cast<KX::SelectCharWindow*>(ui->GetActiveWindow());
    ASSERT_NE(nullptr, picker);
    type({258});  // down at once: the last character
    EXPECT_EQ('\x89', picker->selected());
    type({259});  // up from there: back to the full stop
    EXPECT_EQ('.', picker->selected());
    type({259, 259});
    EXPECT_EQ(':', picker->selected());
    type({'&'});  // Transfer outside input windows: closes, ':' stands
    EXPECT_STREQ(":", form->getFieldText(-1).c_str());
    type({'*', '*'});
    picker = dynamic_cast<KX::SelectCharWindow*>(ui->GetActiveWindow());
    ASSERT_NE(nullptr, picker);
    KX::KeyEvent esc(27, BN_ESC);
    picker->handleEvent(&esc);
    pump();
    EXPECT_EQ(form, ui->GetActiveWindow());
    EXPECT_STREQ(":", form->getFieldText(-1).c_str());
}

TEST_F(FormTest, PickerDeliversWhenCoveredAndClosesWhenUncovered)
{
    LineForm* form = open();
    type({'*', '*', 258, 258});  // the byte before last, 0x88
    auto* picker = dynamic_cast<KX::SelectCharWindow*>(ui->GetActiveWindow());
    ASSERT_NE(nullptr, picker);
    auto* call = new Base(screen);
    call->push();
    pump();
    EXPECT_STREQ("\x88", form->getFieldText(-1).c_str());
    call->close();
    pump();
    EXPECT_EQ(form, ui->GetActiveWindow());
    EXPECT_STREQ("\x88", form->getFieldText(-1).c_str());
}

// A field never takes more than it holds: a text put into it is cut to its capacity (the form library
// would write past its buffer), and what is read stops at the buffer's end.
TEST_F(FormTest, AFieldTakesWhatItHoldsAndNoFieldBeyondTheFormIsRead)
{
    LineForm* form = open();
    const std::string longer(30, 'x');
    form->setFieldText(longer.c_str(), -1);  // 8 columns, no growth
    EXPECT_STREQ(std::string(8, 'x').c_str(), form->getFieldText(0).c_str());
    EXPECT_EQ(std::strlen(field_buffer(form->fields[0], 0)), 8u);
    EXPECT_STREQ("", form->getFieldText(1).c_str());
    EXPECT_STREQ("", form->getFieldText(7).c_str());
    // A field that grows to 20 and scrolls in its 8 columns.
    FIELD* growing = new_field(1, 8, 0, 0, 0, 0);
    field_opts_off(growing, O_STATIC);
    set_max_field(growing, 20);
    KX::FormWindow::putFieldText(growing, longer.c_str());
    EXPECT_EQ(std::strlen(field_buffer(growing, 0)), 20u);
    EXPECT_EQ(std::string(field_buffer(growing, 0)), std::string(20, 'x'));
    KX::FormWindow::putFieldText(growing, "short");
    EXPECT_EQ(std::string(field_buffer(growing, 0)).substr(0, 6), "short ");
    free_field(growing);
}

// A full field takes no character more, wherever its cursor stands: the key beeps and the text stays.
// In text entry the character being composed still steps through its letters in place.
TEST_F(FormTest, AFullFieldTakesNoCharacterMore)
{
    LineForm* form = open(false, 255);
    std::string typed;
    for (int i = 0; i < 260; ++i)
        typed += static_cast<char>('0' + (i * 7) % 10);
    for (char c : typed)
        type({c});
    EXPECT_EQ(typed.substr(0, 255), std::string(form->getFieldText(-1).c_str()));
    EXPECT_EQ(std::vector<unsigned>(5, 90), beeps);
    type({259});  // at the end: to the start, where a digit would push the text past the end
    EXPECT_EQ(0, form->col());
    type({'5'});
    EXPECT_EQ(typed.substr(0, 255), std::string(form->getFieldText(-1).c_str()));
    type({kFunc, '2'});
    EXPECT_EQ(typed.substr(0, 255), std::string(form->getFieldText(-1).c_str()));
    EXPECT_EQ(0, form->col());
    EXPECT_EQ(0, form->activeChar());
    ASSERT_NO_FATAL_FAILURE(close_and_delete(form));

    form = open();  // 8 columns, no growth
    type({'1', '2', '3', '4', '5', '6', '7', kFunc, '2'});
    EXPECT_STREQ("1234567a", form->getFieldText(-1).c_str());
    type({'2'});  // the last character, being composed, steps on
    EXPECT_STREQ("1234567b", form->getFieldText(-1).c_str());
    type({'3'});  // another key: the 'b' is taken, the 'd' has no room
    EXPECT_STREQ("1234567b", form->getFieldText(-1).c_str());
    EXPECT_EQ(0, form->activeChar());
    pass(form, 800);
    type({'3', '*'});
    EXPECT_STREQ("1234567b", form->getFieldText(-1).c_str());
    type({kFunc, '*', '*'});  // no star typed, so no picker: the text keeps its last character
    EXPECT_EQ(form, ui->GetActiveWindow());
    EXPECT_STREQ("1234567b", form->getFieldText(-1).c_str());
}

// A star is a character as any other: a full field refuses one, even one that follows a star, with
// the cursor anywhere in the text.
TEST_F(FormTest, AFullFieldRefusesAStarAfterAStar)
{
    LineForm* form = open();
    type({'1', '2', '3', '4', '5', '6', '7', kFunc, '*'});
    EXPECT_STREQ("1234567*", form->getFieldText(-1).c_str());
    type({259});  // at the end: to the start
    EXPECT_EQ(0, form->col());
    pass(form, 900);  // apart: no picker
    beeps.clear();
    type({'*'});
    EXPECT_EQ(form, ui->GetActiveWindow());
    EXPECT_STREQ("1234567*", form->getFieldText(-1).c_str());
    EXPECT_EQ(std::vector<unsigned> {90}, beeps);
}

// The one capital of capital-first entry, composed as the last character of a full field, is taken
// when the next key finds no room: lower case follows.
TEST_F(FormTest, ACapitalTakenAtTheEndOfAFullFieldEndsCapitalFirst)
{
    LineForm* form = open();
    type({'1', '2', '3', '4', '5', '6', '7', kFunc, '#', '2'});
    EXPECT_STREQ("1234567A", form->getFieldText(-1).c_str());
    type({'3'});
    EXPECT_STREQ("1234567A", form->getFieldText(-1).c_str());
    EXPECT_EQ(0, form->inputMode());
    EXPECT_EQ("F:abc", row(*form, 0).substr(11));
    type({258, '3'});  // the capital deleted, another letter in its place
    EXPECT_STREQ("1234567d", form->getFieldText(-1).c_str());
}

// An entry opened on a stored value gives that value back whole while its field's text is the one it
// was opened with, whatever keys moved the cursor or changed the text and changed it back.
TEST_F(FormTest, AnEntryGivesItsStoredValueBackWhileItsTextIsUnchanged)
{
    LineForm* form = open(false, 20);
    const KX::String stored = " a stored value longer than 20 ";
    form->preset(stored);
    EXPECT_STREQ("a stored value long", form->getFieldText(-1).c_str());
    EXPECT_STREQ(stored.c_str(), form->entered().c_str());
    type({259, 259, kFunc, kFunc});
    EXPECT_EQ(2, form->col());
    EXPECT_STREQ(stored.c_str(), form->entered().c_str());
    type({258});  // the 'a' before the cursor goes: the text changed
    EXPECT_STREQ("stored value long", form->entered().c_str());
    type({kFunc, '2'});  // an 'a' in its place: the text is the one opened again
    EXPECT_STREQ(stored.c_str(), form->entered().c_str());
    pass(form, 800);
    form->preset("");
    type({kFunc, '9'});
    EXPECT_STREQ("9", form->entered().c_str());
}

}  // namespace
