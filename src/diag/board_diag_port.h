// The diagnostics' offer to the board drivers: the unit-test link and the counted incoming call block.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "board/board_ports.h"
#include "diag/ping.h"

// Board drivers' view of the unit-test link and of the call block (each block holds one guard).
class DiagBoardPort : public BoardDiagPort {
public:
    bool utm_link_active() override;
    void UTLog(unsigned number, const char* text) override;
    void block_incoming_calls() override;
    void unblock_incoming_calls() override;

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<::block_incoming_calls>> guards_;
};
