// Event announcing a change of the user-interface language.
#pragma once

#include "runtime/event.h"

// Posted to the UI manager after the language setter switched the locale and rebuilt the tables.
class I18nEvent : public KXEvent {
public:
    enum { CATEGORY = 11 };

    I18nEvent()
        : KXEvent(CATEGORY)
    {
    }
    ~I18nEvent() override = default;
    KX::String print() const override;
};
