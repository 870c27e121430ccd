// KX::StunClient: STUN binding requests with retransmission, answer parsing and the NAT type test of
// RFC 3489, and the in-memory form of a STUN message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/ip_utils.h"
#include "net/net_debug.h"
#include "runtime/log.h"

KX_NET_DEBUG_GROUP(StunDebugGroup, "stun");

namespace KX {

enum : std::uint16_t {
    BindRequestMsg = 0x0001,
    BindResponseMsg = 0x0101,
    BindErrorResponseMsg = 0x0111,
    SharedSecretRequestMsg = 0x0002,
    SharedSecretResponseMsg = 0x0102,
    SharedSecretErrorResponseMsg = 0x0112,
};

enum : std::uint16_t {
    MappedAddress = 0x0001,
    ResponseAddress = 0x0002,
    ChangeRequest = 0x0003,
    SourceAddress = 0x0004,
    ChangedAddress = 0x0005,
    Username = 0x0006,
    Password = 0x0007,
    MessageIntegrity = 0x0008,
    ErrorCode = 0x0009,
    UnknownAttribute = 0x000A,
    ReflectedFrom = 0x000B,
    XorMappedAddress = 0x0020,
    ServerName = 0x0022,
};

// CHANGE-REQUEST flags.
constexpr std::uint32_t ChangeIpFlag = 0x04;
constexpr std::uint32_t ChangePortFlag = 0x02;

enum NatType {
    StunTypeUnknown = 0,
    StunTypeOpen = 1,
    StunTypeConeNat = 2,
    StunTypeRestrictedNat = 3,
    StunTypePortRestrictedNat = 4,
    StunTypeSymNat = 5,
    StunTypeSymFirewall = 6,
    StunTypeBlocked = 7,
};

struct StunAddress {
    std::uint8_t reserved;
    std::uint8_t family;
    std::uint16_t port;
    std::uint32_t addr;
};

struct StunText {
    char value[256];
    std::uint16_t length;
};

// One message as the client builds or parses it; zero-filled before use.
struct StunMessage {
    std::uint16_t msgType;
    std::uint16_t msgLength;
    std::uint8_t id[16];
    bool hasMappedAddress;
    StunAddress mappedAddress;
    bool hasResponseAddress;
    StunAddress responseAddress;
    bool hasChangeRequest;
    std::uint32_t changeRequest;
    bool hasSourceAddress;
    StunAddress sourceAddress;
    bool hasChangedAddress;
    StunAddress changedAddress;
    bool hasUsername;
    StunText username;
    bool hasPassword;
    StunText password;
    bool hasMessageIntegrity;
    std::uint8_t messageIntegrity[20];
    bool hasErrorCode;
    struct {
        std::uint16_t reserved;
        std::uint8_t errorClass;
        std::uint8_t number;
        char reason[256];
        std::uint16_t reasonLength;
    } errorCode;
    bool hasUnknownAttributes;
    struct {
        std::uint16_t attrType[4];
        std::uint16_t numAttributes;
    } unknownAttributes;
    bool hasReflectedFrom;
    StunAddress reflectedFrom;
};

// True for a datagram of at least 20 bytes whose type is a binding or shared-secret request or answer.
bool is_stun_datagram(const void* data, int length);

// Speaks STUN for the STUN service; it keeps nothing between calls. Sockets it opens are closed before
// it returns; sockets it is given stay open. A given socket is shared with its owner's receiver: the
// client only looks at its datagrams and leaves them queued for the owner.
class StunClient : public KLog {
public:
    StunClient();
    ~StunClient() override;
    StunClient(const StunClient&) = delete;
    StunClient& operator=(const StunClient&) = delete;

    // Ends every request under way at once and makes later ones fail without sending: the process is
    // stopping, and a thread waiting on a silent server must not hold it up.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }

    NatType DetermineNatType(
        std::uint32_t local_addr, std::uint16_t local_port, std::uint32_t server_addr, std::uint16_t server_port);
    // The public endpoint of the local one (test 1 from a socket of its own), or null.
    std::unique_ptr<IP_Endpoint> FetchBinding(
        std::uint32_t local_addr, std::uint16_t local_port, std::uint32_t server_addr, std::uint16_t server_port);
    // The same on a caller's socket.
    std::unique_ptr<IP_Endpoint> FetchBindingOnSocket(int fd, std::uint32_t server_addr, std::uint16_t server_port);
    // One test-1 request from a socket bound to the local endpoint; no answer is awaited.
    void SendRefresh(
        std::uint32_t local_addr, std::uint16_t local_port, std::uint32_t server_addr, std::uint16_t server_port);
    void SendBindingRequest(int fd, std::uint32_t server_addr, std::uint16_t server_port);

    NatType NatTypeTest(const IP_Endpoint& destination, const IP_Endpoint& source);
    // Sends the request and waits for the answer with its transaction id (retransmitting on the
    // schedule 100, 300, 700, 1500, 1600... ms); shared marks a caller's socket.
    bool Request(
        const StunMessage& request, StunMessage& response, const IP_Endpoint& destination, int fd, bool shared = false);
    void SendTest(int fd, const IP_Endpoint& destination, const StunMessage& message);

    // A non-blocking UDP socket bound to the port (on the interface address unless 0 or 0x0100007F), or -1.
    int OpenPort(std::uint16_t port, std::uint32_t interface_addr);
    bool SendMessage(int fd, const std::uint8_t* buffer, int length, std::uint32_t addr, std::uint16_t port);
    // One datagram (peek leaves it queued); capacity in, count out.
    bool ReceiveMessage(
        int fd, std::uint8_t* buffer, int* capacity, std::uint32_t* addr, std::uint16_t* port, bool peek = false);

    // The wire form of the message; 0 when it does not fit the buffer.
    int EncodeMessage(const StunMessage& message, std::uint8_t* buffer, unsigned length);
    bool ParseMessage(const std::uint8_t* buffer, unsigned size, StunMessage& message);
    void BuildRequest(StunMessage& message, bool change_port, bool change_ip, unsigned test);
    std::unique_ptr<StunMessage> CreateTest(unsigned test);

    static bool SameTransactionId(const std::uint8_t* a, const std::uint8_t* b);
    static const char* AttributeTypeName(unsigned type);
    static const char* MessageTypeName(unsigned type);
    static const char* NatTypeName(int type);

private:
    class Shared_Head;

    std::atomic<bool> cancelled_ {false};
    int wake_fd_ = -1;  // an eventfd made readable by Cancel

    std::unique_ptr<IP_Endpoint> fetchOn(int fd, std::uint32_t server_addr, std::uint16_t server_port, bool shared);
    // Reads the queued datagrams, or on a shared socket (head given) looks at the first; true with the
    // answer to the request.
    // 1: the answer to the request; -1: the request was refused (an error response, or a response
    // without a mapped address); 0: nothing for this request.
    int takeAnswer(int fd, const StunMessage& request, StunMessage& response, Shared_Head* head);
    bool parseAttribute(unsigned type, const std::uint8_t* value, unsigned length, StunMessage& message);
};

// The dotted text of an address (host order), in a buffer of the calling thread that the next call
// overwrites.
const char* ip_ntoa(std::uint32_t address);

}  // namespace KX
