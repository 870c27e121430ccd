// Phone book pages and forms through the front controller: lists, free indexes, moves, deletes, page memory.
#include "web/web_phonebook.h"

#include <gtest/gtest.h>

#include "web/page_data.h"
#include "web/web_session_test_env.h"

namespace {

class PhoneBook : public WebSessionTest {
protected:
    void SetUp() override
    {
        WebSessionTest::SetUp();
        resetPageMemories();
        resetPhoneBookState();
        login();
        output();
    }
    void TearDown() override
    {
        resetPageMemories();
        resetPhoneBookState();
        WebSessionTest::TearDown();
    }
    void put(int index, const char* name, const char* number)
    {
        address_book_WA guard;
        m_->address_book().set_entry(index, PartyRecord(nullptr, number, PartyRecord::CT_UNKNOWN, name));
    }
    void fill()
    {
        for (int i = 0; i < 100; ++i)
            put(i, "x", "1");
    }
    PartyRecord entry(int index)
    {
        address_book_RA guard;
        return m_->address_book().entries[index];
    }
};

TEST_F(PhoneBook, ListsSortByNameBytewiseStableAndEscaped)
{
    put(3, "bob", "300");
    put(7, "Alice", "sip:700@example.com");
    put(2, "alice", "200");
    put(20, "Zed", "2020");
    put(9, "Zed", "909");
    put(11, "", "1111");  // a number without a name is not listed
    put(15, "<b>&'", "1<5");
    const std::string expected =
        "<tr><td>15</td><td>&lt;b&gt;&amp;&#39;</td><td>1&lt;5</td><td><input type='submit' name='E15' id='E15' "
        "value='Edit' onClick='doEdit(15);'></td></tr>\n"
        "<tr><td>07</td><td>Alice</td><td>sip:700@example.com</td><td><input type='submit' name='E7' id='E7' "
        "value='Edit' onClick='doEdit(7);'></td></tr>\n"
        "<tr><td>09</td><td>Zed</td><td>909</td><td><input type='submit' name='E9' id='E9' value='Edit' "
        "onClick='doEdit(9);'></td></tr>\n"
        "<tr><td>20</td><td>Zed</td><td>2020</td><td><input type='submit' name='E20' id='E20' value='Edit' "
        "onClick='doEdit(20);'></td></tr>\n"
        "<tr><td>02</td><td>alice</td><td>200</td><td><input type='submit' name='E2' id='E2' value='Edit' "
        "onClick='doEdit(2);'></td></tr>\n"
        "<tr><td>03</td><td>bob</td><td>300</td><td><input type='submit' name='E3' id='E3' value='Edit' "
        "onClick='doEdit(3);'></td></tr>\n</table>";
    WebAnswer edit = page("PhoneBook_Edit");
    EXPECT_TRUE(has(edit, "<th></th></tr>\n" + expected)) << edit.out;
    EXPECT_FALSE(has(edit, "1111"));

    WebAnswer del = page("PhoneBook_Delete");
    EXPECT_TRUE(has(del,
        "<tr><td><input type=checkbox id='del07' name='del07'></td><td>07</td><td>Alice</td>"
        "<td>sip:700@example.com</td></tr>\n<tr><td><input type=checkbox id='del09' name='del09'>"))
        << del.out;
    EXPECT_TRUE(has(del, "<td>bob</td><td>300</td></tr>\n</table>"));
}

TEST_F(PhoneBook, EmptyAndFullBooks)
{
    WebAnswer edit = page("PhoneBook_Edit");
    EXPECT_TRUE(has(edit, "<th></th></tr>\n</table>")) << edit.out;
    EXPECT_TRUE(has(page("PhoneBook_Delete"), "<th>Number</th></tr>\n</table>"));
    // Entry 0 holds the voice mail: 1 .. 99 are offered, the first selected.
    WebAnswer add = page("PhoneBook_Add");
    EXPECT_TRUE(has(add, "<span id=\"avail\">99</span>"));
    EXPECT_TRUE(has(add,
        "<select size='1' name='loc' id='loc'>\r\n<option value='01' SELECTED>01</option>\r\n"
        "<option value='02'>02</option>\r\n"));
    EXPECT_TRUE(has(add, "<option value='99'>99</option>\r\n</select>"));
    EXPECT_FALSE(has(add, "value='00'"));
    EXPECT_TRUE(has(add, "<input type='text' name='name' id='name' maxlength='128' size='19'>"));
    EXPECT_TRUE(has(add, "<input type='text' name='addr' id='addr' maxlength='256' size='45'>"));
    EXPECT_TRUE(has(add, "<input type='submit' id='Save' name='Save' value='Update'>"));

    fill();
    add = page("PhoneBook_Add");
    EXPECT_TRUE(has(add,
        "<select size='1' name='loc' id='loc'>\r\n<option value='0' SELECTED>None available"
        "</option>\r\n</select>"))
        << add.out;
    EXPECT_TRUE(has(add, "<span id=\"avail\">0</span>"));
}

TEST_F(PhoneBook, AddStoresOnlyAtAFreeIndex)
{
    put(5, "kept", "555");
    const struct {
        const char* loc;
        const char* save;
        int index;
        bool stored;
    } rows[] = {
        {"12", "Update", 12, true},
        {"99", "Update", 99, true},
        {"5", "Update", 5, false},
        {"0", "Update", 0, false},
        {"100", "Update", 99, true},
        {"-1", "Update", 1, false},
        {"13", "update", 13, false},
        {"14", "", 14, false},
        {"abc", "Update", 0, false},
    };
    for (const auto& row : rows) {
        const PartyRecord before = entry(row.index);
        WebAnswer a = post(
            {{"form", "PhoneBook_Add"}, {"Save", row.save}, {"name", "New"}, {"addr", "sip:42@x"}, {"loc", row.loc}});
        EXPECT_TRUE(goesTo(a, "PhoneBook_Add")) << row.loc;
        const PartyRecord after = entry(row.index);
        if (row.stored) {
            EXPECT_STREQ(after.name_.c_str(), "New") << row.loc;
            EXPECT_STREQ(after.number().c_str(), "sip:42@x");
            EXPECT_STREQ(after.digits().c_str(), "42");
        } else {
            EXPECT_TRUE(after == before) << row.loc << " " << row.save;
        }
    }
    EXPECT_STREQ(entry(0).number().c_str(), "*86");
    EXPECT_STREQ(entry(5).name_.c_str(), "kept");
    EXPECT_TRUE(goesTo(post({{"form", "PhoneBook_Add"}, {"nextAction", "main"}}), "main"));
}

TEST_F(PhoneBook, EditMovesAnEntryAndClearsTheSelection)
{
    put(5, "five", "500");
    put(6, "six", "600");
    WebAnswer a = post({{"form", "PhoneBook_Edit"}, {"selLoc", "5"}, {"nextAction", "PhoneBook_Edit1"}});
    EXPECT_TRUE(goesTo(a, "PhoneBook_Edit1"));
    EXPECT_EQ(phoneBookSelected(), 5);
    WebAnswer e1 = page("PhoneBook_Edit1");
    EXPECT_TRUE(has(e1, "<input type='text' name='name' id='name' value='five' maxlength='128' size='19'>")) << e1.out;
    EXPECT_TRUE(has(e1, "<input type='text' name='addr' id='addr' value='500' maxlength='256' size='45'>"));
    EXPECT_TRUE(has(e1,
        "<option value='4'>04</option>\r\n<option value='5' SELECTED>05 *</option>\r\n"
        "<option value='7'>07</option>\r\n"));
    EXPECT_TRUE(has(e1, "<option value='1'>01</option>"));
    EXPECT_FALSE(has(e1, "value='0'"));
    EXPECT_FALSE(has(e1, "value='6'"));

    // A stale page cannot move the entry onto another one.
    post({{"form", "PhoneBook_Edit1"}, {"Save", "Update"}, {"name", "five"}, {"addr", "500"}, {"loc", "6"}});
    EXPECT_STREQ(entry(6).name_.c_str(), "six");
    EXPECT_STREQ(entry(5).name_.c_str(), "five");
    EXPECT_EQ(phoneBookSelected(), 0);

    post({{"form", "PhoneBook_Edit"}, {"selLoc", "5"}});
    post({{"form", "PhoneBook_Edit1"}, {"Save", "Update"}, {"name", "FIVE"}, {"addr", "501"}, {"loc", "12"}});
    EXPECT_STREQ(entry(12).name_.c_str(), "FIVE");
    EXPECT_STREQ(entry(12).number().c_str(), "501");
    EXPECT_TRUE(entry(5).name_.empty() && entry(5).number().empty());
    EXPECT_EQ(phoneBookSelected(), 0);
    // Submitting the page again stores again and empties nothing else.
    post({{"form", "PhoneBook_Edit1"}, {"Save", "Update"}, {"name", "again"}, {"addr", "502"}, {"loc", "12"}});
    EXPECT_STREQ(entry(12).name_.c_str(), "again");
    EXPECT_STREQ(entry(6).name_.c_str(), "six");

    // Saving at its own index changes only that entry; the voice-mail entry is never written.
    post({{"form", "PhoneBook_Edit"}, {"selLoc", "6"}});
    post({{"form", "PhoneBook_Edit1"}, {"Save", "Update"}, {"name", "six2"}, {"addr", "6"}, {"loc", "6"}});
    EXPECT_STREQ(entry(6).name_.c_str(), "six2");
    post({{"form", "PhoneBook_Edit"}, {"selLoc", "6"}});
    post({{"form", "PhoneBook_Edit1"}, {"Save", "Update"}, {"name", "vm"}, {"addr", "1"}, {"loc", "0"}});
    EXPECT_STREQ(entry(0).number().c_str(), "*86");
    EXPECT_STREQ(entry(6).name_.c_str(), "six2");
}

TEST_F(PhoneBook, SelectionOutsideTheListIsNone)
{
    put(5, "five", "500");
    for (const char* sel : {"0", "100", "-1", "abc", ""}) {
        post({{"form", "PhoneBook_Edit"}, {"selLoc", sel}});
        EXPECT_EQ(phoneBookSelected(), 0) << sel;
        EXPECT_TRUE(goesTo(page("PhoneBook_Edit1"), "PhoneBook_Edit")) << sel;
    }
    for (const char* sel : {"1", "99"}) {
        post({{"form", "PhoneBook_Edit"}, {"selLoc", sel}});
        EXPECT_EQ(phoneBookSelected(), atoi(sel));
    }
    // Showing the edit list clears the selection.
    page("PhoneBook_Edit");
    EXPECT_EQ(phoneBookSelected(), 0);
}

TEST_F(PhoneBook, DeleteEmptiesOnlyTickedEntries)
{
    for (int i = 1; i <= 11; ++i)
        put(i, "n", "1");
    put(99, "last", "99");
    post({{"form", "PhoneBook_Delete"}, {"Save", "Update"}, {"del03", "on"}, {"del10", "ON"}, {"del04", "off"},
        {"del3", "on"}, {"del00", "on"}, {"del99", "On"}});
    for (int i = 1; i <= 11; ++i)
        EXPECT_EQ(entry(i).name_.empty(), i == 3 || i == 10) << i;
    EXPECT_TRUE(entry(99).name_.empty());
    EXPECT_STREQ(entry(0).number().c_str(), "*86");
    post({{"form", "PhoneBook_Delete"}, {"del05", "on"}});
    EXPECT_FALSE(entry(5).name_.empty());
}

TEST_F(PhoneBook, EntryPageShowsThePageShownLast)
{
    const struct {
        const char* action;
        const char* title;
    } rows[] = {
        {"PhoneBook", "Phone book: add"},
        {"PhoneBook_Delete", "Phone book: delete"},
        {"PhoneBook", "Phone book: delete"},
        {"PhoneBook_Edit", "Phone book: edit<"},
        {"PhoneBook", "Phone book: edit<"},
        {"PhoneBook_Add", "Phone book: add"},
        {"PhoneBook", "Phone book: add"},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(has(page(row.action), row.title)) << row.action << " " << row.title;
    put(4, "four", "4");
    post({{"form", "PhoneBook_Edit"}, {"selLoc", "4"}});
    page("PhoneBook_Add");
    page("PhoneBook_Edit1");
    EXPECT_EQ(pageMemories().phoneBook, 1);
    EXPECT_STREQ(webUserMode()->returnPage().c_str(), "kx7config?action=PhoneBook");
}

TEST_F(PhoneBook, FormQueryTraceMasksPasswords)
{
    RecordingHTTP http;
    http.query = "form=PhoneBook_Add&password=a&password1=b&password2=c&auth_password=d&name=x";
    webs().settings().max_level = 1;
    traceFormQuery("formPhoneBook_Add", &http);
    EXPECT_EQ(output().find("QUERY"), std::string::npos);
    webs().settings().max_level = 3;
    traceFormQuery("formPhoneBook_Add", &http);
    EXPECT_NE(output().find("formPhoneBook_Add: QUERY=form=PhoneBook_Add&password=********&password1=********&"
                            "password2=********&auth_password=********&name=x"),
        std::string::npos);
}

TEST_F(PhoneBook, DefaultTemplateAnswersTheFrameAndMarksUnknownNames)
{
    DefaultTemplate data("MainMenu");
    EXPECT_STREQ(data.getVar("nosuch").c_str(), "?nosuch");
    EXPECT_STREQ(data.getVar("actLogout").c_str(), "Logout");
    EXPECT_FALSE(data.getVar("sidemenu").empty());
    EXPECT_NE(data.getVar("sidemenu").c_str()[0], '?');
    PbAddTemplateData add;
    EXPECT_STREQ(add.getVar("edit").c_str(), "?edit");
    EXPECT_FALSE(add.repeat("PhBk"));
    const SectionPageMemories fresh;
    EXPECT_EQ(fresh.info + fresh.logs + fresh.phoneBook + fresh.userSettings + fresh.pSettings, 0);
    EXPECT_EQ(fresh.maint, 7);
}

}  // namespace
