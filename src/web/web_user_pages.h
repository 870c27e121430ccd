// The user settings section: its entry page, the General, Date and time and Regional pages and forms.
#pragma once

#include "hxl/hxl_string.h"
#include "web/http.h"
#include "web/template_engine.h"

// Contrast, greeting, event timer, dial timeout and when provisioning may clear the user's settings.
class GeneralData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The phone's time, date and offset from GMT, read from the time service when asked.
class DateTimeData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;
};

// The regional choices being edited: kept between requests so that a form without Save can show
// lists that follow the new choices.
class RegionData : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override;

    HXL_String country;
    HXL_String language;
    int date_time_order = 0;
    HXL_String time_fmt;
    HXL_String date_fmt;
};

// The "tz_shift" list of the 37 offsets, "GMT+05:30" and so on.
HXL_String writeTzShiftSelect(int selected, bool disabled);
HXL_String writeCountrySelect(const HXL_String& country);
HXL_String writeLanguageSelect(const HXL_String& language);
HXL_String writeTimeFmtSelect(const HXL_String& timeFmt);
HXL_String writeDateFmtSelect(const HXL_String& dateFmt, const HXL_String& timeFmt);
// Drops the kept regional choices (tests: a restart of the phone).
void resetRegionPageData();

void pageUserSettings(HTTP* http);
void pageUSettings_General(HTTP* http);
void formUSettings_General(HTTP* http);
void pageUSettings_DateTime(HTTP* http);
void formUSettings_DateTime(HTTP* http);
void pageUSettings_Regional(HTTP* http);
void pageUSettings_Regional_0(HTTP* http);
void formUSettings_Regional(HTTP* http);
