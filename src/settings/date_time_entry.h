// Setting the phone's clock by hand: the day form, the month and year screens, and the time form.
#pragma once

#include <ctime>

#include "ui/form_window.h"
#include "ui/ui_window.h"
#include "ui/window_tags.h"

struct fieldnode;

// The day of the month (two digits); its result is the day once confirmed, else -1.
class EnterDay : public KX::FormWindow, public KX::MenuTag {
public:
    explicit EnterDay(KX::Window* opener);
    ~EnterDay() override;

    bool handleEvent(KXEvent* event) override;
    void putChar(int code) override;
    void onDestroy() override;
    // The field holds a day of 1 to 31.
    bool isValid();
    int result() const { return day_; }

private:
    fieldnode* fields_[2] = {nullptr, nullptr};
    int day_ = -1;
};

// The time of day in three two-digit fields; the results are -1 until it is confirmed.
class EnterTime : public KX::FormWindow, public KX::MenuTag {
public:
    explicit EnterTime(KX::Window* opener);
    ~EnterTime() override;

    bool handleEvent(KXEvent* event) override;
    void putChar(int code) override;
    void onDestroy() override;
    // Hour 0 to 24, minute and second 0 to 59.
    bool isValid();
    int hour() const { return hour_; }
    int minute() const { return minute_; }
    int second() const { return second_; }

private:
    int fieldValue(int index);

    fieldnode* fields_[4] = {nullptr, nullptr, nullptr, nullptr};
    int hour_ = -1;
    int minute_ = -1;
    int second_ = -1;
};

// Drives the entry: the day form first, then month and year here, then the time form; the
// confirmed local time goes to the time service as the user's time (the host clock is never set).
// Esc on any screen ends the whole entry with nothing changed.
class EnterDate : public KX::UIWindow, public KX::MenuTag {
public:
    static constexpr int kFirstYear = 2005;
    static constexpr int kLastYear = 2099;

    explicit EnterDate(KX::Window* opener);

    void paint() override;
    void activate(KX::Window* previous) override;
    bool handleEvent(KXEvent* event) override;
    int month() const { return month_; }
    int year() const { return year_; }
    int step() const { return step_; }

private:
    void draw();
    void apply(const EnterTime& time);

    int day_;
    int month_;
    int year_;
    KX::Window* owner_;
    int step_ = 0;
    tm newTime_ {};
};
