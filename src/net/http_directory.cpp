// The directory-listing parser of the HTTP client and the workers of the "http_list" and "http_tone" commands.
#include <regex.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "net/http_client.h"
#include "net/net_wait_clock.h"

namespace {

const int kCommandLimit = 0x20000;
const int kPollMs = 1000;

// Replaces every "<br>" by a newline, closing up the text behind it.
void break_lines(char* html)
{
    char* out = html;
    for (const char* in = html; *in;) {
        if (std::strncmp(in, "<br>", 4) == 0) {
            *out++ = '\n';
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

void print(HttpCommandOutput& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KX::String text;
    text.vformat(format, args);
    va_end(args);
    out.write(text.c_str());
}

// Runs a download to its end the way both commands do; false, with the error printed, when it failed.
bool download(HttpCommandOutput& out, const char* url, char** data, long* size)
{
    HTTP_client client(url, kCommandLimit);
    print(out, "Waiting get_data() to complete..\n");
    int r;
    while ((r = client.getData(data, size)) == 1)
        NetWaitClock::get()->pause(kPollMs);
    print(out, "\n");
    if (r != 0)
        print(out, "get_data: error %d\n", client.result());
    return r == 0;
}

}  // namespace

std::unique_ptr<std::vector<KX::String>> HTTP_client::parseDirectory(char* html, const char* extension)
{
    if (!html)
        return nullptr;
    break_lines(html);

    KX::String pattern("<A[[:space:]]\\+HREF=\".*\">[[:space:]]*\\(.\\+\\.");
    pattern += extension ? extension : "";
    pattern += "\\)[[:space:]]*</A>";
    regex_t re;
    const int rc = ::regcomp(&re, pattern.c_str(), REG_ICASE | REG_NEWLINE);
    if (rc != 0) {
        NET_TRACE(HttpDebugGroup, HXL_DL_ERROR, "regcomp: error %d\n", rc);
        return nullptr;
    }
    if (re.re_nsub != 1) {
        NET_TRACE(HttpDebugGroup, HXL_DL_ERROR, "%d subexpr., had to be 1\n", static_cast<int>(re.re_nsub));
        ::regfree(&re);
        return nullptr;
    }
    auto names = std::make_unique<std::vector<KX::String>>();
    regmatch_t m[2];
    const char* at = html;
    while (*at && ::regexec(&re, at, 2, m, at == html ? 0 : REG_NOTBOL) == 0) {
        if (m[1].rm_so >= 0)
            names->push_back(KX::String::substr(at, m[1].rm_so, m[1].rm_eo - m[1].rm_so));
        if (m[0].rm_eo <= 0)
            break;
        at += m[0].rm_eo;
    }
    ::regfree(&re);
    return names;
}

void http_list_files(HttpCommandOutput& out, const char* url, const char* extension)
{
    char* data = nullptr;
    long size = 0;
    if (!download(out, url, &data, &size))
        return;
    const auto names = HTTP_client::parseDirectory(data, extension);
    if (!names || names->empty()) {
        print(out, "No %s files found\n", extension ? extension : "");
    } else {
        for (const KX::String& name : *names)
            print(out, "%s\n", name.c_str());
    }
    std::free(data);
}

void http_set_ring_tone(HttpCommandOutput& out, HttpRingToneSink& audio, const char* url)
{
    char* data = nullptr;
    long size = 0;
    if (!download(out, url, &data, &size))
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const int length = static_cast<int>(size);
    const bool ok = audio.CheckFormat(bytes, length) && audio.SetRingType(0, 4, bytes, length);
    print(out, ok ? "SetRingType OK\n" : "SetRingType ERR\n");
    std::free(data);
}
