// The phone book pages and forms over the configuration's address book.
#include "web/web_phonebook.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_fields.h"

namespace {

int selectedEntry = 0;

bool isListedIndex(int index) { return index >= 1 && index < address_book::MAX_ENTRIES; }

HXL_String twoDigits(int n)
{
    HXL_String s;
    s.format("%02d", n);
    return s;
}

::address_book& book() { return KXConfigManager::instance()->address_book(); }

// The refusals of the last save, shown by the next phone-book page.
FormMessage bookMessage;

// The posted name and number as the entry at index would store them; false (and nothing made) when
// either breaks its rule.
bool postedRecord(HTTP* http, int index, PartyRecord& record)
{
    PostedSettings posted(http, "ADDRESS_BOOK", bookMessage);
    const KX::String nameKey = KX::String::format("NAME%02d", index);
    const KX::String numberKey = KX::String::format("NUMBER%02d", index);
    HXL_String name, number;
    const bool nameOk = posted.value("name", nameKey.c_str(), name);
    const bool numberOk = posted.value("addr", numberKey.c_str(), number);
    if (!nameOk || !numberOk)
        return false;
    record.name_ = name;
    record.set_number(number);
    return true;
}

HXL_String nameInput(const HXL_String& value)
{
    return textInputHtml("name", value, false, int(webFieldLength("name")), 19, false, "");
}

HXL_String addrInput(const HXL_String& value)
{
    return textInputHtml("addr", value, false, int(webFieldLength("addr")), 45, false, "");
}

// The frame's answer for the page; empty when the name is not one of the frame's.
bool frameVar(const HXL_String& name, const char* page, HXL_String& value)
{
    value = getCommonVar(name, page);
    return !value.empty();
}

}  // namespace

int phoneBookSelected() { return selectedEntry; }

void resetPhoneBookState() { selectedEntry = 0; }

PbAddTemplateData::PbAddTemplateData()
{
    address_book_RA guard;
    avail_ = book().free_entries(free_);
}

HXL_String PbAddTemplateData::getVar(const HXL_String& name)
{
    HXL_String value;
    if (frameVar(name, "PhoneBook_Add", value))
        return value;
    if (name == "name")
        return nameInput("");
    if (name == "addr")
        return addrInput("");
    if (name == "loc") {
        HtmlSelect select("loc", false, "");
        if (free_.empty())
            select.addOption("0", "None available", true);
        for (size_t i = 0; i < free_.size(); ++i)
            select.addOption(twoDigits(free_[i]), twoDigits(free_[i]), i == 0);
        return select.close();
    }
    if (name == "avail")
        return intToString(avail_);
    if (name == "msg")
        return bookMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

PbListTemplateData::PbListTemplateData()
{
    {
        address_book_RA guard;
        const ::address_book& b = book();
        for (int i = 1; i < address_book::MAX_ENTRIES; ++i)
            if (!b.entries[i].name_.empty())
                rows_.push_back({b.entries[i].name_, b.entries[i].number(), i});
    }
    std::stable_sort(rows_.begin(), rows_.end(),
        [](const PbRow& a, const PbRow& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
}

bool PbListTemplateData::repeat(const HXL_String& name)
{
    if (name != "PhBk")
        return false;
    ++steps_;
    if (position_ < static_cast<int>(rows_.size()))
        ++position_;
    return current() != nullptr;
}

const PbRow* PbListTemplateData::current() const
{
    return position_ >= 0 && position_ < static_cast<int>(rows_.size()) ? &rows_[position_] : nullptr;
}

bool PbListTemplateData::rowVar(const HXL_String& name, HXL_String& value) const
{
    const PbRow* row = current();
    if (name == "name")
        value = row ? htmlEscape(row->name) : HXL_String();
    else if (name == "addr")
        value = row ? htmlEscape(row->addr) : HXL_String();
    else if (name == "loc")
        value = row ? twoDigits(row->index) : HXL_String();
    else
        return false;
    return true;
}

HXL_String PbEditTemplateData::getVar(const HXL_String& name)
{
    HXL_String value;
    if (frameVar(name, "PhoneBook_Edit", value) || rowVar(name, value))
        return value;
    if (name == "edit") {
        const PbRow* row = count_ > 0 ? current() : nullptr;
        if (!row)
            return HXL_String();
        value.format("<input type='submit' name='E%d' id='E%d' value='Edit' onClick='doEdit(%d);'>", row->index,
            row->index, row->index);
        return value;
    }
    if (name == "msg")
        return bookMessage.take();
    return unknownVar(name);
}

HXL_String PbEdit1TemplateData::getVar(const HXL_String& name)
{
    HXL_String value;
    if (frameVar(name, "PhoneBook_Edit", value))
        return value;
    const bool valid = isListedIndex(index_);
    if (name == "name" || name == "addr") {
        HXL_String text;
        if (valid) {
            address_book_RA guard;
            const PartyRecord& entry = book().entries[index_];
            text = name == "name" ? HXL_String(entry.name_) : HXL_String(entry.number());
        }
        return name == "name" ? nameInput(text) : addrInput(text);
    }
    if (name == "loc") {
        HtmlSelect select("loc", false, "");
        address_book_RA guard;
        for (int i = 1; i < address_book::MAX_ENTRIES; ++i) {
            if (i == index_) {
                HXL_String label;
                label.format("%02d *", i);
                select.addOption(intToString(i), label, true);
            } else if (book().is_free(i)) {
                select.addOption(intToString(i), twoDigits(i), false);
            }
        }
        return select.close();
    }
    if (name == "msg")
        return bookMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

HXL_String PbDeleteTemplateData::getVar(const HXL_String& name)
{
    HXL_String value;
    if (frameVar(name, "PhoneBook_Delete", value))
        return value;
    if (name == "del") {
        const PbRow* row = current();
        if (!row)
            return HXL_String();
        HXL_String box("del");
        box.append(twoDigits(row->index));
        return checkboxHtml(box, false, false, false);
    }
    if (rowVar(name, value))
        return value;
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pagePhoneBook(HTTP* http)
{
    switch (pageMemories().phoneBook) {
    case 1:
        pagePhoneBook_Edit(http);
        break;
    case 2:
        pagePhoneBook_Delete(http);
        break;
    default:
        pagePhoneBook_Add(http);
        break;
    }
}

void pagePhoneBook_Add(HTTP* http)
{
    PbAddTemplateData data;
    renderPage(http, "PhoneBook_Add", &data);
    pageMemories().phoneBook = 0;
}

void pagePhoneBook_Edit(HTTP* http)
{
    PbEditTemplateData data;
    selectedEntry = 0;
    renderPage(http, "PhoneBook_Edit", &data);
    pageMemories().phoneBook = 1;
}

void pagePhoneBook_Edit1(HTTP* http)
{
    if (!isListedIndex(selectedEntry)) {
        redirect("PhoneBook_Edit", http, false);
        return;
    }
    PbEdit1TemplateData data(selectedEntry);
    renderPage(http, "PhoneBook_Edit1", &data);
    pageMemories().phoneBook = 1;
}

void pagePhoneBook_Delete(HTTP* http)
{
    PbDeleteTemplateData data;
    renderPage(http, "PhoneBook_Delete", &data);
    pageMemories().phoneBook = 2;
}

void formPhoneBook_Add(HTTP* http)
{
    traceFormQuery("formPhoneBook_Add", http);
    if (formSaves(http)) {
        const int index = http->getIntVar("loc", 0);
        PartyRecord record;
        address_book_WA guard;
        // Only a free entry is filled: a stale page or "None available" (0) never overwrites one.
        if (isListedIndex(index) && book().is_free(index) && postedRecord(http, index, record))
            book().set_entry(index, record);
    }
    redirectNext(http);
}

void formPhoneBook_Edit(HTTP* http)
{
    traceFormQuery("formPhoneBook_Edit", http);
    const int index = http->getIntVar("selLoc", 0);
    selectedEntry = isListedIndex(index) ? index : 0;
    redirectNext(http);
}

void formPhoneBook_Edit1(HTTP* http)
{
    traceFormQuery("formPhoneBook_Edit1", http);
    if (formSaves(http)) {
        const int index = http->getIntVar("loc", 0);
        PartyRecord record;
        address_book_WA guard;
        // The voice-mail entry 0 is not this page's to write, and a move never lands on another entry.
        const bool moveOntoOther = selectedEntry != 0 && index != selectedEntry && !book().is_free(index);
        if (isListedIndex(index) && !moveOntoOther && postedRecord(http, index, record)) {
            book().set_entry(index, record);
            if (selectedEntry != 0 && selectedEntry != index)
                book().clear_entry(selectedEntry);
        }
    }
    selectedEntry = 0;
    redirectNext(http);
}

void formPhoneBook_Delete(HTTP* http)
{
    traceFormQuery("formPhoneBook_Delete", http);
    if (formSaves(http)) {
        int count;
        {
            address_book_RA guard;
            count = book().max_entries();
        }
        for (int i = 1; i < count; ++i) {
            HXL_String field("del");
            field.append(twoDigits(i));
            if (strcasecmp(http->getVar(field, "").c_str(), "on") == 0) {
                address_book_WA guard;
                book().clear_entry(i);
            }
        }
    }
    redirectNext(http);
}
