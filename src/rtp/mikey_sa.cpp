// MIKEY association: state machine, Base64 texts and the TEK and salt derivation.
#include "rtp/mikey_sa.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "hxl/hxl_assert.h"
#include "hxl/hxl_object_manager.h"
#include "rtp/hex_text.h"
#include "rtp/hmac_sha1.h"
#include "rtp/mikey_payloads.h"
#include "runtime/base64.h"

namespace {

// These constants open the label in mikey_prf(), so one TGK and RAND give different bytes for the
// TEK and for the salt. Both ends must use the same values or their keys differ.
constexpr uint32_t kTekConstant = 0x2AD01C64;
constexpr uint32_t kSaltConstant = 0x39A2C14B;
// Both lengths must stay within the 20 bytes that mikey_derive() can deliver; is_established()
// compares against them.
constexpr int kTekBytes = 16;
constexpr int kSaltBytes = 14;

}  // namespace

MIKEY_SA::Exception::Exception(int code, const char* format, ...)
    : code_(code)
{
    // A null format leaves text_ empty, so text() and what() return an empty string.
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    text_.vformat(format, args);
    va_end(args);
}

MIKEY_SA::MIKEY_SA()
    : MIKEY_SA(KX::secure_random_bytes)
{
}

MikeyDebugGroup::MikeyDebugGroup()
    : HXL_Debug_Group("mikey", true, HXL_DL_WARNING, HXL_DF_TID | HXL_DF_MS_TIME | HXL_DF_GNAME)
{
}

MIKEY_SA::MIKEY_SA(KX::RandomSource random)
    : KX::KLog(HXL_Singleton<MikeyDebugGroup>::instance())
    , random_(random)
    , dh_(MODP_Group, random)
{
    // untouched_ starts as false, so this first reset() runs in full and draws the CSB ID.
    reset();
}

MIKEY_SA::~MIKEY_SA() { wipe_secrets(); }

MIKEY_SA& MIKEY_SA::operator=(const MIKEY_SA& other)
{
    // Without this check wipe_secrets() below would erase the very values that are to be copied.
    if (this == &other)
        return *this;
    dh_ = other.dh_;
    // A copy counts as use, so the next reset() wipes the copied secrets. random_ is not taken
    // over: later CSB IDs and RAND values come from this object's own source.
    untouched_ = false;
    state_ = other.state_;
    last_error_ = other.last_error_;
    csb_id_ = other.csb_id_;
    cs_id_ = other.cs_id_;
    // The wipe covers whole arrays, while the copies below cover just the used length. Without it
    // a shorter or empty key would leave old key bytes behind it.
    wipe_secrets();
    tek_length_ = other.tek_length_;
    std::memcpy(tek_, other.tek_, size_t(tek_length_));
    salt_length_ = other.salt_length_;
    std::memcpy(salt_, other.salt_, size_t(salt_length_));
    rand_length_ = other.rand_length_;
    std::memcpy(rand_, other.rand_, size_t(rand_length_));
    timestamp_[0] = other.timestamp_[0];
    timestamp_[1] = other.timestamp_[1];
    own_identity_ = other.own_identity_;
    peer_identity_ = other.peer_identity_;
    own_private_ = other.own_private_;
    own_public_ = other.own_public_;
    peer_public_ = other.peer_public_;
    tgk_ = other.tgk_;
    peer_ssrc_ = other.peer_ssrc_;
    peer_roc_ = other.peer_roc_;
    last_request_ = other.last_request_;
    last_response_ = other.last_response_;
    return *this;
}

void MIKEY_SA::wipe_keys()
{
    KX::secure_wipe(tek_, sizeof tek_);
    KX::secure_wipe(salt_, sizeof salt_);

    // Zero lengths make get_key() and get_salt() return null and is_established() return false.
    tek_length_ = 0;
    salt_length_ = 0;
}

void MIKEY_SA::wipe_secrets()
{
    // The exchange's secrets: keys, the private value, the TGK and RAND.
    wipe_keys();
    own_private_.wipe();
    tgk_.wipe();
    // rand_length_ is left to the callers: reset() sets it to 0 and the assignment replaces it.
    KX::secure_wipe(rand_, sizeof rand_);
}

bool MIKEY_SA::init(const char* identity)
{
    // reset() does not touch own_identity_, so the name lasts for all later exchanges until the
    // next init(). A null identity becomes the empty one.
    own_identity_.assign(identity ? identity : "");
    reset();
    return true;
}

void MIKEY_SA::reset()
{
    // An association that nothing used since its last reset holds no secret and has shown its CSB ID
    // to nobody: the call that rang and ended without keys costs no new draw and no wipe.
    if (untouched_)
        return;
    untouched_ = true;
    state_ = STATE_IDLE;
    last_error_ = 0;
    uint8_t bytes[4];
    // The first byte drawn becomes the highest: 12 34 56 78 gives 0x12345678.
    if (random_ && random_(bytes, sizeof bytes))
        csb_id_ = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    cs_id_ = 0;
    wipe_secrets();
    rand_length_ = 0;
    peer_ssrc_ = 0;
    peer_roc_ = 0;
    last_request_.clear();
    last_response_.clear();
}

bool MIKEY_SA::is_established() const
{
    // The state alone is not enough: callers read 16 and 14 bytes from the key pointers, so both
    // lengths must be in place too.
    return state_ == STATE_ESTABLISHED && tek_length_ == kTekBytes && salt_length_ == kSaltBytes;
}

// Codes outside -2 to 11 fall to the default text. The MikeyErrorText test compares several of
// these strings letter by letter.
const char* MIKEY_SA::error_text(int code)
{
    switch (code) {
    case -2:
        return "Internal error";
    case -1:
        return "Invalid state";
    case 0:
        return "No Error";
    case 1:
        return "Authetication failure";
    case 2:
        return "Invalid timestamp";
    case 3:
        return "PRF function not supported";
    case 4:
        return "MAC algorithm not supported";
    case 5:
        return "Encryption algorithm not supported";
    case 6:
        return "Hash algorithm not supported";
    case 7:
        return "DH group not supported";
    case 8:
        return "ID not supported";
    case 9:
        return "Certificate not supported";
    case 10:
        return "SP type not supported";
    case 11:
        return "SP parameters not supported";
    default:
        return "Unknown error";
    }
}

bool MIKEY_SA::encode(const uint8_t* message, size_t length, HXL_String& out)
{
    // Base64 needs four characters for three bytes plus a terminator: a 294-byte request takes 392
    // characters and gets a buffer of 589.
    std::vector<char> text(2 * length + 1);
    if (base64_encode(message, length, text.data(), text.size(), 16000) != 0)
        return false;
    size_t n = std::strlen(text.data());
    // Line ends and blanks at the end are cut so that the text can stand as a single value; n > 0
    // stops the loop on an empty text.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        --n;
    out.assign(text.data(), uint32_t(n));
    return true;
}

int MIKEY_SA::create_request(uint32_t ssrc, uint32_t roc, HXL_String& out)
{
    KX_DIAG("create_request: begin");
    reset();
    // Must follow reset(), which sets the flag. If it stayed true, the next reset() would return
    // early, keep the private value and show the same CSB ID again.
    untouched_ = false;
    timeval now {};
    ::gettimeofday(&now, nullptr);
    // The timestamp is kept in the object because the response has to carry the same one.
    mikey_timeval_to_ntp(now, timestamp_);
    // The first step that fails ends the chain, and finish_message() with built false then moves
    // to the failed state without touching out.
    if (!random_ || !random_(rand_, mikey::RAND_BYTES) || !dh_.generate_key_pair(own_private_, own_public_)) {
        return finish_message("create_request", false, nullptr, 0, out, last_request_, STATE_FAILED);
    }
    rand_length_ = int(mikey::RAND_BYTES);
    KX_DIAG("create_request: csb_id=%u", csb_id_);
    KX_DIAG("create_request: ssrc=%u", ssrc);
    KX_DIAG("create_request: roc=%u", roc);
    KX_DIAG("create_request: our_pub_exp=%s", own_public_.to_hex().c_str());
    uint8_t message[mikey::MAX_MESSAGE_BYTES];
    // Goes in as the capacity of the buffer and comes back as the length of the message.
    size_t length = sizeof message;
    const bool built = build_request(ssrc, roc, message, &length);
    return finish_message("create_request", built, message, length, out, last_request_, STATE_REQUEST_SENT);
}

int MIKEY_SA::create_response(uint32_t ssrc, uint32_t roc, HXL_String& out)
{
    KX_DIAG("create_response: begin");
    untouched_ = false;
    // Only a processed request gives the keys and values that the answer carries.
    if (!is_established()) {
        // This refusal leaves state_, last_error_ and out as they were, unlike a build failure,
        // which ends in the failed state.
        Err("MIKEY_SA::create_response(): no processed request");
        return -1;
    }
    KX_DIAG("create_response: csb_id=%u", csb_id_);
    KX_DIAG("create_response: ssrc=%u", ssrc);
    KX_DIAG("create_response: roc=%u", roc);
    KX_DIAG("create_response: our_pub_exp=%s", own_public_.to_hex().c_str());
    KX_DIAG("create_response: peer_pub_exp=%s", peer_public_.to_hex().c_str());
    uint8_t message[mikey::MAX_MESSAGE_BYTES];
    size_t length = sizeof message;
    const bool built = build_response(ssrc, roc, message, &length);
    return finish_message("create_response", built, message, length, out, last_response_, STATE_ESTABLISHED);
}

int MIKEY_SA::finish_message(const char* who, bool built, const uint8_t* message, size_t length, HXL_String& out,
    HXL_String& last, int next_state)
{
    // Encoding goes to a local text first, so out and last keep their old contents when it fails.
    HXL_String text;
    if (!built || !encode(message, length, text)) {
        state_ = STATE_FAILED;
        last_error_ = -2;
        Err("MIKEY_SA::%s(): encoding error", who);
        return -1;
    }
    out = text;
    last = text;
    state_ = next_state;
    KX_DIAG("%s: out_msg=%s", who, text.c_str());
    KX_DIAG("%s: end", who);
    return 0;
}

int MIKEY_SA::process_message(const char* text)
{
    if (text == nullptr)
        return -1;
    // Set before any check of the content: a refused text counts as use as well. A null text has
    // already returned and changes nothing.
    untouched_ = false;
    // The text comes from the peer, and a raw line break in it would look like a separate log
    // line.
    KX_DIAG("process_message: msg=%s", KX::log_escape(text).c_str());
    // Decoded bytes are fewer than the characters of the text; the extra one keeps the buffer from
    // being empty for an empty text.
    std::vector<uint8_t> message(std::strlen(text) + 1);
    try {
        const int length = base64_decode(text, message.data(), message.size());
        if (length < 0)
            throw Exception(-2, "Base64: decoding error");
        // Version, type and at least one byte for the parsers. "AQQ=" decodes to two bytes and
        // stops here, "AQQF" to three and goes on to the request parser.
        if (length < 3)
            throw Exception(-2, "Invalid message length");
        if (message[0] != mikey::VERSION)
            throw Exception(-2, "Unsupported MIKEY version of message: %d", message[0]);
        switch (message[1]) {
        case mikey::DATA_DH_RESP:
            // The parser starts behind version and type, so offset 4 of the message is offset 2 of
            // its data.
            process_response(message.data() + 2, size_t(length) - 2);
            // Reached only when the parser raised nothing, so a refused text never replaces the
            // stored one.
            last_response_.assign(text);
            break;
        case mikey::DATA_DH_INIT:
            process_request(message.data() + 2, size_t(length) - 2);
            last_request_.assign(text);
            break;
        case mikey::DATA_ERROR:
            throw Exception(-2, "Received Error response message");
        default:
            // An unknown type is logged and otherwise ignored: the state stays and the result is
            // 0.
            Err("Ignore message type %d", message[1]);
            break;
        }
    } catch (const Exception& e) {
        Err("Error=%d(%s) %s", e.code(), error_text(e.code()), e.text());
        // Applies from every state, so a refused message also ends an established association.
        state_ = STATE_FAILED;
        return -1;
    }
    return 0;
}

void MIKEY_SA::derive_keys()
{
    // CSB ID, RAND with its length and the TGK must be set before this call, since mikey_prf()
    // reads them from the object.
    wipe_keys();
    tek_length_ = kTekBytes;
    mikey_prf(tek_, kTekBytes, kTekConstant);
    salt_length_ = kSaltBytes;
    mikey_prf(salt_, kSaltBytes, kSaltConstant);
}

void MIKEY_SA::mikey_prf(uint8_t* out, int n, uint32_t constant)
{
    // Layout: constant (4 bytes), CS ID (1), CSB ID (4), then RAND. A 16-byte RAND gives 25 bytes,
    // an empty one 9.
    uint8_t label[9 + sizeof rand_];
    const uint8_t head[9] = {uint8_t(constant >> 24), uint8_t(constant >> 16), uint8_t(constant >> 8),
        uint8_t(constant), cs_id_, uint8_t(csb_id_ >> 24), uint8_t(csb_id_ >> 16), uint8_t(csb_id_ >> 8),
        uint8_t(csb_id_)};
    std::memcpy(label, head, sizeof head);
    std::memcpy(label + 9, rand_, size_t(rand_length_));
    const size_t label_length = 9 + size_t(rand_length_);
    // The label holds constants and values that travel in the messages. The TGK and the derived
    // bytes must stay out of the trace.
    KX_DIAG("mikey_prf: LABEL=%s", KX::hex_text(label, label_length).c_str());
    // mikey_derive() reads three blocks of 64 bytes, so the TGK is laid out at its full width
    // here.
    uint8_t tgk[DH_VALUE_BYTES];
    if (!tgk_.to_bytes(tgk, sizeof tgk))
        std::memset(tgk, 0, sizeof tgk);  // the secret is below p
    mikey_derive(label, label_length, tgk, out, n);
    KX::secure_wipe(tgk, sizeof tgk);
}

void mikey_derive(const uint8_t* label, size_t label_length, const uint8_t* tgk192, uint8_t* out, int n)
{
    // There is a single digest of 20 bytes and no further round; a larger n would read past sum.
    HXL_ASSERT(n <= int(KX::SHA1_BYTES));
    uint8_t sum[KX::SHA1_BYTES] = {};
    for (int i = 0; i < 3; ++i) {
        uint8_t d[KX::SHA1_BYTES];
        // The blocks start at 0, 64 and 128. XOR makes each output byte depend on all three parts
        // of the TGK.
        const bool ok = KX::hmac_sha1(label, label_length, tgk192 + 64 * i, 64, d);
        HXL_ASSERT(ok);
        for (size_t k = 0; k < sizeof sum; ++k)
            sum[k] ^= d[k];
        KX::secure_wipe(d, sizeof d);
    }
    std::memcpy(out, sum, size_t(n));
    KX::secure_wipe(sum, sizeof sum);
}

bool MIKEY_SelfTest()
{
    KX::GlobalLog* log = HXL_Singleton<KX::GlobalLog>::instance();
    KX_LOG_AT(log, Info, "MIKEY SelfTest: start");
    MIKEY_SA a, b;
    HXL_String request, response;
    // The order matters: each step needs the text of the one before, and the lengths are checked
    // before memcmp because get_key() is null without a key.
    const bool ok = a.create_request(0, 0, request) == 0 && b.process_message(request.c_str()) == 0 &&
        b.create_response(0, 0, response) == 0 && a.process_message(response.c_str()) == 0 && a.get_key_length() > 0 &&
        b.get_key_length() >= a.get_key_length() &&
        std::memcmp(a.get_key(), b.get_key(), size_t(a.get_key_length())) == 0 &&
        std::memcmp(a.get_salt(), b.get_salt(), size_t(a.get_salt_length())) == 0;
    if (ok)
        KX_LOG_AT(log, Info, "MIKEY SelfTest: passed OK");
    else
        log->Err("MIKEY SelfTest: failed");
    return ok;
}
