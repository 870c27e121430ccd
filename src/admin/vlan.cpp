// The VLAN sequence screens, the membership table and the DSCP editor.
#include "admin/vlan.h"

#include <form.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "admin/admin_menus.h"
#include "admin/editors.h"
#include "config/config_ports.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "runtime/button_codes.h"
#include "runtime/kx_locale.h"
#include "ui/key_translator.h"
#include "ui/psetting_user_mode.h"

namespace KX {

namespace {

constexpr unsigned kBeepMs = 90;

vlan_config& vlan() { return KXConfigManager::instance()->vlan_config(); }
net_config& net() { return KXConfigManager::instance()->net_config(); }
bool loggedIn() { return PSettingUserMode::instance()->IsLoggedIn(); }

std::mutex& updateLock()
{
    static std::mutex m;
    return m;
}
std::function<void()>& switchUpdate()
{
    static std::function<void()> update;
    return update;
}

// BN_DOWN2 accepts like Enter.
void down2IsEnter(KeyEvent* key)
{
    if (key->getButton() == BN_DOWN2) {
        key->setButton(BN_ENTER);
        key->setTKey(13);
    }
}

// Enter or Menu with a value outside [0, maximum]: beep, put the nearest limit, stay open.
bool clampOnAccept(NumParameter* editor, KeyEvent* key, long maximum)
{
    if (key->getButton() != BN_ENTER && key->getButton() != BN_MENU)
        return false;
    const long value = std::atoi(editor->getFieldText(-1).c_str());
    if (value >= 0 && value <= maximum)
        return false;
    beep(kBeepMs);
    editor->setFieldText(value < 0 ? "0" : String::format("%ld", maximum).c_str(), -1);
    editor->refresh(false);
    return true;
}

}  // namespace

void setVlanSwitchUpdate(std::function<void()> update)
{
    std::lock_guard<std::mutex> lock(updateLock());
    switchUpdate() = std::move(update);
}

Window* makeDscpEditor(Window* opener) { return new PhonePortDSCP(opener); }

VLAN_Mode::VLAN_Mode(Window* owner)
    : MenuTag(true)
    , UIWindow(owner->getScreen(), 0, 0, 16, 3)
    , owner_(owner)
{
    vlan_config_RA guard;
    mode_ = vlan().mode;
}

VLAN_Mode::~VLAN_Mode() = default;

void VLAN_Mode::paint()
{
    clear();
    printf(0, 0, "%s", i18n("VLAN support").c_str());
    printf(0, 2, i18n(mode_ != 0 ? " Off    %sOn     " : "%sOff     On     ").c_str(), kMarkArrow);
    refresh(false);
}

bool VLAN_Mode::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return true;
    switch (key->getButton()) {
    case BN_UP:
    case BN_DOWN:
        if (loggedIn()) {
            mode_ = mode_ == 0 ? 1 : 0;
            paint();
        }
        break;
    case BN_ENTER:
    case BN_DOWN2:
        markHandled(true);
        if (loggedIn()) {
            vlan_config_WA guard;
            vlan().mode = mode_;
        }
        (new VLANDefinition(owner_, 0))->push();
        break;
    case BN_ESC:
        close();
        break;
    case BN_MENU:
        if (owner_ != nullptr)
            leaveToOpener(this, owner_);
        break;
    default:
        break;
    }
    return true;
}

void VLAN_Mode::activate(Window* previous)
{
    if (isHandled()) {
        close();
        return;
    }
    UIWindow::activate(previous);
}

void VLAN_Mode::onDestroy()
{
    if (isHandled() && loggedIn()) {
        std::lock_guard<std::mutex> lock(updateLock());
        if (switchUpdate())
            switchUpdate()();
    }
    Window::onDestroy();
}

VLANDefinition::VLANDefinition(Window* opener, int index)
    : NumParameter(opener, true, true, 2, 1, false, 0, 0)
    , index_(index)
{
    Diag("VLANDefinition constructed");
}

VLANDefinition::~VLANDefinition() = default;

int VLANDefinition::lastUsedIndex()
{
    vlan_config_RA guard;
    for (int i = MAX_VLANS - 1; i >= 0; --i) {
        if (vlan().vlan_id[i] >= 0)
            return i;
    }
    return -1;
}

bool VLANDefinition::showsNotUsed() { return getFieldText(-1) == i18n("* not used *"); }

void VLANDefinition::replace(const String& text)
{
    setFieldText(text.c_str(), -1);
    refresh(false);
}

void VLANDefinition::paint()
{
    const char letter[2] = {static_cast<char>('A' + index_), 0};
    printf(0, 0, i18n("VLAN Definition\n%s:\n(1 to 4095;*=no)").c_str(), letter);
    {
        vlan_config_RA guard;
        const int id = vlan().vlan_id[index_];
        setFieldText(id < 0 ? i18n("* not used *").c_str() : String::format("%ld", static_cast<long>(id)).c_str(), -1);
    }
    Show();
}

bool VLANDefinition::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return NumParameter::handleEvent(event);
    if (showsNotUsed() && isDigitButton(key->getButton()) && !isReadOnly())
        replace(String(""));
    down2IsEnter(key);
    const int button = key->getButton();
    if (button == BN_STAR) {
        if (!isReadOnly() && index_ != 0)
            setFieldText(i18n("* not used *").c_str(), -1);
        refresh(false);
        return true;
    }
    if ((button == BN_ENTER || button == BN_MENU) && !showsNotUsed()) {
        // The VLAN id rule of every door: its range, and no id of another slot in use.
        const setting_rule& rule = *find_setting_rule("VLAN_CONFIG", "VLAN_ID_A");
        const long id = std::atoi(getFieldText(-1).c_str());
        if (id < rule.min || id > rule.max) {
            beep(kBeepMs);
            replace(String::format("%ld", id < rule.min ? rule.min : rule.max));
            return true;
        }
        int ids[vlan_config::SLOTS];
        {
            vlan_config_RA guard;
            std::copy(std::begin(vlan().vlan_id), std::end(vlan().vlan_id), ids);
        }
        ids[index_] = static_cast<int>(id);
        if (vlan_id_clash(ids, vlan_config::SLOTS, index_) >= 0) {
            beep(kBeepMs);
            replace(String::format("%ld", id) + i18n(" (duplicate)"));
            return true;
        }
    }
    return NumParameter::handleEvent(event);
}

void VLANDefinition::onDestroy()
{
    if (isHandled()) {
        const String text = getFieldText(-1);
        if (std::strstr(text.c_str(), i18n(" (duplicate)").c_str()) == nullptr) {
            vlan_config_WA guard;
            vlan().vlan_id[index_] = text == i18n("* not used *") ? -1 : std::atoi(text.c_str());
        }
        const int next = index_ + 1;
        Window* screen = nullptr;
        if (next >= MAX_VLANS) {
            screen = new VLAN_Table(opener_);
        } else {
            const int gap = next - lastUsedIndex();
            const bool more = isReadOnly() ? gap <= 0 : gap <= 1;
            screen = more ? static_cast<Window*>(new VLANDefinition(opener_, next)) : new VLAN_Table(opener_);
        }
        screen->push();
    }
    FormWindow::onDestroy();
}

PhonePortCOS::PhonePortCOS(Window* opener)
    : NumParameter(opener, true, true, 1, 1, false, 0, 0)
{
    Diag("PhonePortCOS constructed");
}

PhonePortCOS::~PhonePortCOS() = default;

void PhonePortCOS::paint()
{
    printf(0, 0, i18n("Phone port CoS\n%s\n(0 to 7. Def=5)").c_str(), kMarkArrow);
    {
        vlan_config_RA guard;
        setFieldText(String::format("%ld", static_cast<long>(vlan().cos_setting)).c_str(), -1);
    }
    Show();
}

bool PhonePortCOS::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        down2IsEnter(key);
        if (clampOnAccept(this, key, 7))
            return true;
    }
    return NumParameter::handleEvent(event);
}

void PhonePortCOS::onDestroy()
{
    if (isHandled()) {
        vlan_config_WA guard;
        vlan().cos_setting = std::atoi(getFieldText(-1).c_str());
    }
    FormWindow::onDestroy();
}

PhonePortDSCP::PhonePortDSCP(Window* opener)
    : NumParameter(opener, true, true, 1, 1, false, 0, 0)
{
    Diag("PhonePortDSCP constructed");
}

PhonePortDSCP::~PhonePortDSCP() = default;

void PhonePortDSCP::paint()
{
    printf(0, 0, i18n("Phone port DSCP\n%s\n(0~63. VoIP 46)").c_str(), kMarkArrow);
    {
        net_config_RA guard;
        setFieldText(String::format("%ld", static_cast<long>(net().dscp_setting)).c_str(), -1);
    }
    Show();
}

bool PhonePortDSCP::handleEvent(KXEvent* event)
{
    if (auto* key = dynamic_cast<KeyEvent*>(event)) {
        down2IsEnter(key);
        if (clampOnAccept(this, key, 63))
            return true;
    }
    return NumParameter::handleEvent(event);
}

void PhonePortDSCP::onDestroy()
{
    if (isHandled()) {
        net_config_WA guard;
        net().dscp_setting = std::atoi(getFieldText(-1).c_str());
    }
    FormWindow::onDestroy();
}

}  // namespace KX

// ---- the membership table

namespace KX {

namespace {

const char* const kColumnNames[MAX_VLANS] = {" A", " B", " C", " D", " E", " F"};

}  // namespace

VLAN_Table::VLAN_Table(Window* opener)
    : PFormWindow(opener, true)
    , opener_(opener)
{
    for (int i = 0; i < MAX_VLANS; ++i) {
        vlan_config_RA guard;
        if (vlan().vlan_id[i] >= 0)
            vlans_[count_++] = i;
    }
    header_ = i18n("VLAN");
    for (int c = 0; c < count_; ++c)
        header_ += kColumnNames[vlans_[c]];
    const int ports = config_ports::board_eth_ports();
    // Rows for the external ports that have a label: a board with more ports shows its first two.
    rows_ = ports < 1 ? 1 : ports > 2 ? 2 : ports;
    for (int i = 0; i < MAX_VLANS; ++i) {
        vlan_config_RA guard;
        circuits_[i] = vlan().circuits[i];
    }
    for (int p = 0; p < rows_; ++p) {
        FIELD* label = new_field(1, 4, 0, 0, 0, 0);
        field_opts_off(label, O_ACTIVE | O_EDIT);
        set_field_buffer(label, 0, rows_ == 1 ? "LAN" : p == 0 ? "PC" : "LAN");
        fields_.push_back(label);
        for (int c = 1; c <= count_; ++c) {
            FIELD* f = new_field(1, 1, 0, 2 * c + 3, 0, 0);
            field_opts_off(f, O_AUTOSKIP);
            const String& s = circuits_[vlans_[c - 1]];
            if (static_cast<int>(s.length()) < p + 2) {
                Err("VLAN_Table: invalid port %d vlan membership: '%s'", p + 1, s.c_str());
                field_opts_off(f, O_ACTIVE | O_EDIT);
            } else {
                const char letter[2] = {s.c_str()[p + 1], 0};
                set_field_buffer(f, 0, letter);
            }
            fields_.push_back(f);
        }
    }
    subwin_ = new Window(this, 0, 1, 16, 2);
    scroll_ = 0;
    layout();
    Diag("VLAN_Table constructed");
}

VLAN_Table::~VLAN_Table()
{
    if (form_ != nullptr) {
        unpost_form(form_);
        free_form(form_);
        form_ = nullptr;
    }
    for (FIELD* f : fields_)
        free_field(f);
}

void VLAN_Table::layout()
{
    if (form_ != nullptr) {
        form_driver(form_, REQ_VALIDATION);
        unpost_form(form_);
        free_form(form_);
        form_ = nullptr;
    }
    clear();
    list_.clear();
    for (size_t i = static_cast<size_t>(scroll_); i < fields_.size(); ++i) {
        const int r = static_cast<int>(i) / perRow();
        move_field(fields_[i], r, (static_cast<int>(i) % perRow()) == 0 ? 0 : 2 * (static_cast<int>(i) % perRow()) + 3);
        list_.push_back(fields_[i]);
    }
    list_.push_back(nullptr);
    form_ = new_form(list_.data());
    set_form_win(form_, cursesWindow());
    set_form_sub(form_, subwin_->cursesWindow());
    post_form(form_);
    pos_form_cursor(form_);
    form_driver(form_, REQ_OVL_MODE);
    showInputMode();
}

void VLAN_Table::showInputMode()
{
    printf(0, 0, "%s", header_.c_str());
    refresh(false);
    if (form_ != nullptr)
        pos_form_cursor(form_);
}

void VLAN_Table::activate(Window* previous)
{
    layout();
    pos_form_cursor(form_);
    FormWindow::activate(previous);
}

int VLAN_Table::currentField()
{
    const int index = field_index(current_field(form_));
    return index < 0 ? 0 : index + scroll_;
}

void VLAN_Table::gotoField(int k)
{
    const int n = perRow() * rows_;
    if (count_ == 0 || n < 2)
        return;
    for (;;) {
        if (k < 1)
            k = 1;
        if (k > n - 1)
            k = n - 1;
        if (k % perRow() == 0) {
            ++k;
            continue;
        }
        break;
    }
    form_driver(form_, REQ_VALIDATION);
    set_current_field(form_, fields_[static_cast<size_t>(k)]);
    form_driver(form_, REQ_BEG_FIELD);
    refresh(false);
}

void VLAN_Table::setMembership(int k, const char* letter)
{
    if (count_ == 0 || k % perRow() == 0)
        return;
    const int port = k / perRow() + 1;
    const int row = k / perRow();
    const int vlan = vlans_[k % perRow() - 1];
    if (static_cast<int>(circuits_[vlan].length()) <= port)
        return;
    if (letter[0] == 'U') {
        for (int c = 1; c <= count_; ++c) {
            String& s = circuits_[vlans_[c - 1]];
            if (static_cast<int>(s.length()) > port && s.c_str()[port] == 'U') {
                std::string copy(s.c_str());
                copy[static_cast<size_t>(port)] = 'E';
                s = copy.c_str();
                set_field_buffer(fields_[static_cast<size_t>(row * perRow() + c)], 0, "E");
            }
        }
    }
    std::string copy(circuits_[vlan].c_str());
    copy[static_cast<size_t>(port)] = letter[0];
    circuits_[vlan] = copy.c_str();
    set_field_buffer(fields_[static_cast<size_t>(k)], 0, letter);
}

bool VLAN_Table::handleEvent(KXEvent* event)
{
    auto* key = dynamic_cast<KeyEvent*>(event);
    if (key == nullptr)
        return FormWindow::handleEvent(event);
    const int k = currentField();
    switch (key->getButton()) {
    case BN_ONE:
    case BN_TWO:
    case BN_THREE: {
        static const char* const letters[] = {"U", "T", "E"};
        if (!isReadOnly())
            setMembership(k, letters[key->getButton() - BN_ONE]);
        refresh(false);
        return true;
    }
    case BN_UP:
        gotoField(k + 1 + ((k + 1) % perRow() == 0 ? 1 : 0));
        return true;
    case BN_DOWN:
        gotoField((k - 1) % perRow() == 0 ? k - 2 : k - 1);
        return true;
    case BN_DOWN2: {
        const int last = perRow() * rows_ - 1;
        gotoField(k + perRow() > last ? last : k + perRow());
        return true;
    }
    case BN_UP2:
        gotoField(k - perRow() < 1 ? 1 : k - perRow());
        return true;
    case BN_ENTER:
        markHandled(true);
        close();
        return true;
    case BN_ESC:
        close();
        return true;
    case BN_MENU:
        leaveToOpener(this, opener_);
        return true;
    default:
        return false;
    }
}

void VLAN_Table::onDestroy()
{
    if (isHandled()) {
        for (int i = 0; i < MAX_VLANS; ++i) {
            vlan_config_WA guard;
            vlan().circuits[i] = circuits_[i];
        }
        (new PhonePortCOS(opener_))->push();
    }
    FormWindow::onDestroy();
}

}  // namespace KX
