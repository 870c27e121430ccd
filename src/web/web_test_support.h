// A request that keeps what pages write and answers variables from a table, for the web tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/runtime_test_library.h"
#include "web/http.h"

class RecordingHTTP : public HTTP {
public:
    void write(const HXL_String& text) override
    {
        out.append(text.c_str(), text.length());
        writes.push_back(text.c_str());
    }
    HXL_String getVar(const HXL_String& name, const HXL_String& def) override
    {
        auto it = vars.find(name.c_str());
        return it == vars.end() ? def : HXL_String(it->second.data(), HXL_UINT32(it->second.size()), 0);
    }
    int getIntVar(const HXL_String& name, int def) override { return httpIntVar(this, name, def); }
    HXL_String getQuery() override { return query.c_str(); }
    void done() override { ++done_calls; }
    HXL_String getWebDir() override { return web_dir.c_str(); }
    int getSocket() override { return -1; }

    std::string out;
    std::vector<std::string> writes;
    std::map<std::string, std::string> vars;
    std::string query;
    std::string web_dir = ".";
    int done_calls = 0;
};
