// Language change event: its text form.
#include "config/i18n_event.h"

KX::String I18nEvent::print() const { return KX::String("I18nEvent"); }
