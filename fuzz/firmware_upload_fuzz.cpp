// Fuzz target: arbitrary pieces of an upload handed to the firmware callback over the simulated device.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runtime/timer.h"
#include "sim/sim_board.h"
#include "sim/sim_fwu.h"
#include "web/user_mode.h"
#include "web/web_firmware_page.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    const std::string& root = fuzz::private_folder("kx7_fwu_fuzz_");
    if (root.empty())
        abort();
    sim::set_board_root(root.c_str());
    sim::add_firmware_device();
    static KX::QELTimer timer;
    setWebTimer(&timer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the piece size, as the upload parser's pieces vary.
    const size_t piece = 1 + data[0] % 32;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    resetFirmwareState();
    for (size_t at = 0; at < length; at += piece)
        if (!writeFirmwarePackage(text + at, int(length - at < piece ? length - at : piece)))
            break;
    resetFirmwareState();
    return 0;
}
