// The five SIP profiles built from the configuration, their proxy and registrar, and offer media.
#include "sip/profile_manager.h"

#include <cstring>
#include <vector>

#include "config/section_guards.h"
#include "hxl/hxl_object_manager.h"
#include "sip/sip_error.h"
#include "sip/sip_log.h"
#include "sip/sip_utils.h"

namespace {

// Builds the five SIP profiles when the manager is constructed, then reads or changes their proxy
// and registrar under one mutex. BuildProfile copies the settings into strings, passes them to the
// kit step by step and adds the body from BuildDefaultBody, which takes its media lines from
// MakeSdpBody. The profile number doubles as the media mode there: 1 is secure, 2 has a plain and
// a secure line, the others are plain. A kit refusal reported during the build becomes a
// TSipError; later ones give false or an empty string.
const char* const kAllowedMethods[] = {
    "INVITE", "BYE", "CANCEL", "ACK", "OPTIONS", "REGISTER", "NOTIFY", "MESSAGE", "REFER"};

// What a profile is built from, read once under the sections' read guards.
struct ProfileInputs {
    std::string device_id, display_name, registrar, backup, proxy, domain;
    uint16_t sip_port = 5060, registrar_port = 5060, backup_port = 5060, proxy_port = 5060;
    std::string mac, board, version;
};

// Copies the texts while each section's guard is held, so the result stays valid after the guards
// are gone and no guard is held during the kit calls.
ProfileInputs ReadInputs()
{
    ProfileInputs in;
    KXConfigManager* config = KXConfigManager::instance();
    in.mac = config->GetMacAddress().c_str();
    in.board = config->GetBoardName().c_str();
    in.version = config->GetSoftwareVersion().c_str();
    {
        sip_config_RA guard;
        const sip_config& c = config->sip_config();
        // An unset device id becomes the MAC address; BuildProfile later compares the two to
        // choose the form of the Contact.
        in.device_id = c.device_id.empty() ? in.mac : c.device_id.c_str();
        in.display_name = c.display_name.c_str();
        in.sip_port = c.phone_sip_port;
        in.registrar = c.registrar_addr.c_str();
        in.registrar_port = c.registrar_port;
        in.backup = c.backup_proxy_addr.c_str();
        in.backup_port = c.backup_proxy_port;
        in.proxy = c.srv_proxy_addr.c_str();
        in.proxy_port = c.srv_proxy_port ? c.srv_proxy_port : 5060;
    }
    {
        net_config_RA guard;
        in.domain = config->net_config().domain.c_str();
    }
    return in;
}

// The SDP template of the configuration, copied under its read guard.
struct SdpTemplate {
    std::string version, net_type, addr_type, session_name, media, proto, secure_proto, formats;
    std::string texts[3];
    std::vector<std::string> attributes;
    uint16_t port = 1962;
    uint32_t port_count = 1;
};

SdpTemplate ReadTemplate()
{
    SdpTemplate t;
    sip_config_RA guard;
    const sip_config& c = KXConfigManager::instance()->sip_config();
    t.version = c.sdp_version.c_str();
    t.net_type = c.sdp_net_type.c_str();
    t.addr_type = c.sdp_addr_type.c_str();
    t.session_name = c.sdp_session_name.c_str();
    t.media = c.sdp_media.c_str();
    t.proto = c.sdp_proto.c_str();
    t.secure_proto = c.sdp_secure_proto.c_str();
    t.formats = c.sdp_formats.c_str();
    for (int i = 0; i < 3; ++i)
        t.texts[i] = c.sdp_media_texts[i].c_str();
    for (const KX::String& a : c.sdp_attributes)
        t.attributes.emplace_back(a.c_str());
    // Used for the default bodies and for the second line of a mode 2 offer; the port given to
    // MakeSdpBody covers the first line only.
    t.port = static_cast<uint16_t>(c.sdp_second_port);
    t.port_count = static_cast<uint32_t>(c.sdp_port_count);
    return t;
}

// Matches the sdf_strdup that makes the attribute texts; the attribute list calls it for its
// elements when it is emptied.
void FreeText(void* p) noexcept { sdf_memfree(p); }

// Passes an unset text to the kit as null. The pointer is valid only while the string lives
// unchanged.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

// Logs the error (when there is a text) and throws it with this file and line.
#define KX_PROFILE_FAIL(text)                                                                                          \
    do {                                                                                                               \
        if (*(text))                                                                                                   \
            Err("%s", (text));                                                                                         \
        throw TSipError(__FILE__, __LINE__, (text));                                                                   \
    } while (0)

KXProfileManager::KXProfileManager(const SipAddresses& addresses)
    : KX::KLog(HXL_Singleton<SIPDebugGroup>::instance())
    , addresses_(addresses)
{
    // The destructor does not run when a constructor throws, so the profiles made so far are freed
    // here. If profile 2 fails halfway, 0, 1 and the partly built 2 are released and the error
    // goes on to the caller.
    try {
        for (unsigned n = 0; n < kProfiles; ++n)
            BuildProfile(n);
    } catch (const TSipError&) {
        for (Sdf_st_initData*& p : profiles_) {
            if (p)
                sdf_ivk_uaFreeInitData(p);
            p = nullptr;
        }
        throw;
    }
}

KXProfileManager::~KXProfileManager()
{
    // Call objects hold their own references on the profiles they were given.
    for (Sdf_st_initData* p : profiles_)
        if (p)
            sdf_ivk_uaFreeInitData(p);
}

// Takes no lock itself; SetAddress and GetAddress call it with mutex_ held. Numbers outside 0..4,
// such as -1 or 5, give null.
Sdf_st_initData* KXProfileManager::GetProfile(int index)
{
    return index >= 0 && index < static_cast<int>(kProfiles) ? profiles_[index] : nullptr;
}

void KXProfileManager::BuildProfile(unsigned n)
{
    const ProfileInputs in = ReadInputs();
    Sdf_st_error err;
    Sdf_st_initData* profile = nullptr;
    if (sdf_ivk_uaInitInitData(&profile, &err) != Sdf_co_success || !profile)
        KX_PROFILE_FAIL("Cannot init profile.");
    // Stored before the next step that can throw, so that the constructor's cleanup finds it.
    profiles_[n] = profile;
    // The tag already in the profile is released first, since overwriting the pointer would leak
    // it.
    sdf_memfree(profile->pTag);
    profile->pTag = sdf_strdup("qelhawk");

    // With STUN the Contact and the basic From show the public address and port, while the
    // transport set below keeps the local address and the configured port.
    const std::string host = addresses_.stun_used ? addresses_.public_address : addresses_.local;
    const std::string contact = in.device_id + "@" + host;
    const uint16_t sip_port = addresses_.stun_used ? addresses_.public_port : in.sip_port;

    std::string from = contact;
    uint16_t from_port = sip_port;
    if (n == 3 && !in.registrar.empty()) {
        from = in.device_id + "@" + in.registrar;
        from_port = in.registrar_port;
    } else if (n == 3 && !in.proxy.empty()) {
        from = in.device_id + "@" + in.proxy;
        from_port = in.proxy_port;
    } else if (n == 4 && !in.backup.empty()) {
        from = in.device_id + "@" + in.backup;
        from_port = in.backup_port;
    }
    if (!in.domain.empty())
        from = in.device_id + "@" + in.domain;

    const std::string name = "\"" + (in.display_name.empty() ? in.device_id : in.display_name) + "\"";
    if (sdf_ivk_uaSetDefaultFrom(profile, name.c_str(), from.c_str(), from_port, "sip", &err) != Sdf_co_success)
        KX_PROFILE_FAIL("Cannot sdf_ivk_uaSetDefaultFrom.");

    Sdf_ty_retVal rc;
    if (in.proxy.empty() && in.device_id == in.mac)
        rc = sdf_ivk_uaAddDefaultContact(profile, "", host.c_str(), sip_port, "sip", &err);
    else
        rc = sdf_ivk_uaAddDefaultContact(profile, in.device_id.c_str(), contact.c_str(), sip_port, "sip", &err);
    if (rc != Sdf_co_success)
        KX_PROFILE_FAIL("Cannot sdf_ivk_uaAddDefaultContact.");

    if (sdf_ivk_uaSetDefaultTransport(profile, addresses_.local.c_str(), in.sip_port, &err) != Sdf_co_success)
        KX_PROFILE_FAIL("Cannot sdf_ivk_uaSetDefaultTransport.");

    // Profile 4 uses the backup alone: without one it gets no outbound proxy, even when the main
    // proxy is set.
    if (n < 4 && !in.proxy.empty()) {
        if (sdf_ivk_uaSetDefaultOutboundProxy(profile, in.proxy.c_str(), in.proxy_port, &err) != Sdf_co_success)
            KX_PROFILE_FAIL("Cannot sdf_ivk_uaSetDefaultOutboundProxy.");
    } else if (n == 4 && !in.backup.empty()) {
        if (sdf_ivk_uaSetDefaultOutboundProxy(profile, in.backup.c_str(), in.backup_port, &err) != Sdf_co_success)
            KX_PROFILE_FAIL("Cannot sdf_ivk_uaSetDefaultOutboundProxy for backup.");
    }

    // Profiles 0 to 3 register with the registrar, or with the proxy when none is set; profile 4
    // uses the backup. If the pointer stays null the kit call below is skipped and the profile has
    // no registrar.
    const char* registrar = nullptr;
    uint16_t registrar_port = 0;
    if (n < 4 && !in.registrar.empty()) {
        registrar = in.registrar.c_str();
        registrar_port = in.registrar_port;
    } else if (n < 4 && !in.proxy.empty()) {
        registrar = in.proxy.c_str();
        registrar_port = in.proxy_port;
    } else if (n == 4 && !in.backup.empty()) {
        registrar = in.backup.c_str();
        registrar_port = in.backup_port;
    }
    if (registrar && sdf_ivk_uaSetDefaultRegistrar(profile, registrar, registrar_port, &err) != Sdf_co_success)
        KX_PROFILE_FAIL("Cannot sdf_ivk_uaSetDefaultRegistrar.");

    if (sdf_ivk_uaSetDefaultCallIdGenerator(profile, nullptr, &err) != Sdf_co_success)
        KX_PROFILE_FAIL("Cannot sdf_ivk_uaSetDefaultCallIdGenerator.");

    // One call per method, yet the values end up in a single Allow header, separated by commas in
    // the order of the table.
    for (const char* method : kAllowedMethods) {
        if (sdf_ivk_uaAddDefaultHeader(profile, "Allow", method, Sdf_co_true, &err) != Sdf_co_success) {
            // A named string, because the macro uses its argument several times and the pointer
            // must stay valid until the exception is built.
            const std::string text = std::string("Cannot sdf_ivk_uaAddDefaultHeader \"") + method + "\"";
            KX_PROFILE_FAIL(text.c_str());
        }
    }
    const KX::String agent = KX::String::format("%s %s", "Korvan QelWren -", in.version.c_str());
    if (sdf_ivk_uaAddDefaultHeader(profile, "User-Agent", agent.c_str(), Sdf_co_true, &err) != Sdf_co_success)
        KX_PROFILE_FAIL("Cannot sdf_ivk_uaAddDefaultHeader.");

    SipMsgBody* body = BuildDefaultBody(n);
    // The empty text makes the macro throw without logging.
    if (!body)
        KX_PROFILE_FAIL("");
    const Sdf_ty_retVal added = sdf_ivk_uaAddDefaultMsgBody(profile, body, &err);
    // Released before the result is looked at, so a refusal that throws does not leak the body.
    sip_freeSipMsgBody(body);
    if (added != Sdf_co_success)
        KX_PROFILE_FAIL("");
}

// Runs the kit steps as one chain in which the first failure skips the rest, while the message and
// the media list are still released. The caller owns the returned body and must free it; null
// means that a step failed.
SipMsgBody* KXProfileManager::BuildDefaultBody(unsigned n)
{
    const ProfileInputs in = ReadInputs();
    const SdpTemplate t = ReadTemplate();
    SipError err;
    SdpMessage* sdp = nullptr;
    if (sip_initSdpMessage(&sdp, &err) != Sdf_co_success)
        return nullptr;
    const std::string user = in.board + "-" + in.device_id + "-" + in.version + "-se";
    const char* local = addresses_.local.c_str();
    bool ok = sdp_setVersion(sdp, t.version.c_str(), &err) == Sdf_co_success &&
        sdp_setOrigin(sdp, user.c_str(), "0", "0", t.net_type.c_str(), t.addr_type.c_str(), local, &err) ==
            Sdf_co_success &&
        sdp_setSessionName(sdp, t.session_name.c_str(), &err) == Sdf_co_success &&
        sdp_addTime(sdp, "0", "0", &err) == Sdf_co_success &&
        sdp_setConnection(sdp, t.net_type.c_str(), t.addr_type.c_str(), local, &err) == Sdf_co_success;
    if (ok) {
        Sdf_ty_slist media;
        // The profile number goes in as the mode; 3 and 4 match no special case and give one plain
        // line. With no MIKEY text, profile 1 is secure but has no key management lines.
        ok = MakeSdpBody(&media, n, t.port, nullptr);
        if (ok) {
            Sdf_ty_u32bit size = 0;
            Sdf_st_error lerr;
            sdf_listSizeOf(&media, &size, &lerr);
            KX_DIAG("Media list size: %d", static_cast<int>(size));
            for (Sdf_ty_u32bit i = 0; ok && i < size; ++i) {
                void* m = nullptr;
                ok = sdf_listGetAt(&media, i, &m, &lerr) == Sdf_co_success &&
                    sdp_addMedia(sdp, static_cast<SdpMedia*>(m), &err) == Sdf_co_success;
            }
        }
        Sdf_st_error lerr;
        // Needed after a failure too: MakeSdpBody initialises the list first and may have added a
        // line before it stopped.
        sdf_listDeleteAll(&media, &lerr);
    }
    SipMsgBody* body = nullptr;
    if (ok)
        ok = sip_initSipMsgBody(&body, SipSdpBody, &err) == Sdf_co_success &&
            sip_setSdpInMsgBody(body, sdp, &err) == Sdf_co_success;
    sip_freeSdpMessage(sdp);
    if (!ok && body) {
        sip_freeSipMsgBody(body);
        body = nullptr;
    }
    return body;
}

// The list owns the media put into it. After false it is still initialised and may hold the first
// line of two, so the caller must empty it in either case.
bool KXProfileManager::MakeSdpBody(Sdf_ty_slist* list, unsigned mode, uint16_t port, const char* mikey)
{
    Sdf_st_error err;
    sdf_listInit(list, sip_freeSdpMediaListElem, &err);
    const SdpTemplate t = ReadTemplate();
    Sdf_ty_slist attributes;
    sdf_listInit(&attributes, FreeText, &err);
    for (const std::string& a : t.attributes)
        sdf_listAppend(&attributes, sdf_strdup(a.c_str()), &err);
    // Follows the configured attributes and precedes the key management lines; the kit receives
    // them in this order.
    sdf_listAppend(&attributes, sdf_strdup("a=ptime:20"), &err);
    if (mode == 1 && mikey && *mikey) {
        sdf_listAppend(&attributes, sdf_strdup("a=keymgmt-prot:MIKEY"), &err);
        std::string line = std::string("a=keymgmt-data:") + mikey;
        // Strips padding and line ends from the tail only: "QUJD==" followed by CR, LF and a blank
        // becomes "QUJD", but "QU=JD" keeps its inner sign. The colon of the prefix stops the loop
        // at the latest.
        while (!line.empty() && std::strchr("=\r\n ", line.back()))
            line.pop_back();
        KX_DIAG("%s", line.c_str());
        sdf_listAppend(&attributes, sdf_strdup(line.c_str()), &err);
    }
    bool ok = true;
    // With port 20000 and a template port of 1962, mode 2 gives a plain line on 20000 and a secure
    // one on 1962.
    const unsigned lines = mode == 2 ? 2 : 1;
    for (unsigned i = 0; ok && i < lines; ++i) {
        const bool secure = mode == 1 || i == 1;
        SdpMedia* media = nullptr;
        ok = sdf_ivk_uaFormSdpMedia(&media, t.media.c_str(), i == 0 ? port : t.port, t.port_count,
                 secure ? t.secure_proto.c_str() : t.proto.c_str(), t.formats.c_str(), &attributes, OrNull(t.texts[0]),
                 OrNull(t.texts[1]), OrNull(t.texts[2]), &err) == Sdf_co_success;
        // A line belongs to the list only once it is appended; if that fails it must be freed
        // here.
        if (ok && sdf_listAppend(list, media, &err) != Sdf_co_success) {
            sip_freeSdpMedia(media);
            ok = false;
        }
    }
    // Emptied after the loop because both lines of mode 2 use the same attributes.
    sdf_listDeleteAll(&attributes, &err);
    return ok;
}

bool KXProfileManager::SetOutboundProxy(unsigned profile, const char* address, uint16_t port)
{
    return SetAddress(profile, address, port, sdf_ivk_uaSetDefaultOutboundProxy, "Skip proxy address update.",
        "Cannot sdf_ivk_uaSetDefaultOutboundProxy.");
}

bool KXProfileManager::SetRegistrar(unsigned profile, const char* address, uint16_t port)
{
    return SetAddress(profile, address, port, sdf_ivk_uaSetDefaultRegistrar, "Skip registrar address update.",
        "Cannot sdf_ivk_uaSetDefaultRegistrar.");
}

std::string KXProfileManager::GetProxyAddr(unsigned profile)
{
    return GetAddress(profile, sdf_ivk_uaGetOutboundProxyInfoFromInitData, "Cannot retrieve Proxy addr from profile.");
}

std::string KXProfileManager::GetRegistrarAddr(unsigned profile)
{
    return GetAddress(profile, sdf_ivk_uaGetRegistrarInfoFromInitData, "Cannot retrieve Registrar addr from profile.");
}

// Shared by the proxy and registrar setters, which differ in the kit function and the log texts. A
// null address is a request to leave things alone: it warns and counts as success.
bool KXProfileManager::SetAddress(
    unsigned profile, const char* address, uint16_t port, Setter set, const char* skip, const char* failure)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    if (!address) {
        Warn("%s", skip);
        return true;
    }
    Sdf_st_error err;
    Sdf_st_initData* p = GetProfile(profile);
    // A count of 1 is the manager's own reference. The copy is made before the old reference is
    // dropped, so a failed copy leaves the profile in its slot unchanged.
    if (p && p->dRefCount > 1) {
        // Calls hold this profile: they keep it as it is, the profile goes on as a copy.
        Sdf_st_initData* copy = CopyOfInitData(p);
        if (copy == nullptr) {
            Err("%s", failure);
            return false;
        }
        sdf_ivk_uaFreeInitData(p);
        profiles_[profile] = p = copy;
    }
    // A profile number above 4 has given null by now and skipped the copy step, so it ends here
    // with false.
    if (!p || set(p, address, port, &err) != Sdf_co_success) {
        Err("%s", failure);
        return false;
    }
    return true;
}

// The host is copied out before the kit's info block is freed. A profile without the requested
// server also ends in the empty string, so callers cannot tell that from a kit failure.
std::string KXProfileManager::GetAddress(unsigned profile, Getter get, const char* failure)
{
    HXL_Guard<HXL_Mutex> guard(mutex_);
    Sdf_st_transportInfo* info = nullptr;
    Sdf_st_error err;
    Sdf_st_initData* p = GetProfile(profile);
    if (!p || get(p, &info, &err) != Sdf_co_success || !info) {
        Err("%s", failure);
        return {};
    }
    std::string host = info->pIp ? info->pIp : "";
    sdf_ivk_uaFreeTransportInfo(info);
    return host;
}
