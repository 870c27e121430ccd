// The Redial button's function: its normal list of dialled numbers, or one extension dialled at once.
#pragma once

#include "admin/login.h"
#include "admin/parameter.h"

namespace KX {

// "Redial button": Normal or Dial extension (the extension editor); protected.
class RedialSpecialFunc : public PChildMenu {
public:
    explicit RedialSpecialFunc(Window* opener);
    void paint() override;
    void onCommand(const char* key) override;
};

// The extension the Redial button dials (digits, '*' and '.'); Enter on an empty field gives the button
// its normal function back. Read-only without the login, and then it stores nothing.
class RedialExt : public NumParameter {
public:
    explicit RedialExt(Window* opener);
    void paint() override;
    void onDestroy() override;
};

}  // namespace KX
