// Hardware access: keypad, hook, backlight, LEDs, audio path and volumes, reset cause, PHY and switch
// registers of the board, behind one interface.
#pragma once

#include <string>

#include "board/board_wait.h"
#include "hxl/hxl_debug_group.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/kx_monitor.h"

// Trace channel "Hardware": enabled, level WARNING, flags 35.
class HardwareDebugGroup : public HXL_Debug_Group {
public:
    HardwareDebugGroup()
        : HXL_Debug_Group("Hardware", true, HXL_DL_WARNING, 35)
    {
    }
};

// A line in the "Hardware" group when its level is enabled.
#define hardware_trace(...) board_trace(HXL_Singleton<HardwareDebugGroup>::instance(), __VA_ARGS__)

// Audio paths.
enum { CODEC_HANDSET = 0, CODEC_HEADSET = 1, CODEC_SPEAKER = 2, CODEC_RINGER = 3 };

// The one interface through which the system reaches the board.
class TAbstractHardware {
public:
    virtual ~TAbstractHardware() = default;

    // The one hardware object, created on first use.
    static TAbstractHardware* instance();

    // Opens the keypad and LED devices and sets the DSP up; device errors are thrown.
    virtual void Initialize() = 0;
    virtual void Shutdown() = 0;
    // The code of the next key press: key index + 1 for indexes 0..34, else 0 (no key).
    virtual unsigned char GetKey() = 0;
    // The operations named Unused and Unsupported have no caller in the system; the board gives them
    // trivial bodies, and the unsupported ones only trace.
    virtual int Unused6() = 0;
    virtual int Unused7() = 0;
    virtual void SetBacklight(unsigned char level) = 0;
    virtual void SetLed(int led, unsigned char mask) = 0;
    // True when off hook.
    virtual bool GetHookState() = 0;
    virtual int Unused11() = 0;
    virtual int Unused12() = 0;
    virtual void Unsupported13(bool on) = 0;
    virtual void Unsupported14(int tone) = 0;
    virtual void Unused15(bool on) = 0;
    virtual void CodecSelect(int codec) = 0;
    virtual void CodecVolume(int codec, int volume) = 0;
    virtual int GetCodec() = 0;
    virtual int GetCodecVolume() = 0;
    virtual void SetMicOn(bool on) = 0;
    virtual bool IsHeadsetOn() = 0;
    virtual int Unused22() = 0;
    virtual int Unused23() = 0;
    virtual bool IsSoftReset() = 0;
    virtual unsigned short MiiReadReg(const char* interface_name, int reg) = 0;
    virtual void MiiWriteReg(const char* interface_name, int reg, unsigned short value) = 0;
    virtual unsigned int SwReadReg(unsigned int reg) = 0;
    virtual void SwWriteReg(unsigned int reg, unsigned int value) = 0;

    // A descriptor that becomes readable when a key or hook change waits, or -1: the key thread
    // then polls at its fixed period.
    virtual int InputFd() { return -1; }
    // A descriptor that becomes readable when a network link changes, or -1: the switch's link
    // thread then reads the link at its fixed period.
    virtual int LinkNoticeFd() { return -1; }
};

// The hardware object of the board: devices, /proc entries and network driver requests.
class TRealHardware : public TAbstractHardware, public KX::Monitor {
public:
    // Sets the volumes (9) and the path (handset) and detects the reset cause, creating the marker
    // file; throws HXL_Exception when the marker cannot be tested for or created.
    TRealHardware();

    void Initialize() override;
    void Shutdown() override;
    unsigned char GetKey() override;
    int Unused6() override { return 0; }
    int Unused7() override { return 0; }
    void SetBacklight(unsigned char level) override;
    void SetLed(int led, unsigned char mask) override;
    bool GetHookState() override;
    int Unused11() override { return 3; }
    int Unused12() override { return 0; }
    // The three operations this board does not have: traced, without effect.
    void Unsupported13(bool on) override;
    void Unsupported14(int tone) override;
    void Unused15(bool) override { }
    void CodecSelect(int codec) override;
    void CodecVolume(int codec, int volume) override;
    int GetCodec() override { return codec_; }
    int GetCodecVolume() override;
    void SetMicOn(bool on) override;
    bool IsHeadsetOn() override { return false; }
    int Unused22() override { return 0; }
    int Unused23() override { return 0; }
    bool IsSoftReset() override { return soft_reset_; }
    unsigned short MiiReadReg(const char* interface_name, int reg) override;
    void MiiWriteReg(const char* interface_name, int reg, unsigned short value) override;
    unsigned int SwReadReg(unsigned int reg) override;
    void SwWriteReg(unsigned int reg, unsigned int value) override;
    int InputFd() override;
    int LinkNoticeFd() override;

    // The reset marker: created once per run folder, "soft=yes", mode 0664, never through a link.
    // Relative paths name the program's run folder (its working folder).
    static std::string reset_marker_path;

private:
    int volume_[4];
    int codec_;
    bool soft_reset_;
};
