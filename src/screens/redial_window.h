// The call list: received calls and dialed numbers joined into one list, one entry at a time.
#pragma once

#include <vector>

#include "config/party_record.h"
#include "ui/ui_window.h"
#include "ui/window_timer.h"

namespace KX {

// Received calls oldest to newest, then dialed numbers newest to oldest; opens on the newest dialed
// number. Any off-hook, line or send key dials the shown entry; the memory key hands it to the
// address-book editor; ten seconds without a key close it.
class RedialWindow : public UIWindow {
public:
    static constexpr int kInputMs = 10000;

    explicit RedialWindow(Window* parent)
        : RedialWindow(parent->getScreen())
    {
    }
    explicit RedialWindow(Screen* screen);
    ~RedialWindow() override = default;

    bool handleEvent(KXEvent* event) override;
    void deactivate() override;
    void activate(Window* previous) override;
    void onDestroy() override;

    void draw();
    int index() const { return index_; }
    int receivedCount() const { return received_count_; }
    const std::vector<PartyRecord>& entries() const { return entries_; }

private:
    String title(const PartyRecord& entry) const;

    int index_ = -1;
    int received_count_ = 0;
    std::vector<PartyRecord> entries_;
    WindowTimer input_timer_;
};

// The address-book entry editor over a caller window, filled from a record (made by the address
// book's own file).
Window* newEntryEditor(Window* caller, bool add, const PartyRecord& record);

}  // namespace KX
