// The template engine: scans a template, writes its text, values and repeated blocks, marks its faults.
#include "web/template_engine.h"

#include <cstdio>

namespace {
const char* const kOpen = "[%";
const char* const kClose = "%]";
const char* const kSeparator = ":";
const char* const kTypeData = "data";
const char* const kTypeRepeat = "repeat";
const char* const kTypeEnd = "end";
constexpr short kMaxPasses = 201;

HXL_String cat(std::initializer_list<HXL_String> parts)
{
    HXL_String s;
    for (const HXL_String& p : parts)
        s.append(p);
    return s;
}
}  // namespace

TemplateData emptyTemplateData;

HXL_String TemplateData::getVar(const HXL_String&) { return HXL_String(); }

bool TemplateData::repeat(const HXL_String&) { return false; }

TemplateProcessor::TemplateProcessor(const HXL_String& path, HTTP* request, TemplateData* data)
    : path_(path)
    , request_(request)
    , data_(data)
{
}

void TemplateProcessor::write(const HXL_String& s)
{
    if (s.length())
        request_->write(s);
}

void TemplateProcessor::process()
{
    FILE* f = std::fopen(path_.c_str(), "r");
    if (!f)
        return;
    HXL_String text;
    char buffer[1024];
    size_t n;
    // Read whole: a NUL byte inside the file does not cut the rest.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, static_cast<HXL_UINT32>(n));
    std::fclose(f);
    processText(text);
}

void TemplateProcessor::processText(const HXL_String& text)
{
    text_ = text;
    position_ = 0;
    repeaters_.clear();
    while (step()) { }
}

bool TemplateProcessor::step()
{
    int tag = findString(text_, kOpen, position_);
    write(substring(text_, position_, tag < 0 ? -1 : tag));
    if (tag < 0)
        return false;
    position_ = parseTag(tag);
    if (!tagClosed_)
        return true;
    if (tagType_ == kTypeRepeat) {
        beginRepeat(tag);
        if (!data_->repeat(tagName_))
            leaveRepeat();
    } else if (tagType_ == kTypeEnd) {
        if (data_->repeat(tagName_))
            nextRepeat();
        else
            leaveRepeat();
    } else if (tagType_ == kTypeData) {
        write(data_->getVar(tagName_));
    } else {
        write(cat({"[UNKNOWN TAG TYPE: '", tagType_, "']"}));
    }
    return true;
}

int TemplateProcessor::parseTag(int tagStart)
{
    int colon = findString(text_, kSeparator, tagStart);
    // The closing bracket is looked for after the opening one, so "[%]" is not closed by its own "%".
    int close = findString(text_, kClose, tagStart + 2);
    if (close < 0) {
        write("[CLOSING BRACKET NOT FOUND]");
        tagClosed_ = false;
        return tagStart + 2;
    }
    tagClosed_ = true;
    int nameStart;
    if (colon < 0 || close < colon) {
        tagType_ = kTypeData;
        nameStart = tagStart + 2;
    } else {
        tagType_ = substring(text_, tagStart + 2, colon);
        nameStart = colon + 1;
    }
    tagName_ = substring(text_, nameStart, close);
    return close + 2;
}

void TemplateProcessor::beginRepeat(int)
{
    HXL_String endTag = cat({kOpen, kTypeEnd, kSeparator, tagName_});
    int found = findString(text_, endTag, position_);
    if (found < 0) {
        write(cat({"[REPEATER END TAG NOT FOUND '", endTag, "']"}));
        return;
    }
    int close = findString(text_, kClose, found);
    if (close < 0) {
        write(cat({"REPEATER END TAG HAS NO CLOSIING BRACKET '", endTag, "']"}));
        return;
    }
    repeaters_.push_back({tagName_, position_, close + 2, 0});
}

bool TemplateProcessor::checkRepeatEnd()
{
    if (repeaters_.empty()) {
        write(cat({"[UNEXPECTED REPEATER END TAG for '", tagName_, "']"}));
        return false;
    }
    if (!(repeaters_.back().name == tagName_)) {
        write(
            cat({"[UNEXPECTED REPEATER END TAG for '", tagName_, "', '", repeaters_.back().name, "' IS NOT CLOSED]"}));
        return false;
    }
    return true;
}

void TemplateProcessor::leaveRepeat()
{
    if (!checkRepeatEnd())
        return;
    position_ = repeaters_.back().end;
    repeaters_.pop_back();
}

void TemplateProcessor::nextRepeat()
{
    if (!checkRepeatEnd())
        return;
    Repeater& r = repeaters_.back();
    r.passes = static_cast<short>(r.passes + 1);
    if (r.passes == kMaxPasses) {
        write(cat({"[MAXIMUM AMOUNT OF ITERATIONS EXCEDED for '", tagName_, "']"}));
        leaveRepeat();
    } else {
        position_ = r.start;
    }
}

void renderTemplate(const HXL_String& path, HTTP* request, TemplateData* data)
{
    TemplateProcessor processor(path, request, data);
    processor.process();
}
