// Custom ring tones: listing the sound server, choosing, downloading and confirming a WAV file.
#include "settings/custom_ring_tones.h"

#include <cstdlib>
#include <cstring>

#include "config/section_guards.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "screens/error_window.h"
#include "settings/settings_ports.h"

namespace KX {
namespace {

constexpr int kTimeoutMs = 40000;
constexpr int kRingLimit = 0x20000;
constexpr int kSecondLimit = 0x2000;
constexpr int kEsc = 27;
constexpr int kMenu = 274;

String storedFile(int type)
{
    audio_info_RA guard;
    return customRingFile(type);
}

void storeFile(int type, const String& name)
{
    audio_info_WA guard;
    customRingFile(type) = name;
}

// Shows the message in place of the active window, over the opener.
void showError(Window* parent, const String& text) { (new ErrorWindow(parent, text))->show(); }

}  // namespace

String& customRingFile(int type)
{
    audio_info& a = KXConfigManager::instance()->audio_info();
    return type == 0 ? a.int_cust_ring : type == 1 ? a.ext_cust_ring : a.cust_ring2;
}

String ringTypeName(int type)
{
    static const char* const names[] = {"Internal ring", "External ring", "Second call tone"};
    return type >= 0 && type <= 2 ? i18n(names[type]) : String();
}

String httpResultText(int result, int type, bool list)
{
    struct Texts {
        const char* list;
        const char* download;
    };
    static const Texts texts[] = {
        {"Err: Connection\nfailure", "\nErr: Connection\nfailure"},
        {"Retrieving list\nError: timeout", "\nDownloading file\nError: timeout"},
        {"Err: Connection\nfailure", "\nErr: Connection\nfailure"},
        {"Retrieving list\nErr:unauthorized", "\nDownloading file\nErr:unauthorized"},
        {"Retrieving list\nError: forbidden", "\nDownloading file\nError: forbidden"},
        {"Retrieving list\nError: no files", "\nDownloading file\nError: no files"},
        {"Retrieving list\nErr: bad server", "\nDownloading file\nErr: bad server"},
    };
    if (result < 2 || result > 8)
        return i18n(list ? "Retrieving list\nError: int error" : "\nDownloading file\nError: int error");
    const Texts& t = texts[result - 2];
    String text = ringTypeName(type);
    if (list)
        text += "\n";
    text += i18n(list ? t.list : t.download).c_str();
    return text;
}

bool isPlainFileName(const char* name)
{
    if (name == nullptr || *name == 0 || std::strstr(name, "..") != nullptr)
        return false;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return true;
}

String percentEncode(const char* name)
{
    static const char hex[] = "0123456789ABCDEF";
    String out;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("-._~", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<String> listedFiles(char* page)
{
    std::vector<String> files;
    auto names = HTTP_client::parseDirectory(page, "WAV");
    if (!names)
        return files;
    for (const String& name : *names)
        if (isPlainFileName(name.c_str()))
            files.push_back(name);
    return files;
}

// The shared listing.

SoundListing::SoundListing(const char* url, int limit)
    : client_(new HTTP_client(url, limit))
{
}

SoundListing::~SoundListing() { release(); }

int SoundListing::poll(String* page)
{
    if (state_ == 1 && client_) {
        char* data = nullptr;
        long size = 0;
        state_ = client_->getData(&data, &size);
        if (state_ == 0) {
            page_.assign(data ? data : "", data ? size_t(size) : 0);
            std::free(data);
        }
    }
    if (!client_ && state_ == 1)
        state_ = 2;
    if (state_ == 0 && page)
        *page = page_.c_str();
    return state_;
}

int SoundListing::result() { return client_ ? client_->result() : HTTP_client::HC_CANCELLED; }

void SoundListing::release()
{
    if (!client_)
        return;
    client_->cancel();
    client_.reset();
}

// The list window.

CustomRingTones::CustomRingTones(Window* parent, int type, std::shared_ptr<SoundListing> client)
    : MenuTag(true)
    , ProgressWindow(parent, ringTypeName(type) + i18n("\nRetrieving list").c_str(), false)
    , parent_(parent)
    , client_(std::move(client))
    , type_(type)
    , timeout_(this, false)
{
    Diag("CustomRingTones created. type=%d", type);
}

void CustomRingTones::paint()
{
    timeout_.start(kTimeoutMs);
    ProgressWindow::paint();
    onTick();
}

void CustomRingTones::onTick()
{
    if (!isActive() || isHandled())
        return;
    // A listing the menu has let go is not polled again; the window's own time-out ends the wait.
    if (client_->released()) {
        stop();
        return;
    }
    String page;
    const int state = client_->poll(&page);
    if (state == 1)
        return;
    stop();
    markHandled(true);
    if (state == 2) {
        showError(parent_, httpResultText(client_->result(), type_, true));
        return;
    }
    std::string text(page.c_str());
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    const std::vector<String> files = listedFiles(buffer.data());
    if (files.empty()) {
        showError(parent_, ringTypeName(type_) + i18n("\nno files").c_str());
        return;
    }
    (new SelectFile(parent_, files, type_))->show();
}

bool CustomRingTones::handleEvent(KXEvent* event)
{
    if (timeout_.is(event)) {
        markHandled(true);
        if (isActive())
            showError(parent_, i18n("Time Out"));
        return true;
    }
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->key() == kEsc) {
            close();
            return true;
        }
    }
    return ProgressWindow::handleEvent(event);
}

void CustomRingTones::activate(Window* previous)
{
    if (isHandled()) {
        close();
        return;
    }
    ProgressWindow::activate(previous);
}

void CustomRingTones::onDestroy()
{
    timeout_.stop();
    ProgressWindow::onDestroy();
}

// The file list.

SelectFile::SelectFile(Window* parent, const std::vector<String>& names, int type)
    : ChildMenu(parent, "Menu")
    , type_(type)
    , names_(names)
{
    for (const String& name : names_) {
        const int length = int(name.length());
        labels_.push_back(length > 4 ? String(std::string(name.c_str(), size_t(length - 4)).c_str()) : String());
    }
    MenuItems items;
    const String title = ringTypeName(type);
    for (size_t i = 0; i < names_.size(); ++i)
        addMenuItem(items, "Menu", labels_[i].c_str(), names_[i].c_str(), i == 0 ? title.c_str() : "");
    addItems(items, "$_");
}

void SelectFile::paint()
{
    ChildMenu::paint();
    const String stored = storedFile(type_);
    SubMenu* list = currentSubMenu();
    if (list == nullptr)
        return;
    for (int i = 0; i < list->itemCount(); ++i) {
        const char* key = list->key(i);
        if (key != nullptr && stored == key) {
            list->selectItem(i);
            return;
        }
    }
}

bool SelectFile::handleEvent(KXEvent* event) { return ChildMenu::handleEvent(event); }

void SelectFile::onCommand(const char* key)
{
    Diag("DownloadWindow: %s type=%d", key, type_);
    (new DownloadWindow(this, key, type_))->push();
}

// The download.

DownloadWindow::DownloadWindow(Window* parent, const String& fileName, int type)
    : MenuTag(true)
    , ProgressWindow(parent, ringTypeName(type) + i18n("\nDownloading file").c_str(), false)
    , parent_(parent)
    , type_(type)
    , fileName_(fileName)
    , timeout_(this, false)
{
}

DownloadWindow::~DownloadWindow() = default;

void DownloadWindow::paint()
{
    const String stored = storedFile(type_);
    static const char* const kinds[] = {"RT_INTERNAL: ", "RT_EXTERNAL: ", "RT_SECOND: "};
    Diag("%s%s,%s", kinds[type_ < 0 || type_ > 2 ? 2 : type_], stored.c_str(), fileName_.c_str());
    if (stored == fileName_) {
        markHandled(true);
        (new ToneConfirmWindow(parent_, fileName_, type_, nullptr, 0))->show();
        UIManager::instance()->PopWindow(this);
        return;
    }
    String url;
    {
        audio_info_RA guard;
        url = KXConfigManager::instance()->audio_info().sound_url;
    }
    if (!url.empty() && url.c_str()[url.length() - 1] != '/')
        url += "/";
    url += percentEncode(fileName_.c_str()).c_str();
    Diag("DownloadWindow: url='%s'", url.c_str());
    client_.reset(new HTTP_client(url.c_str(), type_ == 2 ? kSecondLimit : kRingLimit));
    timeout_.start(kTimeoutMs);
    ProgressWindow::paint();
}

void DownloadWindow::onTick()
{
    if (!isActive() || !client_ || isHandled())
        return;
    Diag("before http_client_->get_data()");
    char* data = nullptr;
    long size = 0;
    const int state = client_->getData(&data, &size);
    if (state == 0 && !GetSettingsAudio()->CheckFormat(reinterpret_cast<unsigned char*>(data), int(size))) {
        std::free(data);
        stop();
        markHandled(true);
        showError(parent_, ringTypeName(type_) + "\nwrong format");
        return;
    }
    Diag("after http_client_->get_data() result: %d", state);
    if (state == 0) {
        stop();
        markHandled(true);
        (new ToneConfirmWindow(parent_, fileName_, type_, reinterpret_cast<unsigned char*>(data), int(size)))->show();
        client_.reset();
        UIManager::instance()->PopWindow(this);
    } else if (state == 2) {
        stop();
        markHandled(true);
        storeFile(type_, "");
        showError(parent_, httpResultText(client_->result(), type_, false));
    }
}

bool DownloadWindow::handleEvent(KXEvent* event)
{
    if (timeout_.is(event)) {
        markHandled(true);
        if (isActive())
            showError(parent_, i18n("Time Out"));
        return true;
    }
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        if (key->key() == kMenu) {
            close();
            postEvent(new KeyEvent(kMenu, BN_MENU), true);
            return true;
        }
    }
    return ProgressWindow::handleEvent(event);
}

void DownloadWindow::activate(Window* previous)
{
    if (isHandled()) {
        close();
        return;
    }
    ProgressWindow::activate(previous);
}

void DownloadWindow::onDestroy()
{
    if (client_)
        client_->cancel();
    timeout_.stop();
    ProgressWindow::onDestroy();
}

// The confirmation.

ToneConfirmWindow::ToneConfirmWindow(Window* parent, const String& fileName, int type, unsigned char* data, int size)
    : MenuTag(true)
    , UIWindow(parent->getScreen(), 0, 0, 16, 3)
    , parent_(parent)
    , fileName_(fileName)
    , type_(type)
    , data_(data)
    , size_(size)
{
}

ToneConfirmWindow::~ToneConfirmWindow() { std::free(data_); }

void ToneConfirmWindow::draw()
{
    clear();
    print(0, 0, i18n("Accept tone?").c_str());
    String row = i18n(choice_ == 1 ? " No      %sYes       " : "%sNo       Yes       ");
    row.replace("%s", "\x8a", 1);
    print(0, 2, row.c_str());
    refresh(false);
}

void ToneConfirmWindow::paint()
{
    draw();
    SettingsAudio* audio = GetSettingsAudio();
    if (type_ == 2)
        audio->SetSecondCallTone(4, data_, size_);
    else
        audio->SetRingType(type_ == 0 ? 0 : 1, 4, data_, size_);
    audio->PlayOnce(0, 0, type_ == 0 ? 0 : type_ == 1 ? 1 : 7);
}

bool ToneConfirmWindow::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return UIWindow::handleEvent(event);
    switch (key->getButton()) {
    case BN_UP:
    case BN_DOWN:
    case BN_UP2:
    case BN_DOWN2:
        choice_ = 1 - choice_;
        draw();
        return true;
    case BN_ENTER:
        if (choice_ == 1) {
            storeFile(type_, fileName_);
            DialogEvent accepted(0);
            UIManager::instance()->NotifyListeners(&accepted);
            close();
            close();
            postEvent(new KeyEvent(13, BN_ENTER), true);
        } else {
            close();
            DialogEvent refused(1);
            UIManager::instance()->NotifyListeners(&refused);
        }
        return true;
    case BN_ESC:
        close();
        return true;
    case BN_MENU: {
        close();
        KeyEvent menu(kMenu, BN_MENU);
        parent_->handleEvent(&menu);
        return true;
    }
    default:
        return UIWindow::handleEvent(event);
    }
}

void ToneConfirmWindow::onDestroy()
{
    GetSettingsAudio()->DiscDst(0, 0);
    std::free(data_);
    data_ = nullptr;
    UIWindow::onDestroy();
}

}  // namespace KX
