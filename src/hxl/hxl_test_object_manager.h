// Test fixture that runs each test between a start and a stop of the whole support library.
#pragma once

#include <gtest/gtest.h>

#include "hxl/hxl_object_manager.h"

class HXL_Object_Manager_Test : public ::testing::Test {
protected:
    void SetUp() override { HXL_Object_Manager::start(); }
    void TearDown() override { HXL_Object_Manager::stop(); }
};
