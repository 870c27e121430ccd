// Text wrapping for the display, the date-time line, and opening pseudo-terminals in raw mode.
#include "ui/terminal_utils.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "runtime/kx_exception.h"
#include "ui/ui_manager.h"

namespace KX {

namespace {

// Wraps text into display lines, lays a date and a time out on 16 columns, and opens and
// configures pseudo-terminals. Wrapping cuts the text into words and single separators and fills
// each line until the next token no longer fits. The functions share no state, and openPty leaves
// the modes alone, so setRawMode is a separate call on a descriptor.
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool blankOnly(const String& text)
{
    for (size_t i = 0; i < text.length(); ++i)
        if (!std::isspace(static_cast<unsigned char>(text.c_str()[i])))
            return false;
    return true;
}

}  // namespace

int wrapText(const char* text, std::list<String>& lines, unsigned width)
{
    if (text == nullptr)
        text = "";
    const size_t length = std::strlen(text);
    if (length <= width) {
        lines.push_back(String(text));
        // The count covers the whole list, including lines that were in it before the call.
        return static_cast<int>(lines.size());
    }
    std::string line;
    // A space that no longer fits ends the line and is dropped, so the next line starts with a
    // word: with width 5, "ab cd ef" gives "ab cd" and "ef". Other separators move to the next
    // line.
    auto take = [&](const std::string& token) {
        if (line.size() + token.size() > width) {
            lines.push_back(String(line.c_str()));
            line = token == " " ? std::string() : token;
        } else {
            line += token;
        }
    };
    // Tokens: a word (possibly empty), then one separator, until the text ends.
    size_t pos = 0;
    while (pos < length) {
        const size_t start = pos;
        while (pos < length && wordChar(text[pos]))
            ++pos;
        take(std::string(text + start, pos - start));
        if (pos < length)
            take(std::string(1, text[pos++]));
    }
    if (!blankOnly(String(line.c_str())))
        lines.push_back(String(line.c_str()));
    return static_cast<int>(lines.size());
}

String dateTimeLine(time_t t)
{
    String date, time;
    UIManager::instance()->GetDateTime(date, time, static_cast<long>(t));
    bool timeFirst;
    {
        // Held just long enough to copy the flag.
        general_info_RA guard;
        timeFirst = KXConfigManager::instance()->general_info().isTimeFirst();
    }
    const String& left = timeFirst ? time : date;
    const String& right = timeFirst ? date : time;
    char line[17];
    std::memset(line, ' ', 16);
    line[16] = '\0';
    std::memcpy(line, left.c_str(), std::min<size_t>(left.length(), 16));
    const size_t n = std::min<size_t>(right.length(), 16);
    // Right-aligned and written last, so it wins where the two overlap: lengths 5 and 10 leave one
    // blank, at index 5.
    std::memcpy(line + 16 - n, right.c_str(), n);
    return String(line);
}

void openPty(int& master, int& slave)
{
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        throw KXException("Cannot open master terminal device");
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        ::close(m);
        throw KXException("Cannot unlock master terminal device");
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        throw KXException("Cannot get master terminal device name");
    }
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        throw KXException("Cannot open slave terminal device name");
    }
    // Set only once both ends are open; a failure throws with the caller's variables untouched and
    // the master closed.
    master = m;
    slave = s;
}

int setRawMode(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return -1;
    t.c_lflag &= ~(ISIG | ICANON | IEXTEN);
    t.c_iflag &= ~(BRKINT | PARMRK | IXON);
    // A read blocks until at least one byte is there, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSADRAIN, &t);
}

}  // namespace KX
