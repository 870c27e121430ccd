// Registry of the interfaces that upper subsystems hand to the runtime.
#include "runtime/upper_ports.h"

#include <atomic>

#include "runtime/event.h"

namespace KX {

namespace {
// Keeps one pointer per port in process-wide atomics, so threads can register and look up without
// a lock. Nothing here owns or deletes a port, and a getter returns null until one is set.
std::atomic<UIPort*> g_ui_port {nullptr};
std::atomic<SessionLineReader> g_line_reader {nullptr};
std::atomic<RegistrationPort*> g_registration_port {nullptr};
}  // namespace

void SetUIPort(UIPort* port) { g_ui_port.store(port); }
UIPort* GetUIPort() { return g_ui_port.load(); }

void PostToUI(KXEvent* event, bool front)
{
    if (event == nullptr)
        return;
    // Loads the pointer once, so the null test and the call use the same port.
    if (UIPort* port = GetUIPort()) {
        port->Post(event, front);
    } else {
        event->release();
    }
}

void SetSessionLineReader(SessionLineReader reader) { g_line_reader.store(reader); }
SessionLineReader GetSessionLineReader() { return g_line_reader.load(); }

void SetRegistrationPort(RegistrationPort* port) { g_registration_port.store(port); }
RegistrationPort* GetRegistrationPort() { return g_registration_port.load(); }

}  // namespace KX
