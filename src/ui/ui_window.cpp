// The screen base, the default-key-translator window and the beep.
#include "ui/ui_window.h"

#include <mutex>

#include "ui/ui_manager_impl.h"

namespace KX {

UIWindow::UIWindow(Screen* screen, int x, int y, int width, int height)
    : Window(screen, x, y, width, height)
    , KLog(uiDebugGroup())
{
    constructed();
}

UIWindow::UIWindow(Window* parent, int x, int y, int width, int height)
    : Window(parent, x, y, width, height)
    , KLog(uiDebugGroup())
{
    constructed();
}

void UIWindow::constructed()
{
    handled_ = false;
    exit_key_ = 0;
}

void UIWindow::doActivate(Window* previous)
{
    // Inside a base constructor the object is not yet of its most derived class, so the line that
    // names it is written when the complete screen is first activated.
    if (!announced_) {
        announced_ = true;
        Diag("%s constructed", name());
    }
    Window::doActivate(previous);
}

UIWindow::~UIWindow() = default;

void UIWindow::destroy() { GarbageCollector::instance()->Add(this); }

bool UIWindow::isUnused() { return useCount() < 1; }

void UIWindow::dispose()
{
    // Written here, while the object is still of its most derived class.
    Diag("%s destroyed", name());
    Window::deleteOnDrawingThread(this);
}

DefKeyTranslatorWindow::DefKeyTranslatorWindow(Screen* screen)
    : UIWindow(screen, 0, 0, 16, 3)
{
}

void DefKeyTranslatorWindow::activate(Window*)
{
    if (!isHandled()) {
        markHandled(true);
    } else {
        close();
    }
}

void DefKeyTranslatorWindow::paint()
{
    UIManager* ui = UIManager::instance();
    saved_translator_ = ui->SetKeyTranslator(ui->GetDefaultKeyTranslator());
}

void DefKeyTranslatorWindow::onDestroy()
{
    UIManager::instance()->SetKeyTranslator(saved_translator_);
    UIWindow::onDestroy();
}

bool DefKeyTranslatorWindow::TranslateKey(KeyEvent* event)
{
    return saved_translator_ != nullptr && saved_translator_->TranslateKey(event);
}
bool DefKeyTranslatorWindow::isFuncMode() { return saved_translator_ != nullptr && saved_translator_->isFuncMode(); }
bool DefKeyTranslatorWindow::isOnHook() { return saved_translator_ == nullptr || saved_translator_->isOnHook(); }
void DefKeyTranslatorWindow::setFuncKeyTime(int ms)
{
    if (saved_translator_ != nullptr)
        saved_translator_->setFuncKeyTime(ms);
}
void DefKeyTranslatorWindow::reset()
{
    if (saved_translator_ != nullptr)
        saved_translator_->reset();
}

namespace {

std::mutex g_beep_mutex;
std::function<void(unsigned)> g_beep_port;

}  // namespace

void SetBeepPort(std::function<void(unsigned ms)> port)
{
    std::lock_guard<std::mutex> lock(g_beep_mutex);
    g_beep_port = std::move(port);
}

void beep(unsigned ms)
{
    std::lock_guard<std::mutex> lock(g_beep_mutex);
    if (g_beep_port)
        g_beep_port(ms);
}

}  // namespace KX
