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

class Rows : public TemplateData {
public:
    HXL_String getVar(const HXL_String& name) override { return name; }
    bool repeat(const HXL_String& name) override { return (++calls + name.length()) % 3 != 0; }
    unsigned calls = 0;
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
