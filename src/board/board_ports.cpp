// Installation points of the services the board drivers call in higher subsystems.
#include "board/board_ports.h"

#include <cstdio>

#include "hxl/hxl_sync_objects.h"

namespace {

// A DSP manager stand-in that does nothing.
class NoDsp : public BoardDspPort {
public:
    void Initialize() override { }
    void Shutdown() override { }
    void Connect(int) override { }
    void SetVolume(int) override { }
    void set_mic_on(bool, int) override { }
};

NoDsp no_dsp;
BoardDspPort* dsp_port = nullptr;
BoardDiagPort* diag_port = nullptr;

}  // namespace

namespace board_ports {

void install(BoardDspPort* port) { hxl_atomic_store(&dsp_port, port); }

void install(BoardDiagPort* port) { hxl_atomic_store(&diag_port, port); }

BoardDspPort* dsp()
{
    BoardDspPort* p = hxl_atomic_load(&dsp_port);
    return p ? p : &no_dsp;
}

bool utm_link_active()
{
    BoardDiagPort* p = hxl_atomic_load(&diag_port);
    return p && p->utm_link_active();
}

void UTLog(unsigned number, const char* format, ...)
{
    BoardDiagPort* p = hxl_atomic_load(&diag_port);
    if (!p || !p->utm_link_active())
        return;
    char text[1025];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    p->UTLog(number, text);
}

void block_incoming_calls()
{
    if (BoardDiagPort* p = hxl_atomic_load(&diag_port))
        p->block_incoming_calls();
}

void unblock_incoming_calls()
{
    if (BoardDiagPort* p = hxl_atomic_load(&diag_port))
        p->unblock_incoming_calls();
}

}  // namespace board_ports

void KX::SelfTestUI::print(int column, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(column, line, format, args);
    va_end(args);
}

void KX::SelfTestUI::printAt(int column, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(column, line, format, args);
    va_end(args);
}
