// STUN message coding: names, transaction ids, test requests, the encoder and the bounds-checked parser.
#include <cstdio>
#include <cstring>

#include "net/stun_client.h"
#include "net/wire_bytes.h"
#include "runtime/utils.h"

namespace KX {

namespace {

// Two bytes of type, two of length and sixteen of transaction id. The length field of a message
// does not count these 20 bytes.
const unsigned kHeaderSize = 20;

// Appends one attribute header; false when the value would not fit.
bool put_header(std::uint8_t* buffer, unsigned length, unsigned& at, unsigned type, unsigned value_length)
{
    // Checks header and value together, so that callers can write the value without a check of
    // their own. With length 40 and at 32, an address needs 32 + 4 + 8 = 44 and is refused; buffer
    // and at are then left unchanged.
    if (at + 4 + value_length > length)
        return false;
    store_be16(buffer + at, static_cast<std::uint16_t>(type));
    store_be16(buffer + at + 2, static_cast<std::uint16_t>(value_length));
    // Moves to the start of the value; the caller must advance at by the value length once it has
    // written the value.
    at += 4;
    return true;
}

// Writes the 8-byte address value behind its header. The number fields go out in network order,
// the reverse of what the address lambda in parseAttribute reads.
bool put_address(std::uint8_t* buffer, unsigned length, unsigned& at, unsigned type, const StunAddress& a)
{
    if (!put_header(buffer, length, at, type, 8))
        return false;
    buffer[at] = a.reserved;
    buffer[at + 1] = a.family;
    store_be16(buffer + at + 2, a.port);
    store_be32(buffer + at + 4, a.addr);
    at += 8;
    return true;
}

// Copies size bytes as they are, without a terminator or padding, so at ends exactly behind the
// value.
bool put_bytes(std::uint8_t* buffer, unsigned length, unsigned& at, unsigned type, const void* data, unsigned size)
{
    if (!put_header(buffer, length, at, type, size))
        return false;
    std::memcpy(buffer + at, data, size);
    at += size;
    return true;
}

}  // namespace

// A cheap test for telling STUN from other traffic on a shared socket. It looks at length and type
// only, so a true result does not mean that ParseMessage will accept the datagram.
bool is_stun_datagram(const void* data, int length)
{
    // The constant is cast to int to keep the comparison signed: a length of -1 is then below 20
    // and refused, whereas in an unsigned comparison it would count as a huge length.
    if (!data || length < static_cast<int>(kHeaderSize))
        return false;
    switch (load_be16(static_cast<const std::uint8_t*>(data))) {
    case BindRequestMsg:
    case BindResponseMsg:
    case BindErrorResponseMsg:
    case SharedSecretRequestMsg:
    case SharedSecretResponseMsg:
    case SharedSecretErrorResponseMsg:
        return true;
    default:
        return false;
    }
}

const char* ip_ntoa(std::uint32_t address)
{
    thread_local char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
        address & 0xFF);
    return text;
}

// Compares all 16 bytes, including the first one, which BuildRequest sets to the test number.
bool StunClient::SameTransactionId(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

// Returns a string literal for any number, never null, so the result can go straight into a log
// format.
const char* StunClient::AttributeTypeName(unsigned type)
{
    switch (type) {
    case MappedAddress:
        return "MappedAddress";
    case ResponseAddress:
        return "ResponseAddress";
    case ChangeRequest:
        return "ChangeRequest";
    case SourceAddress:
        return "SourceAddress";
    case ChangedAddress:
        return "ChangedAddress";
    case Username:
        return "Username";
    case Password:
        return "Password";
    case MessageIntegrity:
        return "MessageIntegrity";
    case ErrorCode:
        return "ErrorCode";
    case UnknownAttribute:
        return "UnknownAttribute";
    case ReflectedFrom:
        return "ReflectedFrom";
    case XorMappedAddress:
        return "XorMappedAddress";
    case ServerName:
        return "ServerName";
    default:
        return "Unknown";
    }
}

const char* StunClient::MessageTypeName(unsigned type)
{
    switch (type) {
    case BindRequestMsg:
        return "BindRequestMsg";
    case BindResponseMsg:
        return "BindResponseMsg";
    case BindErrorResponseMsg:
        return "BindErrorResponseMsg";
    case SharedSecretRequestMsg:
        return "SharedSecretRequestMsg";
    case SharedSecretResponseMsg:
        return "SharedSecretResponseMsg";
    case SharedSecretErrorResponseMsg:
        return "SharedSecretErrorResponseMsg";
    default:
        return "Unknown";
    }
}

const char* StunClient::NatTypeName(int type)
{
    // Indexed by the numeric value of the NAT type, so the order must follow those values: index 5
    // is StunTypeSymNat. A new name also needs the bound below raised.
    static const char* const names[] = {"StunTypeUnknown", "StunTypeOpen", "StunTypeConeNat", "StunTypeRestrictedNat",
        "StunTypePortRestrictedNat", "StunTypeSymNat", "StunTypeSymFirewall", "StunTypeBlocked"};
    return type >= 0 && type < 8 ? names[type] : "StunTypeUnknown";
}

// Fills in a complete binding request. Clearing the message first turns off the presence flags, so
// the encoder writes nothing but the change request set here.
void StunClient::BuildRequest(StunMessage& message, bool change_port, bool change_ip, unsigned test)
{
    std::memset(&message, 0, sizeof(message));
    message.msgType = BindRequestMsg;
    // Four 32-bit draws fill the 16 id bytes, low byte first: 0x04030201 would give 1, 2, 3, 4.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t r = 0;
        (void)get_random_bytes(&r, sizeof(r));
        for (int k = 0; k < 4; ++k)
            message.id[4 * i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // Replaces the first random byte with the test number, so the id tells which test it belongs
    // to and the other 15 bytes keep two requests of the same test apart. A test of 0 leaves the
    // id fully random.
    if (test != 0)
        message.id[0] = static_cast<std::uint8_t>(test);
    // The attribute is sent even when both flags are off, so a plain test 1 request carries a
    // change request of 0 and is 28 bytes long.
    message.hasChangeRequest = true;
    message.changeRequest = (change_ip ? ChangeIpFlag : 0) | (change_port ? ChangePortFlag : 0);
}

// Maps a test number to the change flags: 2 asks for an answer from another address and port, 3
// from another port, 4 from another address, and 1, 5 and 10 for no change. Other numbers get a
// warning and no flags, but their own number still goes into the id.
std::unique_ptr<StunMessage> StunClient::CreateTest(unsigned test)
{
    Debg("creating test %d", test);
    bool change_port = false;
    bool change_ip = false;
    switch (test) {
    case 1:
    case 5:
    case 10:
        break;
    case 2:
        change_port = change_ip = true;
        break;
    case 3:
        change_port = true;
        break;
    case 4:
        change_ip = true;
        break;
    default:
        Warn("Unknow stun test. Assuming test 1.");
        break;
    }
    auto message = std::make_unique<StunMessage>();
    BuildRequest(*message, change_port, change_ip, test);
    return message;
}

// Returns the bytes written, or 0 when the buffer is too small or a text is too long. After the
// first failure ok stays false and skips the remaining attributes; the buffer may then be partly
// written and must not be sent.
int StunClient::EncodeMessage(const StunMessage& m, std::uint8_t* buffer, unsigned length)
{
    Debg("Encoding stun message...");
    if (length < kHeaderSize)
        return 0;
    store_be16(buffer, m.msgType);
    // A placeholder: the attribute size is known, and stored here, after the last attribute has
    // been written.
    store_be16(buffer + 2, 0);
    std::memcpy(buffer + 4, m.id, 16);
    unsigned at = kHeaderSize;
    bool ok = true;
    if (ok && m.hasMappedAddress)
        ok = put_address(buffer, length, at, MappedAddress, m.mappedAddress);
    if (ok && m.hasResponseAddress)
        ok = put_address(buffer, length, at, ResponseAddress, m.responseAddress);
    if (ok && m.hasChangeRequest) {
        Debg("Encoding ChangeRequest: %d", m.changeRequest);
        ok = put_header(buffer, length, at, ChangeRequest, 4);
        if (ok) {
            store_be32(buffer + at, m.changeRequest);
            at += 4;
        }
    }
    if (ok && m.hasSourceAddress)
        ok = put_address(buffer, length, at, SourceAddress, m.sourceAddress);
    if (ok && m.hasChangedAddress)
        ok = put_address(buffer, length, at, ChangedAddress, m.changedAddress);
    // The limit of 255 is the one the parser applies and is tested before any byte is copied; a
    // longer name fails the whole message.
    if (ok && m.hasUsername)
        ok = m.username.length < 256 && put_bytes(buffer, length, at, Username, m.username.value, m.username.length);
    if (ok && m.hasPassword)
        ok = m.password.length < 256 && put_bytes(buffer, length, at, Password, m.password.value, m.password.length);
    if (ok && m.hasErrorCode) {
        // An overlong reason is cut to 255 bytes instead of failing the message. With the 4 bytes
        // before it, the value is then 259 bytes, the most the parser takes.
        const unsigned reason = m.errorCode.reasonLength < 256 ? m.errorCode.reasonLength : 255;
        ok = put_header(buffer, length, at, ErrorCode, 4 + reason);
        if (ok) {
            store_be16(buffer + at, m.errorCode.reserved);
            buffer[at + 2] = m.errorCode.errorClass;
            buffer[at + 3] = m.errorCode.number;
            std::memcpy(buffer + at + 4, m.errorCode.reason, reason);
            at += 4 + reason;
        }
    }
    if (ok && m.hasUnknownAttributes) {
        // Written the way the parser reads it: one 4-byte slot per type, the type in its first half.
        const unsigned count = m.unknownAttributes.numAttributes < 2 ? m.unknownAttributes.numAttributes : 2;
        ok = put_header(buffer, length, at, UnknownAttribute, 4 * count);
        if (ok) {
            std::memset(buffer + at, 0, 4 * count);
            for (unsigned i = 0; i < count; ++i)
                store_be16(buffer + at + 2 * i, m.unknownAttributes.attrType[i]);
            at += 4 * count;
        }
    }
    if (ok && m.hasReflectedFrom)
        ok = put_address(buffer, length, at, ReflectedFrom, m.reflectedFrom);
    if (!ok)
        return 0;
    store_be16(buffer + 2, static_cast<std::uint16_t>(at - kHeaderSize));
    return static_cast<int>(at);
}

// Reads the header and then walks the attributes, leaving each value to parseAttribute. The caller
// must pass a cleared message, since fields of absent attributes are not touched, and must ignore
// its content on false, because it may be partly filled. A repeated address or text attribute
// replaces the earlier one.
bool StunClient::ParseMessage(const std::uint8_t* buffer, unsigned size, StunMessage& m)
{
    if (size < kHeaderSize) {
        Err("Bad message");
        return false;
    }
    m.msgType = load_be16(buffer);
    m.msgLength = load_be16(buffer + 2);
    std::memcpy(m.id, buffer + 4, 16);
    // Bytes beyond the announced length are tolerated and never read; a datagram shorter than
    // announced is refused. A 20-byte message with length 8 fails, as 20 is less than 28.
    if (size < m.msgLength + kHeaderSize) {
        Err("Message header length doesn't match message size (len=%d size=%d)", m.msgLength, size);
        return false;
    }
    const std::uint8_t* at = buffer + kHeaderSize;
    unsigned remaining = m.msgLength;
    while (remaining > 0) {
        // Without this check, type and length would be read past the end when one to three bytes
        // are left.
        if (remaining < 4) {
            Err("attribute header cut short (%d bytes left)", remaining);
            return false;
        }
        const unsigned type = load_be16(at);
        const unsigned length = load_be16(at + 2);
        Debg("Found attribute type: %s length: %d", AttributeTypeName(type), length);
        // Guarantees that the value lies inside the message and that the subtraction below cannot
        // wrap around, which would keep the loop running past the buffer. With 10 bytes left, an
        // 8-byte value needs 12 and is refused.
        if (remaining < length + 4) {
            Err("claims attribute is larger than size of message (type:%s)", AttributeTypeName(type));
            return false;
        }
        if (!parseAttribute(type, at + 4, length, m))
            return false;
        at += 4 + length;
        remaining -= 4 + length;
    }
    return true;
}

// Expects length readable bytes at value, which ParseMessage has checked, and itself checks that
// the length suits the type. Presence flags are set before the value is validated, so a set flag
// means something only if the parse succeeded.
bool StunClient::parseAttribute(unsigned type, const std::uint8_t* value, unsigned length, StunMessage& m)
{
    auto address = [&](StunAddress& a) {
        if (length != 8) {
            Err("hdrLen wrong for Address");
            return false;
        }
        a.reserved = value[0];
        a.family = value[1];
        // Family 1 is IPv4, the one family whose address fits the 4 bytes read below.
        if (a.family != 1) {
            Err("bad address family: %d", a.family);
            return false;
        }
        a.port = load_be16(value + 2);
        a.addr = load_be32(value + 4);
        return true;
    };
    auto text = [&](StunText& t) {
        // Limits the text to 255 bytes, so the terminator written below lands at index 255 at
        // most. An empty text passes both checks and gives an empty string.
        if (length >= 256) {
            Err("string is too large");
            return false;
        }
        if (length % 4 != 0) {
            Err("Bad length string %d", length);
            return false;
        }
        std::memcpy(t.value, value, length);
        t.value[length] = 0;
        t.length = static_cast<std::uint16_t>(length);
        return true;
    };

    // An address or text attribute: its presence flag, its value, its line on success (none when shown
    // is null) and on failure.
    auto address_attribute = [&](bool& has, StunAddress& a, const char* shown, const char* failure) {
        has = true;
        if (!address(a)) {
            Err("%s", failure);
            return false;
        }
        if (shown)
            Debg("%s = %s(%d)", shown, ip_ntoa(a.addr), a.port);
        return true;
    };
    // The password is recognised by the address of its field, so callers must pass the member of m
    // itself, not a copy, or its content would be logged.
    auto text_attribute = [&](bool& has, StunText& t, const char* shown, const char* failure) {
        has = true;
        if (!text(t)) {
            Err("%s", failure);
            return false;
        }
        // A password is a secret: its length is all the log shows of it.
        if (&t == &m.password)
            Debg("%s = (%d bytes)", shown, t.length);
        else
            Debg("%s = %s", shown, KX::log_escape(t.value, t.length).c_str());
        return true;
    };

    switch (type) {
    case MappedAddress:
        return address_attribute(m.hasMappedAddress, m.mappedAddress, "MappedAddress", "error parsing MappedAddress");
    case ResponseAddress:
        return address_attribute(
            m.hasResponseAddress, m.responseAddress, "ResponseAddress", "problem parsing ResponseAddress");
    case ChangeRequest:
        m.hasChangeRequest = true;
        if (length != 4) {
            Err("Incorrect size for ChangeRequest");
            Err("problem parsing ChangeRequest");
            return false;
        }
        m.changeRequest = load_be32(value);
        Debg("ChangeRequest = %d", m.changeRequest);
        return true;
    case SourceAddress:
        return address_attribute(m.hasSourceAddress, m.sourceAddress, "SourceAddress", "problem parsing SourceAddress");
    case ChangedAddress:
        return address_attribute(
            m.hasChangedAddress, m.changedAddress, "ChangedAddress", "problem parsing ChangedAddress");
    case Username:
        return text_attribute(m.hasUsername, m.username, "Username", "problem parsing Username");
    case Password:
        return text_attribute(m.hasPassword, m.password, "Password", "problem parsing Password");
    case MessageIntegrity:
        m.hasMessageIntegrity = true;
        Err("unsupported attribute MessageIntegrity");
        return false;
    case ErrorCode:
        m.hasErrorCode = true;
        // 259 is the 4 fixed bytes plus a reason of 255, which puts the terminator at index 255.
        // The lower bound that follows keeps length - 4 from wrapping below zero.
        if (length > 259) {
            Err("header on error attribute too large");
            Err("problem parsing ErrorCode");
            return false;
        }
        if (length < 4) {
            Err("header on error attribute too small");
            Err("problem parsing ErrorCode");
            return false;
        }
        m.errorCode.reserved = load_be16(value);
        m.errorCode.errorClass = value[2];
        m.errorCode.number = value[3];
        m.errorCode.reasonLength = static_cast<std::uint16_t>(length - 4);
        std::memcpy(m.errorCode.reason, value + 4, length - 4);
        m.errorCode.reason[length - 4] = 0;
        Debg("ErrorCode = %d %d %s", m.errorCode.errorClass, m.errorCode.number,
            KX::log_escape(m.errorCode.reason, m.errorCode.reasonLength).c_str());
        return true;
    case UnknownAttribute:
        m.hasUnknownAttributes = true;
        // Together with the multiple-of-4 check, this leaves the lengths 0, 4 and 8, so at most
        // two types are stored. A length of 12 fails here, a length of 6 at the next check.
        if (length >= 10) {
            Err("header on unknown attribute too large");
            Err("problem parsing UnknownAttribute");
            return false;
        }
        if (length % 4 != 0) {
            Err("problem parsing UnknownAttribute");
            return false;
        }
        m.unknownAttributes.numAttributes = static_cast<std::uint16_t>(length / 4);
        for (unsigned i = 0; i < length / 4; ++i)
            m.unknownAttributes.attrType[i] = load_be16(value + 2 * i);
        return true;
    case ReflectedFrom:
        return address_attribute(m.hasReflectedFrom, m.reflectedFrom, nullptr, "problem parsing ReflectedFrom");
    // These need their own cases: their numbers, 0x0020 and 0x0022, are below 0x8000, so the
    // default branch would refuse the whole message because of them.
    case XorMappedAddress:
    case ServerName:
        Diag("Not supported attribute type: %d; ignored", type);
        return true;
    default:
        Warn("Unknown attribute type: %d", type);
        // STUN reserves the types above 0x7FFF for attributes a receiver may skip. An unknown
        // 0x8001 is passed over and parsing goes on, while an unknown 0x000C makes the message
        // fail.
        return type > 0x7FFF;
    }
}

}  // namespace KX
