// The phone book pages and forms: add, edit list, edit one entry, delete, and the section entry page.
#pragma once

#include <vector>

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// One listed entry of the edit and delete lists.
struct PbRow {
    HXL_String name;
    HXL_String addr;
    int index;
};

// The add page: the free indexes, read once.
class PbAddTemplateData : public TemplateData {
public:
    PbAddTemplateData();
    HXL_String getVar(const HXL_String& name) override;

private:
    int avail_ = 0;
    std::vector<int> free_;
};

// The listed entries (1 .. 99 with a name) sorted by name, byte-wise and stable, walked by "PhBk".
class PbListTemplateData : public TemplateData {
public:
    PbListTemplateData();
    bool repeat(const HXL_String& name) override;

protected:
    // The row variables "name", "addr", "loc" of the current row; false for other names.
    bool rowVar(const HXL_String& name, HXL_String& value) const;
    const PbRow* current() const;

    std::vector<PbRow> rows_;
    int position_ = -1;
    int steps_ = 0;
};

// The edit list: rows with their edit buttons.
class PbEditTemplateData : public PbListTemplateData {
public:
    PbEditTemplateData()
        : count_(static_cast<int>(rows_.size()))
    {
    }
    HXL_String getVar(const HXL_String& name) override;

private:
    int count_;
};

// The edit page of one entry, read from the configuration at each variable.
class PbEdit1TemplateData : public TemplateData {
public:
    explicit PbEdit1TemplateData(int index)
        : index_(index)
    {
    }
    HXL_String getVar(const HXL_String& name) override;

private:
    int index_;
};

// The delete list: rows with their check boxes.
class PbDeleteTemplateData : public PbListTemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

void pagePhoneBook(HTTP* http);
void pagePhoneBook_Add(HTTP* http);
void pagePhoneBook_Edit(HTTP* http);
void pagePhoneBook_Edit1(HTTP* http);
void pagePhoneBook_Delete(HTTP* http);
void formPhoneBook_Add(HTTP* http);
void formPhoneBook_Edit(HTTP* http);
void formPhoneBook_Edit1(HTTP* http);
void formPhoneBook_Delete(HTTP* http);

// The entry chosen for editing, 0 for none.
int phoneBookSelected();
// Forgets the selection (tests: a restart of the phone).
void resetPhoneBookState();
