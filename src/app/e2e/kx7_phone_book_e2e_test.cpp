// The program kx7 on the console under tmux: the menus' arrow mark in one column, the phone book's search
// opening its list at the first match, and the delete confirmation (No first, Yes empties the stored entry).
#include "app/e2e/kx7_stored_console.h"

namespace {

const char kBook[] =
    "[ADDRESS_BOOK]\nNAME01=Ann\nNUMBER01=200\nNAME02=Joe\nNUMBER02=300\nNAME03=John Smith\nNUMBER03=301\n";

using Kx7PhoneBook = Kx7StoredConsole;

// On the console the arrow mark is '>' in column 0 before the current item; the others have a blank
// there, so every label starts in column 1.
TEST_F(Kx7PhoneBook, DeleteFindsTheEntryAsksNoFirstAndYesEmptiesIt)
{
    start(kBook);
    ASSERT_TRUE(idle()) << display();
    function('+', "Menu            |>Phone Book     | Information    ");
    // The function mode stays on: '-' is Enter, '&' Escape, '+' Menu.
    key("-", "Phone Book      |>Search         | Add new contact");
    key("Down Down Down", "Phone Book      | Edit           |>Delete         ");
    // The search titled "Delete"; Enter on an empty text lists every entry, by name.
    key("-", "Delete     F:abc|>               |                ");
    key("-", ">Ann            | Joe            | John Smith     ");
    // No is chosen first: Enter at once deletes nothing.
    key("-", "Ann             |                |Delete? >No  Yes");
    key("-", "Phone Book      | Edit           |>Delete         ");
    key("-", "Delete     F:abc|>               |                ");
    key("-", ">Ann            | Joe            | John Smith     ");
    key("Down", " Ann            |>Joe            | John Smith     ");
    key("-", "Joe             |                |Delete? >No  Yes");
    key("Down", "Joe             |                |Delete?  No >Yes");
    key("Up", "Joe             |                |Delete? >No  Yes");
    key("Down", "Joe             |                |Delete?  No >Yes");
    key("-", "Phone Book      | Edit           |>Delete         ");
    // Leaving the menu saves: the entry is gone from the stored book, the others stay.
    keys("+");
    ASSERT_TRUE(idle()) << display();
    ASSERT_TRUE(kx7_e2e::wait_for([&] { return stored().find("NAME03=John Smith\n") != std::string::npos; }, 30))
        << stored();
    const std::string book = stored();
    EXPECT_EQ(book.find("Joe"), std::string::npos) << book;
    EXPECT_EQ(book.find("NUMBER02=300"), std::string::npos) << book;
    EXPECT_NE(book.find("NAME01=Ann\nNUMBER01=200\n"), std::string::npos) << book;
    EXPECT_NE(book.find("NUMBER03=301\n"), std::string::npos) << book;
}

// "jo" typed on the digit keys (5, then 6 three times) opens the list at the first name that begins
// with it; Escape goes back to the search, Escape again to the phone-book menu.
TEST_F(Kx7PhoneBook, SearchOpensTheListAtTheFirstMatch)
{
    start(kBook);
    ASSERT_TRUE(idle()) << display();
    function('+', "Menu            |>Phone Book     | Information    ");
    key("-", "Phone Book      |>Search         | Add new contact");
    key("-", "Search     F:abc|>               |                ");
    key("5 6 6 6", "Search     F:abc|>jo             |                ");
    key("-", " Ann            |>Joe            | John Smith     ");
    key("Down", " Ann            | Joe            |>John Smith     ");
    key("Down", ">Ann            | Joe            | John Smith     ");  // the list wraps
    key("'&'", "Search     F:abc|>jo             |                ");
    key("'&'", "Phone Book      |>Search         | Add new contact");
    keys("+");
    ASSERT_TRUE(idle()) << display();
}

}  // namespace
