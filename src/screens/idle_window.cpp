// The idle screen's drawing and keys.
#include "screens/idle_window.h"

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/cached_cast.h"
#include "runtime/kx_locale.h"
#include "screens/collect_window.h"
#include "screens/volume_window.h"
#include "ui/default_handler.h"
#include "ui/line_view.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {
constexpr int kColumns = 16;
constexpr int kVolumeMs = 2000;
constexpr int kFunctionKey = 331;
constexpr int kTelCallMissed = 13;
constexpr int kTelSetLocation = 30;

int rightColumn(const String& text) { return kColumns - static_cast<int>(text.length()); }
}  // namespace

IdleWindow::IdleWindow(Screen* screen)
    : DialWindow<UIWindow>(screen)
{
    Diag("IdleWindow created");
}

void IdleWindow::activate(Window* previous)
{
    UIManager::instance()->SetUIState(2);
    hideCursor();
    redraw();
    Diag("IdleWindow activated");
    (void)previous;
}

void IdleWindow::deactivate()
{
    DialWindow<UIWindow>::deactivate();
    Diag("IdleWindow deactivated");
}

void IdleWindow::paint()
{
    subscribe(typeid(TelephonyEvent));
    UIManager::instance()->GetDateTime(date_, time_, 0);
}

void IdleWindow::redraw()
{
    bool timeFirst;
    String greeting;
    {
        general_info_RA guard;
        const auto& info = KXConfigManager::instance()->general_info();
        timeFirst = info.isTimeFirst();
        greeting = String::substr(info.greeting_message.c_str(), 0, kColumns);
    }
    clear();
    KeyTranslator* translator = UIManager::instance()->GetKeyTranslator();
    if (translator != nullptr && translator->isFuncMode()) {
        const String f = i18n("F:abc");
        print(rightColumn(f), 0, f.c_str());
    } else {
        print(0, 0, greeting.c_str());
    }
    if (missed_calls_ == 1)
        print(0, 1, i18n("1 missed call").c_str());
    else if (missed_calls_ > 1)
        print(0, 1, String::format(checkedFormat("%d missed calls").c_str(), missed_calls_).c_str());
    const String& first = timeFirst ? time_ : date_;
    const String& second = timeFirst ? date_ : time_;
    print(0, 2, first.c_str());
    print(rightColumn(second), 2, second.c_str());
    refresh(false);
}

bool IdleWindow::handleEvent(KXEvent* event)
{
    auto* key = cached_cast<KeyEvent>(event);
    if (key != nullptr)
        missed_calls_ = 0;
    if (DialWindow<UIWindow>::handleEvent(event))
        return true;
    if (auto* time = cached_cast<TimeEvent>(event)) {
        date_ = time->date();
        time_ = time->time();
        redraw();
        return true;
    }
    if (key != nullptr) {
        const int tkey = key->key();
        const int b = key->getButton();
        const bool dialKey = tkey == '#' || (isDialChar(tkey) && tkey != kFunctionKey);
        if (!dialKey && !isHookButton(b)) {
            if (b == BN_DOWN || b == BN_UP) {
                (new VolumeWindow(this, false, kVolumeMs))->show();
                return true;
            }
            redraw();
            return false;
        }
        KeyTranslator* translator = UIManager::instance()->GetKeyTranslator();
        if (b == BN_HOOK && translator != nullptr && translator->isOnHook())
            return false;
        if (b == BN_SOFT_HOOK)
            return false;
        (new CollectWindow(getScreen(), key, 0))->show();
        return true;
    }
    if (auto* tel = cached_cast<TelephonyEvent>(event)) {
        if (tel->getType() == kTelSetLocation) {
            bool empty;
            {
                locations_RA guard;
                empty = KXConfigManager::instance()->locations().loc_list.empty();
            }
            if (empty) {
                Err("location list is empty");
                return false;
            }
            Window* menu = GetDefaultHandlerPort()->newLocationMenu();
            if (menu == nullptr)
                return false;
            menu->push();
            return true;
        }
    }
    return false;
}

void IdleWindow::onNotify(KXEvent* event)
{
    auto* tel = cached_cast<TelephonyEvent>(event);
    HXL_ASSERT(tel != nullptr);  // CAST(e, TelephonyEvent)
    if (tel != nullptr && tel->getType() == kTelCallMissed)
        ++missed_calls_;
}

}  // namespace KX
