// The power manager interface that network senders and the call sessions notify, and its default.
#pragma once

namespace KX {

// A board's power manager; only OnNetworkActivity and OnIncomingCall are called by the system, the other
// operations keep their places in the interface.
class PowerMgr {
public:
    virtual ~PowerMgr() = default;
    virtual int Op2() = 0;
    virtual void Op3() = 0;
    virtual bool IsState1() { return state_ == 1; }
    virtual bool IsState3() { return state_ == 3; }
    virtual bool IsState2() { return state_ == 2; }
    virtual bool IsState4() { return state_ == 4; }
    virtual int GetLevel() { return level_; }
    virtual int Op9() { return 3; }
    virtual int Op10() { return 1; }
    virtual void Op11() = 0;
    // Told right before (or after) a datagram goes out or comes in.
    virtual void OnNetworkActivity() = 0;
    virtual void Op13() = 0;
    virtual void Op14() = 0;
    virtual void Op15() = 0;
    virtual void Op16() = 0;
    // Told when an incoming call arrives.
    virtual void OnIncomingCall() = 0;
    virtual void Op18() { }
    virtual void Op19() { }

    // The process-wide power manager: the one installed, else a DefPowerMgr made on first use.
    static PowerMgr* instance();
    // Installs a board's power manager (not owned); null goes back to the default.
    static void install(PowerMgr* manager);

protected:
    PowerMgr() = default;

private:
    int state_ = 1;
    int level_ = 4;
};

// The power manager of a board without power management: every notification does nothing.
class DefPowerMgr : public PowerMgr {
public:
    int Op2() override { return 0; }
    void Op3() override { }
    void Op11() override { }
    void OnNetworkActivity() override { }
    void Op13() override { }
    void Op14() override { }
    void Op15() override { }
    void Op16() override { }
    void OnIncomingCall() override { }
};

}  // namespace KX
