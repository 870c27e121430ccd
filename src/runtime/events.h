// The concrete events of the keypad, hook logic, SIP receive thread, call control and start-up.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/button_codes.h"
#include "runtime/event.h"

class KXbaseSession;

// A key press; state is -1 (no state) for every poster of the system.
class ButtonEvent : public KXEvent {
public:
    ButtonEvent(int button, int state);
    ~ButtonEvent() override;
    KX::String print() const override;
    int GetButton() const { return button_; }
    int GetState() const { return state_; }

private:
    int32_t button_;
    int32_t state_;
};

// A toggling button (speaker, second hook) that changed state.
class ButtonStateEvent : public ButtonEvent {
public:
    ButtonStateEvent(int button, int new_state);
    ~ButtonStateEvent() override;
    KX::String print() const override;
    int GetNewState() const { return new_state_; }
    bool isOn() const { return new_state_ > 0; }

private:
    int32_t new_state_;
};

// A hook change with the dialled number that goes with it.
class HookEvent : public KXEvent {
public:
    // Tags that tell the three (hook, DNIS, value) constructors apart.
    struct Origin {
        int value;
    };
    struct Line {
        int value;
    };

    // state -1 on the handset hook takes the key translator's handset flag.
    HookEvent(int hook, const char* dnis = nullptr, int state = -1);
    // The given origin (2: auto answer); no associated line.
    HookEvent(int hook, const char* dnis, Origin origin);
    // The given associated line; origin 3.
    HookEvent(int hook, const char* dnis, Line line);
    // Copies hook, state, origin and DNIS; the copy has no associated line.
    HookEvent(const HookEvent& other);
    HookEvent& operator=(const HookEvent&) = delete;
    ~HookEvent() override;
    KX::String print() const override;

    int GetHook() const { return hook_; }
    const char* GetDnis() const { return dnis_.get(); }
    void ClearDnis() { dnis_.reset(); }
    int GetState() const { return state_; }
    int GetOrigin() const { return origin_; }
    int GetAssocLine() const { return assoc_line_; }
    void SetAssocLine(int line) { assoc_line_ = line; }

private:
    HookEvent(int hook, const char* dnis, int state, int origin, int line);
    static int handset_state(int hook, int state);

    int32_t hook_;
    std::unique_ptr<char[]> dnis_;
    int32_t state_;
    int32_t origin_;
    int32_t assoc_line_;
};

// A received datagram, with its own copy of the bytes and the sender's address text (held in the
// event itself: one allocation fewer for every datagram the phone takes in).
class NetworkEvent : public KXEvent {
public:
    // peer_addr is the sender's IPv4 address in network byte order.
    NetworkEvent(const void* data, uint32_t length, int connection, uint32_t peer_addr, uint16_t local_port,
        uint16_t peer_port, uint32_t extra);
    NetworkEvent(const NetworkEvent& other);
    NetworkEvent& operator=(const NetworkEvent&) = delete;
    ~NetworkEvent() override;

    const unsigned char* GetData() const { return data_.get(); }
    uint32_t GetLength() const { return length_; }
    int GetConnection() const { return connection_; }
    const char* GetPeerAddress() const { return peer_; }
    uint16_t GetLocalPort() const { return local_port_; }
    uint16_t GetPeerPort() const { return peer_port_; }
    uint32_t GetExtra() const { return extra_; }

private:
    std::unique_ptr<unsigned char[]> data_;
    uint32_t length_;
    int32_t connection_;
    char peer_[16];  // dotted quad, terminated
    uint16_t local_port_;
    uint16_t peer_port_;
    uint32_t extra_;
};

// Telephony event types.
enum KXTelephonyEventType : int {
    KX_Tel_Idle_Ev_Type = 0,
    KX_Tel_Line_Activated_Ev_Type,
    KX_Tel_Proceeding_Ev_Type,
    KX_Tel_Ringing_Ev_Type,
    KX_Tel_Connected_Ev_Type,
    KX_Tel_Disconnected_Ev_Type,
    KX_Tel_OnHold_Ev_Type,
    KX_Tel_OffHold_Ev_Type,
    KX_Tel_BusyOn_Ev_Type,
    KX_Tel_BusyOff_Ev_Type,
    KX_Tel_FrwdOn_Ev_Type,
    KX_Tel_FrwdOff_Ev_Type,
    KX_Tel_FarEndDisconnect_Ev_Type,
    KX_Tel_CallMissed_Ev_Type,
    KX_Tel_Muted_Ev_Type,
    KX_Tel_UnMuted_Ev_Type,
    KX_Tel_Conf_Started_Ev_Type,
    KX_Tel_Conf_Stopped_Ev_Type,
    KX_Tel_Park_Ev_Type,
    KX_Tel_Encrypt_On_Ev_Type,
    KX_Tel_Encrypt_Off_Ev_Type,
    KX_Tel_Encrypt_Far_Off_Ev_Type,
    KX_Tel_Encrypt_Rejected_Ev_Type,
    KX_Tel_Encrypt_Setup_Ev_Type,
    KX_Tel_Msg_On_Ev_Type,
    KX_Tel_Msg_Off_Ev_Type,
    KX_Tel_IM_On_Ev_Type,
    KX_Tel_IM_Off_Ev_Type,
    KX_Tel_Resource_Temporary_Unavailable,
    KX_Tel_Presence,
    KX_Tel_SetLocation
};

// A telephony state change for the display, about one call session or the whole phone.
class TelephonyEvent : public KXEvent {
public:
    TelephonyEvent(int type, KXbaseSession* session, int failure_code);
    ~TelephonyEvent() override;
    KX::String print() const override;
    int getType() const { return type_; }
    KXbaseSession* getSession() const { return session_; }
    int getFailureCode() const { return failure_code_; }

private:
    int32_t type_;
    KXbaseSession* session_;
    int32_t failure_code_;
};

// The result of parking a call.
class ParkEvent : public TelephonyEvent {
public:
    // party_name: the parked party's name as it was when the park was confirmed (the call has usually
    // ended by the time the event is handled); empty when the session is to be asked.
    ParkEvent(
        KXbaseSession* session, const char* park_id, bool conference, int failure_code, const char* party_name = "");
    ~ParkEvent() override;
    KX::String print() const override;
    const KX::String& getParkId() const { return park_id_; }
    bool isConference() const { return conference_; }
    const KX::String& getPartyName() const { return party_name_; }

private:
    KX::String park_id_;
    bool conference_;
    KX::String party_name_;
};

// A change of the system's readiness.
class SystemEvent : public KXEvent {
public:
    explicit SystemEvent(int reason);
    ~SystemEvent() override;
    KX::String print() const override;
    int reason() const { return reason_; }

private:
    int32_t reason_;
};

// A user or ACD login change.
class UsrAcdLoginEvent : public KXEvent {
public:
    UsrAcdLoginEvent(const char* text, int first, int second);
    ~UsrAcdLoginEvent() override;
    const char* GetText() const { return text_.get(); }
    int GetFirst() const { return first_; }
    int GetSecond() const { return second_; }

private:
    std::unique_ptr<char[]> text_;
    int32_t second_;
    int32_t first_;
};
