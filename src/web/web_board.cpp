// The web pages' board over HardwareInfo and the switch driver.
#include "web/web_board.h"

#include <memory>

#include "hxl/hxl_exception.h"
#include "hxl/hxl_object_manager.h"
#include "web/web_debug_group.h"

void HardwareWebBoard::update_config()
{
    if (switch_)
        switch_->update_config();
}

bool HardwareWebBoard::portStatus(int port, PortStatus& status)
{
    if (!switch_)
        return false;
    try {
        status = switch_->GetPortStatus(port);
        return true;
    } catch (const HXL_Exception& e) {
        WEBS_LOG(1, "Port %d status: %s\n", port, e.what());
        return false;
    }
}

void webInstallHardwareBoard(TIpSwitch* ipSwitch)
{
    static std::unique_ptr<HardwareWebBoard> board;
    webInstallVlanBoard(nullptr);
    board.reset(ipSwitch ? new HardwareWebBoard(*HXL_Singleton<HardwareInfo>::instance(), ipSwitch) : nullptr);
    webInstallVlanBoard(board.get());
}
