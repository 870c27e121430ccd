// Fuzz target: an uploaded configuration text handed to the restore callback in blocks, then judged;
// then the same text uploaded as a form's file through the upload parser, and the restore form that
// stores it.
#include <cstdint>
#include <string>

#include "config/kx_config_manager.h"
#include "fuzz_storage.h"
#include "fuzz_support.h"
#include "hxl/hxl_exception.h"
#include "web/http.h"
#include "web/mparser.h"
#include "web/web_maint_pages.h"
#include "webserver/webs_vars.h"

namespace {

// The restore form's request: its fields, and the page it writes counted.
class Request : public HTTP {
public:
    void write(const HXL_String& text) override { written += text.length(); }
    HXL_String getVar(const HXL_String& name, const HXL_String& def) override
    {
        return name == "form" ? HXL_String("Maint_RestCfg") : def;
    }
    int getIntVar(const HXL_String& name, int def) override { return httpIntVar(this, name, def); }
    HXL_String getQuery() override { return "form=Maint_RestCfg"; }
    void done() override { }
    HXL_String getWebDir() override { return "/nonexistent"; }
    int getSocket() override { return -1; }
    size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start_support_library();
    static fuzz::NoStorage storage;
    KXConfigManager::instance()->SetStorage(&storage);
    // The phone's serial number, which the seeds' trailers carry: a backup of this phone reaches the store.
    const unsigned char mac[6] = {0x00, 0x0E, 0x3A, 0x12, 0xAB, 0xCD};
    KXConfigManager::instance()->SetMacAddress(mac);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the block size, as the upload parser's blocks vary.
    const size_t block = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    resetRestoreState();
    for (size_t at = 0; at < length; at += block)
        if (!RestoreCfg_cbk(text + at, int(length - at < block ? length - at : block)))
            break;
    (void)restoreTextProblem(text, int(length), KXConfigManager::instance()->GetMacAddress().c_str());
    resetRestoreState();

    // The text as the file of a restore form; bit 6 of the first byte leaves the body unfinished.
    std::string body = "--kx7fuzz\r\nContent-Disposition: form-data; name=\"fname\"; filename=\"kx7.cfg\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n";
    body.append(text, length);
    if (!(data[0] & 0x40))
        body += "\r\n--kx7fuzz--\r\n";
    Mparser& parser = webUploadParser();
    parser.Init("fname", RestoreCfg_cbk);
    for (size_t at = 0; at < body.size(); at += Mparser::kMaxBlock) {
        const size_t n = body.size() - at < size_t(Mparser::kMaxBlock) ? body.size() - at : size_t(Mparser::kMaxBlock);
        parser.ProcessBlock(body.data() + at, static_cast<int>(n));
    }
    Request http;
    try {
        formMaint_RestCfg(&http);
    } catch (const HXL_Exception&) {
        // The request entry turns these into the internal-error page.
    }
    resetRestoreState();
    return 0;
}
