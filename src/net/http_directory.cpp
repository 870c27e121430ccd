// The directory-listing parser of the HTTP client and the workers of the "http_list" and "http_tone" commands.
#include <regex.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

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

// [[:space:]] within one line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool starts_with_ci(const char* p, const char* end, const char* word)
{
    const size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && strncasecmp(p, word, n) == 0;
}

// The name of one listing line [line, end), as the pattern
//   <A[[:space:]]+HREF=".*">[[:space:]]*(.+\.<extension>)[[:space:]]*</A>
// reads it (letter case ignored, leftmost and longest match): the first link opening of the line, the
// last "</A>" of the line whose text before it ends with the extension, the last "\">" in between that
// leaves a name, and the name after its leading blanks. Linear in the line's length.
bool listing_name(const char* line, const char* end, const char* ext, size_t ext_length, KX::String& name)
{
    // The first "<A", blanks, "HREF=\"".
    const char* href_end = nullptr;
    for (const char* p = line; p < end && !href_end; ++p) {
        if (!starts_with_ci(p, end, "<A") || p + 2 >= end || !is_blank(p[2]))
            continue;
        const char* q = p + 2;
        while (q < end && is_blank(*q))
            ++q;
        if (starts_with_ci(q, end, "HREF=\""))
            href_end = q + 6;
        p = q - 1;  // the blanks are not looked at again
    }
    if (!href_end)
        return false;
    // The last "</A>" whose name ends with "." and the extension before the closing blanks.
    const char* name_end = nullptr;
    for (const char* p = end; p - 4 >= href_end;) {
        --p;
        if (!starts_with_ci(p - 3, end, "</A>"))
            continue;
        const char* t = p - 3;
        while (t > href_end && is_blank(t[-1]))
            --t;
        if (static_cast<size_t>(t - href_end) > ext_length && t[-static_cast<long>(ext_length) - 1] == '.' &&
            strncasecmp(t - ext_length, ext, ext_length) == 0) {
            name_end = t;
            break;
        }
        p -= 3;
    }
    if (!name_end)
        return false;
    // The last "\">" that leaves at least one character before the "." of the extension.
    const char* last_start = name_end - ext_length - 2;  // latest first character of the name
    for (const char* q = last_start - 2; q >= href_end; --q) {
        if (q[0] == '"' && q[1] == '>') {
            const char* start = q + 2;
            while (start < last_start && is_blank(*start))
                ++start;
            name = KX::String::substr(start, 0, static_cast<int>(name_end - start));
            return true;
        }
    }
    return false;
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
    // The pattern stays the check of the extension text; the listing itself is read by hand, in one
    // pass per line: the C library's matcher takes quadratic time on one long line.
    ::regfree(&re);
    auto names = std::make_unique<std::vector<KX::String>>();
    const size_t ext_length = extension ? std::strlen(extension) : 0;
    for (const char* line = html; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end)
            end = line + std::strlen(line);
        KX::String name;
        if (listing_name(line, end, extension ? extension : "", ext_length, name))
            names->push_back(name);
        line = *end ? end + 1 : end;
    }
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
