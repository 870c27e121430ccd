// Fuzz target: template text rendered with a data object that answers rows and values.
#include <cstdint>

#include "hxl/hxl_object_manager.h"
#include <string>

#include "web/template_engine.h"

namespace {
class Sink : public HTTP {
public:
    void write(const HXL_String& text) override { written += text.length(); }
    HXL_String getVar(const HXL_String&, const HXL_String& def) override { return def; }
    int getIntVar(const HXL_String&, int def) override { return def; }
    HXL_String getQuery() override { return HXL_String(); }
    void done() override { }
    HXL_String getWebDir() override { return HXL_String(); }
    int getSocket() override { return -1; }
    size_t written = 0;
};

// The rows of a page's data object are finite: the pages offer a few tables of at most a hundred
// rows, and a template nests blocks at most one deep. A block is written once for each row offered, so
// nested blocks cost the product of their rows; here the rows of one rendering are bounded as a
// page's are; a block named "all" is offered rows until that bound, past a block's 201 passes.
class Rows : public TemplateData {
public:
    static constexpr unsigned kRows = 600;
    HXL_String getVar(const HXL_String& name) override { return name; }
    bool repeat(const HXL_String& name) override
    {
        if (offered == kRows)
            return false;
        const bool row = (++calls + name.length()) % 3 != 0 || name == "all";
        offered += row;
        return row;
    }
    unsigned calls = 0;
    unsigned offered = 0;
};
}  // namespace

// Strings and debug groups need the support library running.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HXL_Object_Manager::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HXL_String text;
    text.assign(reinterpret_cast<const char*>(data), static_cast<HXL_UINT32>(size));
    Sink sink;
    Rows rows;
    HXL_String path("(fuzz)");
    TemplateProcessor processor(path, &sink, &rows);
    processor.processText(text);
    return 0;
}
