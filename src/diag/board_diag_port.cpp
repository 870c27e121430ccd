// The diagnostics' offer to the board drivers.
#include "diag/board_diag_port.h"

#include "diag/utm_link.h"

bool DiagBoardPort::utm_link_active() { return ::utm_link_active(); }

void DiagBoardPort::UTLog(unsigned number, const char* text) { ::UTLog(number, "%s", text); }

void DiagBoardPort::block_incoming_calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    guards_.push_back(std::make_unique<::block_incoming_calls>());
}

void DiagBoardPort::unblock_incoming_calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!guards_.empty())
        guards_.pop_back();
}
