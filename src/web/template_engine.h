// Page templates: literal text with [%name%] data tags and [%repeat:name%]…[%end:name%] blocks.
#pragma once

#include <vector>

#include "hxl/hxl_string.h"
#include "web/http.h"

// What a page offers its template: variable values and the rows of its repeat blocks.
class TemplateData {
public:
    TemplateData() { }
    virtual HXL_String getVar(const HXL_String& name);
    // Moves to the next row of the block; false when there is none.
    virtual bool repeat(const HXL_String& name);
    virtual ~TemplateData() { }
};

// The shared data object of pages without variables.
extern TemplateData emptyTemplateData;

// One rendering of a template file into a request's response.
class TemplateProcessor {
public:
    TemplateProcessor(const HXL_String& path, HTTP* request, TemplateData* data);
    void process();
    // Renders template text held in memory (the file read by process comes here too).
    void processText(const HXL_String& text);

private:
    struct Repeater {
        HXL_String name;
        int start;
        int end;
        short passes;
    };
    bool step();
    int parseTag(int tagStart);
    void beginRepeat(int tagStart);
    bool checkRepeatEnd();
    void leaveRepeat();
    void nextRepeat();
    void write(const HXL_String& s);

    HXL_String text_;
    std::vector<Repeater> repeaters_;
    const HXL_String& path_;
    HTTP* request_;
    TemplateData* data_;
    int position_ = 0;
    HXL_String tagName_;
    HXL_String tagType_;
    bool tagClosed_ = false;
};

void renderTemplate(const HXL_String& path, HTTP* request, TemplateData* data);
