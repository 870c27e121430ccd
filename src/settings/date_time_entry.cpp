// The date and time entry screens.
#include "settings/date_time_entry.h"

#include <form.h>
#include <sys/time.h>

#include <cstdlib>
#include <vector>

#include "hxl/hxl_time_zone.h"
#include "net/time_service.h"
#include "runtime/button_codes.h"
#include "runtime/events.h"
#include "runtime/kx_locale.h"
#include "ui/key_translator.h"
#include "ui/ui_event.h"

using namespace KX;

namespace {

constexpr unsigned kBeepMs = 90;

// The phone's local time now (the time service's clock).
tm localNow()
{
    tm local {};
    hxl_localtime(::TimeService::GetTime(), &local);
    return local;
}

// The translated header on rows 0 and 1.
void header(Window& w, const char* text)
{
    std::vector<String> rows;
    String::split(i18n(text).c_str(), rows, "\n", 2);
    for (size_t i = 0; i < rows.size() && i < 2; ++i)
        w.print(0, int(i), rows[i].c_str());
}

// A two-digit field at the column whose blanking on the first typed character is off.
fieldnode* digitField(int column)
{
    fieldnode* field = new_field(1, 2, 0, column, 0, 0);
    field_opts_off(field, O_BLANK);
    return field;
}

// Events the entry screens leave to the UI manager: telephony events and the hook and line buttons.
bool passesOn(KXEvent* event)
{
    if (dynamic_cast<TelephonyEvent*>(event) != nullptr)
        return true;
    auto* key = dynamic_cast<KeyEvent*>(event);
    return key != nullptr && (isHookButton(key->getButton()) || isLineButton(key->getButton()));
}

// Enter on a form: a valid entry closes it confirmed; an invalid one beeps and the form stays.
void confirm(UIWindow& form, bool valid)
{
    if (valid) {
        form.markHandled(true);
        form.close();
    } else {
        KX::beep(kBeepMs);
    }
}

bool isEnter(const KeyEvent& key) { return key.key() == 13; }
bool isEsc(const KeyEvent& key) { return key.key() == 27; }
bool isDown(const KeyEvent& key) { return key.key() == 258 || key.key() == 276; }
bool isUp(const KeyEvent& key) { return key.key() == 259 || key.key() == 275; }

}  // namespace

EnterDay::EnterDay(Window* opener)
    : FormWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
{
    fields_[0] = digitField(0);
    set_field_buffer(fields_[0], 0, String::format("%02d", localNow().tm_mday).c_str());
    form_ = new_form(fields_);
    set_form_win(form_, cursesWindow());
    auto* inner = new Window(this, 1, 2, 15, 1);  // a child: deleted with this window
    set_form_sub(form_, inner->cursesWindow());
    post_form(form_);
    header(*this, "Enter date:\nDay:");
    print(0, 2, "\x8a");
    Diag("EnterDay created");
}

EnterDay::~EnterDay()
{
    unpost_form(form_);
    free_form(form_);
    free_field(fields_[0]);
}

void EnterDay::putChar(int code) { driveForm(code); }

bool EnterDay::isValid()
{
    const int day = std::atoi(getFieldText(0).c_str());
    return day >= 1 && day <= 31;
}

bool EnterDay::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (isEnter(*key)) {
            confirm(*this, isValid());
            return true;
        }
        if (isEsc(*key)) {
            close();
            return true;
        }
    }
    const bool handled = FormWindow::handleEvent(event);
    form_driver(form_, REQ_VALIDATION);
    return handled;
}

void EnterDay::onDestroy()
{
    day_ = isHandled() ? std::atoi(getFieldText(0).c_str()) : -1;
    FormWindow::onDestroy();
}

EnterTime::EnterTime(Window* opener)
    : FormWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
{
    const tm now = localNow();
    const int values[3] = {now.tm_hour, now.tm_min, now.tm_sec};
    for (int i = 0; i < 3; ++i) {
        fields_[i] = digitField(3 * i);
        set_field_buffer(fields_[i], 0, String::format("%02d", values[i]).c_str());
    }
    form_ = new_form(fields_);
    set_form_win(form_, cursesWindow());
    auto* inner = new Window(this, 1, 1, 15, 1);  // a child: deleted with this window
    set_form_sub(form_, inner->cursesWindow());
    post_form(form_);
    print(0, 0, i18n("Enter time:").c_str());
    print(0, 1, "\x8a");
    print(3, 1, ":");
    print(6, 1, ":");
    Diag("EnterTime created");
}

EnterTime::~EnterTime()
{
    unpost_form(form_);
    free_form(form_);
    for (int i = 0; i < 3; ++i)
        free_field(fields_[i]);
}

void EnterTime::putChar(int code) { driveForm(code); }

int EnterTime::fieldValue(int index) { return std::atoi(getFieldText(index).c_str()); }

bool EnterTime::isValid()
{
    const int hour = fieldValue(0), minute = fieldValue(1), second = fieldValue(2);
    return hour >= 0 && hour <= 24 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool EnterTime::handleEvent(KXEvent* event)
{
    if (passesOn(event))
        return false;
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return FormWindow::handleEvent(event);
    if (isEnter(*key)) {
        confirm(*this, isValid());
    } else if (isEsc(*key)) {
        close();
    } else if (isDown(*key)) {
        // Back one character; from a field's first character to the previous field's second.
        if (cursorColumn() == 0) {
            driveForm(REQ_PREV_FIELD);
            driveForm(REQ_BEG_FIELD);
            driveForm(REQ_NEXT_CHAR);
        } else {
            driveForm(REQ_PREV_CHAR);
        }
    } else if (isUp(*key)) {
        // Forward one character; from a field's second character to the next field's first.
        driveForm(cursorColumn() >= 1 ? REQ_NEXT_FIELD : REQ_NEXT_CHAR);
        if (cursorColumn() != 0 && cursorColumn() != 1)
            driveForm(REQ_BEG_FIELD);
    } else {
        return FormWindow::handleEvent(event);
    }
    refresh(false);
    return true;
}

void EnterTime::onDestroy()
{
    if (isHandled()) {
        hour_ = fieldValue(0);
        minute_ = fieldValue(1);
        second_ = fieldValue(2);
    } else {
        hour_ = minute_ = second_ = -1;
    }
    FormWindow::onDestroy();
}

EnterDate::EnterDate(Window* opener)
    : UIWindow(opener->getScreen(), 0, 0, 16, 3)
    , MenuTag(true)
    , owner_(opener)
{
    const tm now = localNow();
    day_ = now.tm_mday;
    month_ = now.tm_mon;
    year_ = now.tm_year + 1900 < kFirstYear ? kFirstYear : now.tm_year + 1900;
    draw();
}

void EnterDate::draw()
{
    clear();
    if (step_ == 0) {
        header(*this, "Enter date:\nMonth:");
        tm shown {};
        shown.tm_mday = day_;
        shown.tm_mon = month_;
        shown.tm_year = year_ - 1900;
        char name[64] = "";
        strftime(name, sizeof name, "%B", &shown);
        printf(0, 2, "\x8a%s", name);
    } else {
        header(*this, "Enter date:\nYear:");
        printf(0, 2, "\x8a%d", year_);
    }
    refresh(false);
}

void EnterDate::paint() { (new EnterDay(owner_))->push(); }

void EnterDate::activate(Window* previous)
{
    if (auto* day = dynamic_cast<EnterDay*>(previous)) {
        if (day->result() < 0) {
            close();
            return;
        }
        newTime_.tm_mday = day->result();
        step_ = 0;
        draw();
    } else if (auto* time = dynamic_cast<EnterTime*>(previous)) {
        if (time->hour() < 0) {
            close();
            return;
        }
        apply(*time);
    }
    UIWindow::activate(previous);
}

void EnterDate::apply(const EnterTime& time)
{
    newTime_.tm_hour = time.hour();
    newTime_.tm_min = time.minute();
    newTime_.tm_sec = time.second();
    newTime_.tm_mon = month_;
    newTime_.tm_year = year_ - 1900;
    newTime_.tm_isdst = 0;
    Info("Updating user time: %d/%d/%d %d:%d:%d", year_, month_ + 1, newTime_.tm_mday, newTime_.tm_hour,
        newTime_.tm_min, newTime_.tm_sec);
    tm local = newTime_;
    const time_t seconds = hxl_mktime(&local);
    if (seconds == time_t(-1)) {
        // A date the local-time conversion cannot take is refused, never handed on.
        Err("Updating user time: the date cannot be converted");
        KX::beep(kBeepMs);
        close();
        return;
    }
    timeval tv {seconds, 0};
    KX::TimeService::instance()->SetTime(tv, KX::TIME_SOURCE_USER);
    markHandled(true);
    close();
}

bool EnterDate::handleEvent(KXEvent* event)
{
    if (passesOn(event))
        return false;
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return true;
    if (isEsc(*key)) {
        close();
    } else if (isDown(*key)) {
        if (step_ == 0)
            month_ = month_ == 0 ? 11 : month_ - 1;
        else if (year_ > kFirstYear)
            --year_;
        draw();
    } else if (isUp(*key)) {
        if (step_ == 0)
            month_ = month_ == 11 ? 0 : month_ + 1;
        else
            year_ = year_ >= kLastYear ? kFirstYear : year_ + 1;
        draw();
    } else if (isEnter(*key)) {
        if (step_ == 0) {
            step_ = 1;
            draw();
        } else {
            (new EnterTime(owner_))->push();
        }
    }
    return true;
}
