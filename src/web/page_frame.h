// The common frame of every page: side menu, breadcrumb, phone name, charset, logout entry, form token.
#pragma once

#include <cstdint>

#include "hxl/kx_string.h"

// One entry of the side menu; a row without a label is never shown.
struct MenuRow {
    int32_t level;
    int32_t group;
    bool visible;
    const char* action;
    const char* label;
};

// The menu rows in order, ended by a row whose action is null.
extern MenuRow sideMenuTable[];

// The value of a common template variable for the page; empty when the name is not one.
KX::String getCommonVar(const KX::String& name, const KX::String& page);
// Throw HXL_Exception when the page has no row.
KX::String buildSideMenu(const KX::String& page);
KX::String buildTopPath(const KX::String& page);
MenuRow* findMenuRow(const KX::String& page);
MenuRow* findMenuParent(MenuRow* row);
void expandMenuRow(MenuRow* row);
