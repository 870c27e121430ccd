// The configuration stores' access to the board's flash partitions.
#pragma once

#include "config/config_storage.h"

// Opens the configuration's partitions as MtdPartition objects; installed with
// config_ports::install before the configuration manager starts.
class MtdConfigFlash : public ConfigFlashPort {
public:
    std::unique_ptr<ConfigPartition> Open(const char* name, bool writable) override;
};
