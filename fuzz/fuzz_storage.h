// A configuration store for the fuzz targets that keeps nothing: a save succeeds without a file.
#pragma once

#include "config/config_storage.h"

namespace fuzz {

class NoStorage : public ConfigStorage {
public:
    uint32_t Load(int, char*, uint32_t) override { return 0; }
    bool Save(int, const char*, uint32_t) override { return true; }
};

}  // namespace fuzz
