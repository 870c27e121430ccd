// The VLAN sequence (mode, definitions A to F, membership table, CoS) and the DSCP editor.
#pragma once

#include <functional>
#include <vector>

#include "admin/parameter.h"

namespace KX {

constexpr int MAX_VLANS = 6;

// "VLAN support" Off/On; Enter stores the mode (logged in) and opens definition A; when the sequence
// ends, the accepted screen closes and reprograms the switch (logged in).
class VLAN_Mode : public MenuTag, public UIWindow {
public:
    explicit VLAN_Mode(Window* owner);
    ~VLAN_Mode() override;
    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void paint() override;
    void onDestroy() override;
    int mode() const { return mode_; }

private:
    Window* owner_;
    int mode_ = 0;
};

// The id of VLAN A to F: 1 to 4095, or "* not used *" ('*', not for A); duplicates of any of A to H refused.
class VLANDefinition : public NumParameter {
public:
    VLANDefinition(Window* opener, int index);
    ~VLANDefinition() override;
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
    // The highest of A to F in use, or -1.
    static int lastUsedIndex();

private:
    bool showsNotUsed();
    void replace(const String& text);
    int index_;
};

// The 802.1p priority (0 to 7) of the phone's own traffic.
class PhonePortCOS : public NumParameter {
public:
    explicit PhonePortCOS(Window* opener);
    ~PhonePortCOS() override;
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
};

// The DSCP value (0 to 63) of the phone's own traffic.
class PhonePortDSCP : public NumParameter {
public:
    explicit PhonePortDSCP(Window* opener);
    ~PhonePortDSCP() override;
    bool handleEvent(KXEvent* event) override;
    void paint() override;
    void onDestroy() override;
};

// Which external port carries which VLAN in use: 'U' untagged (one VLAN per port), 'T' tagged, 'E' not.
class VLAN_Table : public PFormWindow {
public:
    explicit VLAN_Table(Window* opener);
    ~VLAN_Table() override;
    bool handleEvent(KXEvent* event) override;
    void activate(Window* previous) override;
    void onDestroy() override;
    void showInputMode() override;
    void layout();
    int currentField();
    void gotoField(int k);
    void setMembership(int k, const char* letter);
    const String& header() const { return header_; }
    const String& circuits(int vlan) const { return circuits_[vlan]; }
    int count() const { return count_; }

private:
    int perRow() const { return count_ + 1; }
    Window* opener_;
    int vlans_[MAX_VLANS] = {0, 0, 0, 0, 0, 0};
    int count_ = 0;
    int rows_ = 0;
    String circuits_[MAX_VLANS];
    std::vector<fieldnode*> fields_;
    std::vector<fieldnode*> list_;
    int scroll_ = 0;
    Window* subwin_ = nullptr;
    String header_;
};

// The switch programming from the stored settings (the lead binds it to the switch).
void setVlanSwitchUpdate(std::function<void()> update);

}  // namespace KX
