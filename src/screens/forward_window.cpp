// The call-forward menu and destination form.
#include "screens/forward_window.h"

#include <form.h>

#include <cstdlib>
#include <cstring>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "hxl/hxl_assert.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "screens/call_screens.h"
#include "ui/ui_event.h"
#include "ui/window_events.h"

namespace KX {

constexpr int kMenuKeyCode = 274;
constexpr char kForwardMark = '\x8A';

// The form titles of conditions 1 to 3.
const char* const kForwardTitles[4] = {nullptr, "Forward\nall calls", "Forward\non no answer", "Forward\nwhen busy"};

void postForwardButton() { GetScreenSessionPort()->postToCallControl(new ButtonEvent(BN_FWD, -1)); }

ForwardWindow::ForwardWindow(Screen* screen)
    : MenuWindow(screen, "Menu")
{
    MenuItems items;
    addMenuItem(items, "Menu", i18n("off").c_str(), "0", i18n("Forward").c_str());
    addMenuItem(items, "Menu", i18n("all calls").c_str(), "1", "");
    addMenuItem(items, "Menu", i18n("on no answer").c_str(), "2", "");
    addMenuItem(items, "Menu", i18n("when busy").c_str(), "3", "");
    addItems(items, "$_");
    Diag("ForwardWindow created");
}

void ForwardWindow::paint()
{
    MenuWindow::paint();
    sip_config_RA guard;
    currentSubMenu()->selectItem(KXConfigManager::instance()->sip_config().fwd_condition);
}

bool ForwardWindow::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event); key != nullptr && key->getButton() == BN_FWD) {
        markHandled(true);
        closeSubMenu();
        return true;
    }
    return MenuWindow::handleEvent(event);
}

void ForwardWindow::onCommand(const char* key)
{
    if (std::strcmp(key, "0") == 0) {
        sip_config_WA guard;
        KXConfigManager::instance()->sip_config().fwd_condition = 0;
        // Call control is told before the menu closes: once the idle screen is back, the change is in force.
        postForwardButton();
        closeSubMenu();
        return;
    }
    (new ForwardForm(this, std::atoi(key)))->push();
}

}  // namespace KX

ForwardForm::ForwardForm(KX::ForwardWindow* owner, int condition)
    : KX::FormWindow(owner->getScreen(), 0, 0, 16, 3)
    , condition_(condition)
    , owner_(owner)
{
    field_ = new_field(1, 15, 0, 0, 0, 0);
    HXL_ASSERT(field_);
    field_opts_off(field_, O_AUTOSKIP);
    holdSettingText(field_, "SIP_CONFIG", "FWD_ADDRESS");
    fields_[0] = field_;
    form_ = new_form(fields_);
    HXL_ASSERT(form_);
    set_form_win(form_, cursesWindow());
    auto* sub = new KX::Window(this, 1, 2, 15, 1);
    set_form_sub(form_, sub->cursesWindow());
    post_form(form_);
    showInputMode();
    Diag("ForwardForm created");
}

ForwardForm::~ForwardForm()
{
    unpost_form(form_);
    free_form(form_);
    form_ = nullptr;
    free_field(field_);
}

void ForwardForm::showInputMode()
{
    clearLine(0);
    if (condition_ >= 1 && condition_ <= 3)
        print(0, 0, KX::i18n(KX::kForwardTitles[condition_]).c_str());
    const char mark[2] = {KX::kForwardMark, '\0'};
    print(0, 2, mark);
    KX::FormWindow::showInputMode();
    pos_form_cursor(form_);
}

void ForwardForm::paint()
{
    KX::FormWindow::paint();
    sip_config_RA guard;
    setFieldText(KXConfigManager::instance()->sip_config().fwd_address.c_str(), -1);
}

bool ForwardForm::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KX::KeyEvent*>(event)) {
        const int button = key->getButton();
        if (button == BN_ESC) {
            close();
            return true;
        }
        if (button == BN_MENU) {
            close();
            KX::KeyEvent menu(KX::kMenuKeyCode, BN_MENU);
            owner_->handleEvent(&menu);
            return true;
        }
        if (button == BN_ENTER) {
            markHandled(true);
            sip_config_WA guard;
            sip_config& config = KXConfigManager::instance()->sip_config();
            config.fwd_condition = condition_;
            const KX::String text = getFieldText(-1);
            if (text.empty())
                return true;
            config.fwd_address = text;
            // Told before the screens close: a call that comes once the idle screen is back is forwarded.
            KX::postForwardButton();
            close();
            owner_->closeSubMenu();
            return true;
        }
        if (KX::isMemButton(button)) {
            PartyRecord record;
            {
                address_book_RA guard;
                KXConfigManager::instance()->address_book().get_entry(record, button - BN_M01 + 1);
            }
            setFieldText(record.number().c_str(), -1);
            setFuncState(false);
            refresh(false);
            return true;
        }
    }
    if (auto* location = dynamic_cast<KX::DialLocationEvent*>(event)) {
        setFieldText(location->party().number().c_str(), -1);
        refresh(false);
        return true;
    }
    return KX::FormWindow::handleEvent(event);
}
