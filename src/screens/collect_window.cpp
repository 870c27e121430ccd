// The dialing screen's number entry and the hook events it sends.
#include "screens/collect_window.h"

#include <form.h>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/kx_locale.h"
#include "screens/call_screens.h"
#include "screens/entry_form.h"
#include "screens/screen_events.h"
#include "screens/volume_window.h"
#include "ui/line_view.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {
constexpr int kVolumeMs = 2000;
constexpr int kPoundKey = 35;

int digitTimeout()
{
    general_info_RA guard;
    return KXConfigManager::instance()->general_info().digits_timeout;
}
}  // namespace

CollectWindow::CollectWindow(Window* parent, KeyEvent* key, int line)
    : CollectWindow(parent->getScreen(), key, line)
{
}

CollectWindow::CollectWindow(Screen* screen, KeyEvent* key, int line)
    : DialWindow<FormWindow>(screen)
    , digit_timer_(this, false)
    , pound_timer_(this, false)
{
    if (line != 0)
        session_ = GetScreenSessionPort()->lineCall(line);
    // A private copy, since the key is replayed later, in activate; the destructor frees it if
    // that never happens.
    if (key != nullptr)
        pending_key_ = new KeyEvent(key->key(), key->getButton());
    digit_timeout_ = digitTimeout();
    form_ = postEntryForm(this, fields_, 0, 16, O_BLANK | O_AUTOSKIP | O_STATIC);
    field_ = fields_[0];
    showInputMode();
    subscribe(typeid(TelephonyEvent));
    func_state_ = isFuncMode();
    Diag("CollectWindow (%d) created", line);
}

CollectWindow::~CollectWindow()
{
    freeEntryForm(form_, fields_);
    // form_ belongs to the base class, whose destructor still runs after this one and must not
    // find the freed form.
    form_ = nullptr;
    delete pending_key_;
}

int CollectWindow::lineNumber() const
{
    LineSession* s = lineSessionOf(session_);
    return s != nullptr ? s->GetLineNumber() : 0;
}

void CollectWindow::showInputMode()
{
    const int line = lineNumber();
    const String header = line == 0 ? i18n("1. Call") : String::format(checkedFormat("%d. Call").c_str(), line);
    print(0, 0, header.c_str());
    FormWindow::showInputMode();
}

void CollectWindow::activate(Window* previous)
{
    Diag("CollectWindow activated");
    UIManager::instance()->SetUIState(3);
    // Telephony events handled while the window was covered may have set the flag; it then goes
    // now instead of coming back.
    if (isHandled()) {
        close();
        return;
    }
    FormWindow::activate(previous);
    setFuncState(false);
    // The member is cleared before the key is handled, so a further activation during the handling
    // neither replays the key nor frees it twice.
    if (pending_key_ != nullptr) {
        KeyEvent* key = pending_key_;
        pending_key_ = nullptr;
        TranslateKey(key);
        handleEvent(key);
        delete key;
    }
}

void CollectWindow::deactivate()
{
    DialWindow<FormWindow>::deactivate();
    digit_timer_.stop();
    Diag("CollectWindow deactivated");
}

void CollectWindow::onDestroy()
{
    pound_timer_.stop();
    FormWindow::onDestroy();
}

void CollectWindow::onNotify(KXEvent* event)
{
    // Listeners are called before the active window gets the event; skipping it here while active
    // keeps it from being handled twice.
    if (!isActive())
        handleEvent(event);
}

bool CollectWindow::handleEvent(KXEvent* event)
{
    if (digit_timer_.is(event) && isActive() && dialing_) {
        if (session_ == nullptr || !GetScreenSessionPort()->isTransferConsultCall(session_)) {
            Diag("CollectWindow: input timeout");
            // The time-out is turned into a send key, so the number goes out through processKey as
            // if the user had sent it. A transfer's consultation call is exempt.
            postEvent(new KeyEvent(kPoundKey, BN_SEND), true);
            return true;
        }
        Diag("CollectWindow: ignore input timeout for transfer consult call");
        return DialWindow<FormWindow>::handleEvent(event);
    }
    if (pound_timer_.is(event)) {
        Diag("CollectWindow: pound timer fired");
        pound_toggle_ = false;
        return true;
    }
    if (auto* tel = dynamic_cast<TelephonyEvent*>(event)) {
        if (handleTelephony(tel))
            return true;
    }
    return DialWindow<FormWindow>::handleEvent(event);
}

String CollectWindow::getNumber()
{
    // Validation makes the form library copy the text on screen into the field buffer; without it
    // the latest characters could be missing. The buffer is padded with blanks, hence the trim.
    formRequest(form_, REQ_VALIDATION);
    const char* buffer = field_buffer(field_, 0);
    return buffer != nullptr ? String::trim(buffer) : String();
}

void CollectWindow::post(int button, const String& number)
{
    GetScreenSessionPort()->postToCallControl(new HookEvent(button, number.empty() ? nullptr : number.c_str(), -1));
}

bool CollectWindow::processKey(KeyEvent* event)
{
    int b = event->getButton();
    const int tkey = event->key();
    if (b == BN_ESC && dialing_)
        return true;
    if (b == BN_CALC || b == BN_MENU)
        return false;
    if (b == BN_ENTER)
        b = BN_SEND;
    if (b == BN_POUND) {
        // In function mode the first press steps the input mode, 0 to 2 to 1 and back to 0, and a
        // second press within 400 ms acts as send. Once the timer has fired, the next press steps
        // the mode again. Outside function mode the key sends at once.
        if (isFuncMode()) {
            pound_timer_.stop();
            pound_timer_.start(kPoundMs);
            pound_toggle_ = !pound_toggle_;
            if (pound_toggle_) {
                input_mode_ = input_mode_ == 0 ? 2 : input_mode_ == 2 ? 1 : 0;
                showInputMode();
                return true;
            }
        }
        b = BN_SEND;
    }
    if (b == BN_SEND && !number_sent_ && first_key_ == -1)
        return true;
    if (!isHookButton(b) && b != BN_TRANS) {
        if (first_key_ == -1)
            first_key_ = tkey;
        // A further key restarts the wait, but just while dialing: digits typed before a line is
        // seized start no time-out.
        if (dialing_) {
            digit_timer_.stop();
            digit_timer_.start(digit_timeout_);
        }
        if (dialing_ && !dialing_notified_) {
            if (b == BN_UP || b == BN_DOWN) {
                (new VolumeWindow(this, false, kVolumeMs))->push();
                return true;
            }
            if (session_ != nullptr && isDialChar(tkey)) {
                dialing_notified_ = true;
                postEvent(new DialingEvent(lineNumber()), false);
            }
        }
        return FormWindow::processKey(event);
    }
    if (isLineButton(b)) {
        KXbaseSession* other = GetScreenSessionPort()->lineCall(b - 15);
        if (other != nullptr && GetScreenSessionPort()->callStatus(lineSessionOf(other)) == 0 && dialing_) {
            session_ = other;
            formRequest(form_, REQ_CLR_FIELD);
            showInputMode();
        }
    }
    // A hook key with nothing typed starts off-hook dialing and goes out bare. With "123" typed
    // first this is skipped, and the key carries the number below.
    if (first_key_ == -1 || (!dialing_ && getNumber().empty())) {
        first_key_ = tkey;
        dialing_ = true;
        post(b, String());
        return true;
    }
    const String number = getNumber();
    // Call control's echo of a seized line leaves digits typed before it to their running time-out. A
    // line seized elsewhere (the handset lifted while the start-up screen held the hook key back) can be
    // echoed after digits that opened this screen for pre-dialing: they dial from now on, as typed ones do.
    if (b == BN_SOFT_HOOK && !number.empty()) {
        if (!dialing_) {
            dialing_ = true;
            digit_timer_.stop();
            digit_timer_.start(digit_timeout_);
        }
        return true;
    }
    digit_timer_.stop();
    if ((dialing_ || !number.empty()) && (send_allowed_ || b != BN_SEND)) {
        // The number goes out once: after "123" went with one hook key, the next is posted bare.
        if (number_posted_) {
            post(b, String());
            return true;
        }
        post(b, number);
        if (!number.empty())
            number_posted_ = true;
        if (b == BN_SEND)
            send_allowed_ = false;
    }
    if (!number.empty() && b == BN_SEND)
        number_sent_ = true;
    return true;
}

bool CollectWindow::handleTelephony(TelephonyEvent* event)
{
    const bool mine = event->getSession() == session_;
    // The flag is set first so that a covered window, which is not closed here, goes at its next
    // activation.
    auto closeHere = [this] {
        markHandled(true);
        if (isActive())
            close();
    };
    switch (event->getType()) {
    case 0:
        if (!dialing_)
            return false;
        closeHere();
        return true;
    case 1:
        session_ = event->getSession();
        number_sent_ = false;
        dialing_notified_ = false;
        showInputMode();
        return true;
    case 3:
        digit_timer_.stop();
        return false;
    case 4:
        // The window is not closed here: false lets the event go on, and the flag closes the
        // window when it is next activated.
        markHandled(true);
        return false;
    case 5:
    case 17:
        if (!mine)
            return false;
        closeHere();
        return true;
    case 16:
        if (mine)
            closeHere();
        return false;
    default:
        return false;
    }
}

}  // namespace KX
