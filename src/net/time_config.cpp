// The learned clock frequency and the poll-spreading seed (kept in the process until the
// configuration sections are available).
#include "net/time_config.h"

#include <atomic>

namespace {
std::atomic<int> stored_frequency{0};
}

int pll_load_frequency()
{
    return stored_frequency.load();
}

void pll_store_frequency(int frequency)
{
    stored_frequency.store(frequency);
}

unsigned long phaselock_seed()
{
    return 0;
}
