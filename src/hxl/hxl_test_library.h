// Test fixture that brings up the parts of the support library that strings and locks need.
#pragma once

#include <gtest/gtest.h>

#include "hxl/hxl_string.h"
#include "hxl/hxl_sync_objects.h"

// Starts the lock attribute and the string manager before each test and stops them after it.
class HXL_Library_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        hxl_init_sync_objects();
        HXL_String::start_string_manager();
    }
    void TearDown() override
    {
        HXL_String::stop_string_manager();
        hxl_fini_sync_objects();
    }
};
