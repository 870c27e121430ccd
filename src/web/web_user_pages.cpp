// The user settings section: entry page, General, Date and time and Regional pages and their forms.
#include "web/web_user_pages.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "net/time_zone.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_debug_group.h"
#include "web/web_dispatch.h"
#include "web/web_sources.h"
#include "web/web_fields.h"
#include "hxl/hxl_time_zone.h"

namespace {

const char* const kContrastList[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
    "16", "17", "18", "19", "20", nullptr};
const char* const kEventList[] = {"", "", "2", "3", "4", "5", "6", "7", "8", "9", "10", nullptr};
const char* const kDigitsList[] = {"", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
    "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", nullptr};
const char* const kClearList[] = {"Never", "On next power on", "On each power on", nullptr};
const char* const kOrderList[] = {"time and date", "date and time", nullptr};

// Kept for the process's life (never destroyed at exit, when the string manager is gone).
TemplateData* regionPageData = nullptr;
// The refusals of the last save of the General and Regional forms.
FormMessage generalMessage;
FormMessage regionMessage;

HXL_String formatLocal(const char* layout, time_t t)
{
    struct tm tm;
    hxl_localtime(t, &tm);
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, layout, &tm);
    buffer[n] = 0;
    return HXL_String(buffer);
}

}  // namespace

void pageUserSettings(HTTP* http)
{
    WebHandler page = nullptr;
    switch (pageMemories().userSettings) {
    case 1:
        page = pageUSettings_DateTime;
        break;
    case 2:
        page = webFindHandler("pageUSettings_Audio");
        break;
    case 3:
        page = pageUSettings_Regional;
        break;
    case 4:
        page = webFindHandler("pageUSettings_Restart");
        break;
    case 5:
        page = webFindHandler("pageUSettings_FD");
        break;
    default:
        break;
    }
    (page ? page : pageUSettings_General)(http);
}

// ---- General ----

HXL_String GeneralData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "USettings_General");
    if (!value.empty())
        return value;
    hw_config_RA hw;
    general_info_RA gi;
    sip_config_RA sip;
    KXConfigManager* m = KXConfigManager::instance();
    const ::general_info& g = m->general_info();
    if (name == "lcd_contrast")
        return selectByIndexHtml(name, kContrastList, m->hw_config().lcd_contrast - 1, false, "");
    if (name == "greeting_message")
        return textInputHtml(name, g.greeting_message, false, int(webFieldLength("greeting_message")), 20, false, "");
    if (name == "display_events")
        return selectByIndexHtml(name, kEventList, g.display_events / 1000, false, "");
    if (name == "digits_timeout")
        return selectByIndexHtml(name, kDigitsList, g.digits_timeout / 1000, false, "");
    if (name == "clear_settings")
        return selectByIndexHtml(name, kClearList, g.clear_settings, false, "");
    if (name == "msg")
        return generalMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pageUSettings_General(HTTP* http)
{
    GeneralData data;
    renderPage(http, "USettings_General", &data);
    pageMemories().userSettings = 0;
}

void formUSettings_General(HTTP* http)
{
    traceFormQuery("formUSettings_General", http, " =");
    if (formSaves(http)) {
        hw_config_WA hw;
        general_info_WA gi;
        KXConfigManager* m = KXConfigManager::instance();
        ::general_info& g = m->general_info();
        // The list offers the levels 1 to 20 as the indexes 0 to 19.
        const long contrast = long(http->getIntVar("lcd_contrast", 0)) + 1;
        PostedSettings hwPosted(http, "HW_CONFIG", generalMessage);
        if (hwPosted.check("LCD_CONTRAST", KX::String::format("%ld", contrast).c_str())) {
            m->hw_config().lcd_contrast = int(contrast);
            webSources()->setContrast(m->hw_config().lcd_contrast - 1);
        }
        PostedSettings posted(http, "GENERAL_INFO", generalMessage);
        posted.text("greeting_message", "GREETING_MESSAGE", g.greeting_message);
        // The lists offer seconds; the settings keep milliseconds.
        posted.number("display_events", "DISPLAY_EVENTS", 0, g.display_events, 1000);
        posted.number("digits_timeout", "DIGITS_TIMEOUT", 0, g.digits_timeout, 1000);
        posted.number("clear_settings", "CLEAR_SETTINGS", 0, g.clear_settings);
    }
    redirectNext(http);
}

// ---- Date and time ----

HXL_String writeTzShiftSelect(int selected, bool disabled)
{
    HtmlSelect select("tz_shift", disabled, "");
    for (int i = 0; i < tz_table_size(); ++i) {
        HXL_String label("GMT");
        label.append(tz_name_at(i));
        select.addOption(intToString(i), label, i == selected);
    }
    return select.close();
}

HXL_String DateTimeData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "USettings_DateTime");
    if (!value.empty())
        return value;
    WebSources* src = webSources();
    const time_t now = src->now();
    struct tm tm;
    hxl_localtime(now, &tm);
    if (webs().enabled(3))
        webs().print(3, "Current user time:year:%d mon:%d mday:%d hour:%d min:%d sec:%d\n", tm.tm_year, tm.tm_mon,
            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const bool disabled = !src->isUserTimeAllowed();
    if (name == "user_time")
        return textInputHtml(name, src->isTimeSet() ? formatLocal("%H:%M:%S", now) : HXL_String(), disabled,
            int(webFieldLength("user_time")), 20, false, "");
    if (name == "user_date")
        return textInputHtml(name, src->isTimeSet() ? formatLocal("%02m/%02d/%4Y", now) : HXL_String(), disabled,
            int(webFieldLength("user_date")), 20, false, "");
    if (name == "tz_shift") {
        int index = tz_index_of(src->utcOffsetMinutes());
        return writeTzShiftSelect(index < 0 ? tz_index_of(0) : index, false);
    }
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pageUSettings_DateTime(HTTP* http)
{
    DateTimeData data;
    renderPage(http, "USettings_DateTime", &data);
    pageMemories().userSettings = 1;
}

void formUSettings_DateTime(HTTP* http)
{
    traceFormQuery("formUSettings_DateTime", http, " =");
    if (formSaves(http)) {
        WebSources* src = webSources();
        // An index outside the table is no zone: the zone step is skipped.
        const int index = http->getIntVar("tz_shift", 0);
        if (index >= 0 && index < tz_table_size()) {
            const int offset = tz_offset_at(index);
            if (offset != src->utcOffsetMinutes()) {
                src->setTimezoneOffset(offset);
                general_info_WA guard;
                KXConfigManager::instance()->general_info().timezone = KX::String::format("%d", offset);
            }
        }
        const HXL_String userTime = http->getVar("user_time", "");
        const HXL_String userDate = http->getVar("user_date", "");
        if (src->isUserTimeAllowed() && !userTime.empty() && !userDate.empty()) {
            struct tm parsed;
            std::memset(&parsed, 0, sizeof parsed);
            const char* rest = strptime(userTime.c_str(), "%H:%M", &parsed);
            if (rest && *rest == ':')
                rest = strptime(rest + 1, "%S", &parsed);
            if (!rest || *rest || holdsNul(userTime)) {
                WEBS_LOG(0, "Time parse error: %s\n", userTime.c_str());
            } else if (!strptime(userDate.c_str(), "%m/%d/%Y", &parsed) || holdsNul(userDate)) {
                WEBS_LOG(0, "Date parse error: %s", userDate.c_str());
            } else {
                struct tm t;
                std::memset(&t, 0, sizeof t);
                t.tm_sec = parsed.tm_sec;
                t.tm_min = parsed.tm_min;
                t.tm_hour = parsed.tm_hour;
                t.tm_mday = parsed.tm_mday;
                t.tm_mon = parsed.tm_mon;
                t.tm_year = parsed.tm_year;
                if (webs().enabled(3))
                    webs().print(3, "Updating user time:year:%d mon:%d mday:%d hour:%d min:%d sec:%d\n", t.tm_year,
                        t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
                src->setUserTime(hxl_mktime(&t));
            }
        }
    }
    redirectNext(http);
}

// ---- Regional ----

HXL_String writeCountrySelect(const HXL_String& country)
{
    HtmlSelect select("country", false, "");
    country_info_RA guard;
    for (const auto& entry : KXConfigManager::instance()->country_info().countries)
        select.addOption(entry.first, entry.first, entry.first == country);
    return select.close();
}

HXL_String writeLanguageSelect(const HXL_String& language)
{
    HtmlSelect select("language", false, "");
    language_info_RA guard;
    for (const auto& entry : KXConfigManager::instance()->language_info().languages)
        select.addOption(entry.second.locale_name, entry.first, entry.second.locale_name == language);
    return select.close();
}

HXL_String writeTimeFmtSelect(const HXL_String& timeFmt)
{
    HtmlSelect select("time_fmt", false, "");
    select.addOption("%H:%M", "24 hour", timeFmt == "%H:%M");
    select.addOption("%l:%M%f", "12 hour", timeFmt == "%l:%M%f");
    return select.close();
}

HXL_String writeDateFmtSelect(const HXL_String& dateFmt, const HXL_String& timeFmt)
{
    static const char* const kLong[] = {
        "%m/%-d/%Y", "%m-%-d-%Y", "%d/%m/%Y", "%d-%m-%Y", "%Y/%m/%d", "%Y-%m-%d", nullptr};
    static const char* const kShortWithNames[] = {"%m-%-d %a", "%m/%-d %a", "%m/%-d/%y", "%m-%-d-%y", "%m/%d %a",
        "%m-%d %a", "%y/%m/%d", "%y-%m-%d", "%a %d %b", "%a %b %d", "%b %d %a", nullptr};
    static const char* const kShort[] = {
        "%m-%-d %a", "%m/%-d %a", "%m/%-d/%y", "%m-%-d-%y", "%m/%d %a", "%m-%d %a", "%y/%m/%d", "%y-%m-%d", nullptr};
    const char* const* layouts = timeFmt == "%H:%M" || timeFmt == "%l:%M%f" ? kLong
        : timeFmt == "%H:%M:%S"                                             ? kShortWithNames
                                                                            : kShort;
    HtmlSelect select("date_fmt", false, "");
    for (; *layouts; ++layouts)
        select.addOption(*layouts, formatLocal(*layouts, webSources()->now()), dateFmt == *layouts);
    return select.close();
}

HXL_String RegionData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "USettings_Regional");
    if (!value.empty())
        return value;
    if (name == "country")
        return writeCountrySelect(country);
    if (name == "language")
        return writeLanguageSelect(language);
    if (name == "date_time_order")
        return selectByIndexHtml(name, kOrderList, date_time_order, false, "");
    if (name == "time_fmt")
        return writeTimeFmtSelect(time_fmt);
    if (name == "date_fmt")
        return writeDateFmtSelect(date_fmt, time_fmt);
    if (name == "msg")
        return regionMessage.take();
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void resetRegionPageData()
{
    delete regionPageData;
    regionPageData = nullptr;
}

void pageUSettings_Regional(HTTP* http)
{
    resetRegionPageData();
    auto* data = new RegionData;
    regionPageData = data;
    general_info_RA guard;
    const ::general_info& g = KXConfigManager::instance()->general_info();
    data->country = g.country();
    data->language = g.language();
    data->date_time_order = g.date_time_order();
    data->time_fmt = g.time_fmt();
    data->date_fmt = g.date_fmt();
    pageUSettings_Regional_0(http);
    pageMemories().userSettings = 3;
}

void pageUSettings_Regional_0(HTTP* http)
{
    auto* data = dynamic_cast<RegionData*>(regionPageData);
    if (!data) {
        redirect("USettings_Regional", http, false);
        return;
    }
    renderPage(http, "USettings_Regional", data);
}

void formUSettings_Regional(HTTP* http)
{
    traceFormQuery("formUSettings_Regional", http, " =");
    // Without the kept choices there is nothing to edit: the page that builds them is shown.
    auto* data = dynamic_cast<RegionData*>(regionPageData);
    if (data) {
        data->country = http->getVar("country", "");
        data->language = http->getVar("language", "");
        data->date_time_order = http->getIntVar("date_time_order", 0);
        data->time_fmt = http->getVar("time_fmt", "");
        data->date_fmt = http->getVar("date_fmt", "");
        if (formSaves(http)) {
            general_info_WA guard;
            ::general_info& g = KXConfigManager::instance()->general_info();
            PostedSettings posted(http, "GENERAL_INFO", regionMessage);
            if (posted.check("COUNTRY", data->country))
                g.set_country(data->country);
            if (posted.check("LANGUAGE", data->language))
                g.set_language(data->language);
            int order = 0;
            if (posted.number("date_time_order", "DATE_TIME_ORDER", 0, order))
                g.set_date_time_order(order);
            if (posted.check("TIME_FMT", data->time_fmt))
                g.set_time_fmt(data->time_fmt.c_str());
            if (posted.check("DATE_FMT", data->date_fmt))
                g.set_date_fmt(data->date_fmt.c_str());
        }
    }
    redirect(data ? "USettings_Regional_0" : "USettings_Regional", http, false);
}
