// The shell's input side: key decoding, the line editor and its echo, history, completion, keyboard log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "board/sys_utils.h"
#include "diag/shell.h"
#include "diag/terminal.h"
#include "hxl/hxl_assert.h"
#include "hxl/hxl_exception.h"
#include "runtime/signals.h"
#include "hxl/hxl_time_zone.h"

namespace {

const char BS = 8;
const char BEL = 7;

void put(char c) { TTerminal::active()->putc(static_cast<unsigned char>(c)); }

struct tm local_now()
{
    time_t tt = ::time(nullptr);
    struct tm lt { };
    HXL_ASSERT(hxl_localtime(tt, &lt));
    return lt;
}

}  // namespace

void Shell_Line_Editor::reset()
{
    std::memset(line_, 0, sizeof line_);
    cursor_ = 0;
    length_ = 0;
}

void Shell_Line_Editor::cursor_left()
{
    if (cursor_ == 0) {
        put(BEL);
        return;
    }
    put(BS);
    --cursor_;
}

void Shell_Line_Editor::cursor_right()
{
    if (cursor_ >= length_) {
        put(BEL);
        return;
    }
    put(line_[cursor_++]);
}

void Shell_Line_Editor::insert(char c)
{
    if (length_ >= size - 1) {
        put(BEL);
        return;
    }
    if (cursor_ < length_) {
        put(' ');
        unsigned printed = 1;
        char carried = line_[cursor_];
        for (unsigned i = cursor_; i < length_; ++i) {
            const char next = line_[i + 1];
            line_[i + 1] = carried;
            put(carried);
            carried = next;
            ++printed;
        }
        while (printed--)
            put(BS);
    }
    line_[cursor_] = c;
    put(c);
    ++cursor_;
    ++length_;
    line_[length_] = '\0';
}

void Shell_Line_Editor::backspace()
{
    if (cursor_ == 0) {
        put(BEL);
        return;
    }
    --cursor_;
    put(BS);
    unsigned moved = 0;
    for (unsigned i = cursor_; i + 1 < length_; ++i) {
        line_[i] = line_[i + 1];
        put(line_[i]);
        ++moved;
    }
    --length_;
    line_[length_] = '\0';
    put(' ');
    for (unsigned i = 0; i <= moved; ++i)
        put(BS);
}

void Shell_Line_Editor::delete_char()
{
    if (cursor_ >= length_) {
        put(BEL);
        return;
    }
    put(line_[cursor_++]);
    backspace();
}

void Shell_Line_Editor::set_line(const char* text)
{
    for (unsigned i = cursor_; i < length_; ++i)
        put(line_[i]);
    for (unsigned i = 0; i < length_; ++i) {
        put(BS);
        put(' ');
        put(BS);
    }
    reset();
    const size_t length = ::strnlen(text, size - 1);
    std::memcpy(line_, text, length);
    length_ = cursor_ = static_cast<unsigned>(length);
    for (unsigned i = 0; i < length_; ++i)
        put(line_[i]);
}

void Shell_Line_Editor::newline() { TTerminal::active()->puts("\r\n"); }

void Shell_History::add(const char* text)
{
    if (text[0]) {
        std::memset(lines_[head_], 0, sizeof lines_[head_]);
        std::memcpy(lines_[head_], text, ::strnlen(text, Shell_Line_Editor::size - 1));
        head_ = (head_ + 1) % slots;
        if (count_ < limit)
            ++count_;
    }
    browse_ = head_;
}

const char* Shell_History::previous()
{
    const unsigned oldest = (head_ + slots - count_) % slots;
    if (browse_ != oldest)
        browse_ = (browse_ + slots - 1) % slots;
    return lines_[browse_];
}

const char* Shell_History::next()
{
    if (browse_ != head_)
        browse_ = (browse_ + 1) % slots;
    return browse_ == head_ ? "" : lines_[browse_];
}

const char* Shell_History::entry(unsigned index) const
{
    if (index >= count_)
        return nullptr;
    return lines_[((head_ + slots - count_) % slots + index) % slots];
}

int Shell::read_key()
{
    TTerminal* term = TTerminal::active();
    int c = term->tgetc();
    if (c < 0)
        throw HXL_Exception("End of file");
    if (c != 27)
        return c;
    c = term->getc();
    if (c < 0)
        throw HXL_Exception("End of file");
    if (c != '[')
        return c * 256;
    c = term->getc();
    if (c < 0)
        throw HXL_Exception("End of file");
    if (c != '3')
        return 0x5B00 + c;
    if (term->getc() < 0)
        throw HXL_Exception("End of file");
    return SK_DELETE;
}

const char* Shell::read_line()
{
    editor_.reset();
    line_complete_ = false;
    while (!stop_requested() && !line_complete_ && !is_terminating()) {
        const int key = read_key();
        if (!secret_input_) {
            if (!kbd_log_)
                open_kbd_log();
            log_key(key);
        }
        handle_key(key);
    }
    if (line_complete_ && kbd_log_ && !secret_input_)
        std::fprintf(kbd_log_, "\n%s\n\n", editor_.text());
    if (kbd_log_)
        std::fflush(kbd_log_);
    return line_complete_ ? editor_.text() : nullptr;
}

void Shell::handle_key(int key)
{
    const bool bs_erase = term_ ? term_->erase_is_backspace() : false;
    switch (key) {
    case 10:
        editor_.newline();
        line_complete_ = true;
        if (!secret_input_)
            history_.add(editor_.text());
        return;
    case 9:
        complete();
        return;
    case 8:
        if (bs_erase)
            editor_.backspace();
        return;
    case 127:
        if (bs_erase)
            editor_.delete_char();
        else
            editor_.backspace();
        return;
    case SK_DELETE:
        if (!bs_erase)
            editor_.delete_char();
        return;
    case SK_UP:
        editor_.set_line(history_.previous());
        return;
    case SK_DOWN:
        editor_.set_line(history_.next());
        return;
    case SK_RIGHT:
        editor_.cursor_right();
        return;
    case SK_LEFT:
        editor_.cursor_left();
        return;
    case SK_ESC_ESC:
        editor_.reset();
        return;
    case 0:
        return;
    default:
        break;
    }
    if (key > 0 && key < 256 && std::isprint(key))
        editor_.insert(static_cast<char>(key));
    else
        TTerminal::active()->printf("undefined input: 0x%x\n", static_cast<unsigned>(key));
}

void Shell::complete()
{
    std::string prefix = editor_.text();
    HXL_Value_Vector<const Shell_Cmnd*> found;
    {
        HXL_Guard<HXL_Mutex> guard(mutex_);
        for (unsigned i = 0; i < commands_.size(); ++i) {
            HXL_Value_Vector<const Shell_Cmnd*> rows =
                static_cast<Shell_Cmnd_List*>(commands_[i])->collect(prefix.c_str());
            for (unsigned j = 0; j < rows.size(); ++j)
                found.push_back(rows[j]);
        }
    }
    if (found.size() == 0)
        return;
    if (found.size() == 1) {
        editor_.set_line((std::string(found[0]->name) + " ").c_str());
        return;
    }
    TTerminal* term = TTerminal::active();
    term->puts("\r\n");
    std::string common = found[0]->name;
    for (unsigned i = 0; i < found.size(); ++i) {
        term->printf("%s\t", found[i]->name);
        size_t n = 0;
        while (n < common.size() && common[n] == found[i]->name[n])
            ++n;
        common.resize(n);
    }
    term->puts("\r\n");
    editor_.reset();
    term->printf("%s > ", current_app_name());
    editor_.set_line(common.c_str());
}

void Shell::open_kbd_log()
{
    std::string path = get_log_path();
    path += "/";
    path += current_app_name();
    path += "_kbd.log";
    // Created for the owner only; never through a link planted in a shared folder.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    if (st.st_size >= shell_kbd_log_limit && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    kbd_log_ = ::fdopen(fd, "a");
    if (!kbd_log_) {
        ::close(fd);
        return;
    }
    const struct tm lt = local_now();
    std::fprintf(kbd_log_, "\n------------ created %02d.%02d.%04d %02d:%02d:%02d ------------\n\n", lt.tm_mon + 1,
        lt.tm_mday, lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

void Shell::log_key(int key)
{
    if (!kbd_log_)
        return;
    if (std::ftell(kbd_log_) >= shell_kbd_log_limit) {
        // Full: start again rather than grow without end.
        std::fclose(kbd_log_);
        kbd_log_ = nullptr;
        open_kbd_log();
        if (!kbd_log_)
            return;
    }
    const struct tm lt = local_now();
    std::fprintf(kbd_log_, "[%02d.%02d.%04d %02d:%02d:%02d k:%lu] 0x%x\n", lt.tm_mon + 1, lt.tm_mday, lt.tm_year + 1900,
        lt.tm_hour, lt.tm_min, lt.tm_sec, debug_clock_ms(), static_cast<unsigned>(key));
}
