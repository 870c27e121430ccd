// The VLAN settings page: mode, class of service and the eight-row VLAN table, applied to the switch at once.
#include "web/web_vlan_page.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>

#include "config/config_ports.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "web/page_data.h"
#include "web/page_frame.h"
#include "web/page_output.h"
#include "web/web_fields.h"

namespace {

std::atomic<WebVlanBoard*> installedBoard {nullptr};

class ConfigBoardFacts : public WebVlanBoard {
public:
    bool supports_vlan() override { return config_ports::board_supports_vlan(); }
    int eth_ports() override { return config_ports::board_eth_ports(); }
    int switch_ports() override { return 0; }
    void update_config() override { }
};

}  // namespace

WebVlanBoard* webVlanBoard()
{
    static ConfigBoardFacts fallback;
    WebVlanBoard* b = installedBoard.load();
    return b ? b : &fallback;
}

namespace {
WebVlanBoard* board() { return webVlanBoard(); }

const char* const kModeList[] = {"Off", "On", nullptr};
const char* const kCosList[] = {"0", "1", "2", "3", "4", "5", "6", "7", nullptr};
const char* const kMembershipList[] = {"U", "T", "E", nullptr};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The refusals of the last save.
FormMessage pendingMessage;

// No two slots in use share an id: of two posted ids alike the later slot's goes back to its stored
// one (of a posted and a stored id, the posted one), and the page says so, until the slots are
// distinct again. Stored ids of untouched slots stay, even when an earlier version stored them twice.
void keepDistinctIds(int (&ids)[vlan_config::SLOTS], const int (&stored)[vlan_config::SLOTS], PostedSettings& posted)
{
    for (bool reverted = true; reverted;) {
        reverted = false;
        for (int slot = 1; slot < vlan_config::SLOTS && !reverted; ++slot) {
            // An earlier slot with this slot's id.
            const int earlier = vlan_id_clash(ids, slot + 1, slot);
            if (earlier < 0 || (ids[slot] == stored[slot] && ids[earlier] == stored[earlier]))
                continue;
            const int back = ids[slot] != stored[slot] ? slot : earlier;
            posted.refuse(vlan_id_clash_refusal(back, back == slot ? earlier : slot));
            ids[back] = stored[back];
            reverted = true;
        }
    }
}

}  // namespace

void webInstallVlanBoard(WebVlanBoard* b) { installedBoard.store(b); }

HXL_String VLANTemplateData::getVar(const HXL_String& name)
{
    HXL_String value = getCommonVar(name, "PSettings_VLAN");
    if (!value.empty())
        return value;
    vlan_config_RA guard;
    const ::vlan_config& v = KXConfigManager::instance()->vlan_config();
    const char* n = name.c_str();
    if (name == "mode")
        return selectByIndexHtml("mode", kModeList, v.mode == 0 ? 0 : 1, false, "onChange=modeChanged();");
    if (name == "CoS_setting")
        return selectByIndexHtml("CoS_setting", kCosList, v.cos_setting, false, "");
    // "id<row>" and "p<row><port>": rows 0 .. 7, ports within the row's circuits text.
    if (name.length() == 3 && n[0] == 'i' && n[1] == 'd' && isDigit(n[2]) && n[2] - '0' < vlan_config::SLOTS) {
        const int id = v.vlan_id[n[2] - '0'];
        return textInputHtml(name, id == -1 ? HXL_String("*") : intToString(id), false, int(webFieldLength(n)), 5,
            false, "onBlur=idChanged(this);");
    }
    if (name.length() == 3 && n[0] == 'p' && isDigit(n[1]) && isDigit(n[2]) && n[1] - '0' < vlan_config::SLOTS) {
        const KX::String& circuits = v.circuits[n[1] - '0'];
        const unsigned port = static_cast<unsigned>(n[2] - '0');
        if (port < circuits.length()) {
            const char letter[2] = {circuits.c_str()[port], 0};
            return selectByValueHtml(name, kMembershipList, letter, false, "onChange=pChanged(this);");
        }
    }
    if (name == "msg")
        return pendingMessage.take();
    if (name == "n_VLANs")
        return intToString(vlan_config::SLOTS);
    if (name == "Update")
        return submitButtonHtml(false);
    return unknownVar(name);
}

void pagePSettings_VLAN(HTTP* http)
{
    VLANTemplateData data;
    WebVlanBoard* b = board();
    const char* page = !b->supports_vlan() ? "PSettings_NoVLAN"
        : b->eth_ports() == 2              ? "PSettings_VLAN0"
                                           : "PSettings_VLAN1";
    renderPage(http, page, &data);
    pageMemories().pSettings = 2;
}

void formPSettings_VLAN(HTTP* http)
{
    traceFormQuery("formPSettings_VLAN", http);
    if (formSaves(http)) {
        const int ports = board()->switch_ports();
        vlan_config_WA guard;
        ::vlan_config& v = KXConfigManager::instance()->vlan_config();
        v.mode = http->getIntVar("mode", 0) != 0 ? 1 : 0;
        PostedSettings posted(http, "VLAN_CONFIG", pendingMessage);
        // The priority is kept whatever the mode (it takes effect once tagging is on); a page that
        // did not send it leaves it as it is.
        if (!http->getVar("CoS_setting", "").empty())
            posted.number("CoS_setting", "COS_SETTING", v.cos_setting, v.cos_setting);
        if (v.mode != 0) {
            int stored[vlan_config::SLOTS];
            std::copy(std::begin(v.vlan_id), std::end(v.vlan_id), stored);
            for (int i = 0; i < vlan_config::SLOTS; ++i) {
                HXL_String key;
                key.format("id%d", i);
                const KX::String idKey = KX::String::format("VLAN_ID_%c", 'A' + i);
                if (http->getVar(key, "*") == "*")
                    v.vlan_id[i] = -1;
                else
                    posted.number(key.c_str(), idKey.c_str(), v.vlan_id[i], v.vlan_id[i]);
                for (int j = 1; j < ports; ++j) {
                    key.format("p%d%d", i, j);
                    const HXL_String letter = http->getVar(key, "?");
                    if (letter.empty() || letter.c_str()[0] == '?')
                        continue;
                    // A text shorter than the port's position is padded with excluded ports.
                    std::string circuits = v.circuits[i].c_str();
                    if (circuits.size() <= static_cast<size_t>(j))
                        circuits.resize(j + 1, 'E');
                    circuits[j] = letter.c_str()[0];
                    const KX::String circuitsKey = KX::String::format("CIRCUITS_%c", 'A' + i);
                    if (posted.check(circuitsKey.c_str(), circuits.c_str()))
                        v.circuits[i] = circuits.c_str();
                }
            }
            keepDistinctIds(v.vlan_id, stored, posted);
        }
    }
    board()->update_config();
    redirectNext(http);
}
