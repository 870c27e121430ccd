// A console phone UI for terminal tests: opens the UI on the console terminal, shows a title, and
// writes each key the UI receives to a file ("key <code> <button> <ms>") until the key q.
#include <ncurses.h>

#include <cstdio>

#include "hxl/hxl_object_manager.h"
#include "runtime/kx_monitor.h"
#include "runtime/kx_time.h"
#include "ui/std_terminal.h"
#include "ui/ui_event.h"
#include "ui/ui_manager_impl.h"

namespace {

class Title : public KX::NonDispatchEvent {
public:
    void handle() override
    {
        mvaddstr(1, 2, "kx7 console");
        refresh();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    FILE* out = fopen(argv[1], "w");
    if (out == nullptr)
        return 2;
    setbuf(out, nullptr);
    HXL_Object_Manager::start();
    KX::Monitor done;
    bool quit = false;
    KX::StdTerminal terminal("xterm");
    KX::UIManagerImpl* ui = KX::UIManagerImpl::instance();
    ui->SetDefaultHandler([&](KXEvent* event) {
        if (auto* key = dynamic_cast<KX::KeyEvent*>(event)) {
            fprintf(out, "key %d %d %u\n", key->key(), key->getButton(), now_ms());
            if (key->key() == 'q') {
                KX::MonitorLock lock(done);
                quit = true;
                lock.notify_all();
            }
        }
    });
    ui->Initialize(&terminal);
    ui->Post(new Title, false);
    {
        KX::MonitorLock lock(done);
        while (!quit)
            lock.wait(0);
    }
    terminal.Shutdown();
    ui->Shutdown();
    fprintf(out, "done\n");
    fclose(out);
    return 0;
}
