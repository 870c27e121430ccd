// The marker by which the UI manager recognises the system windows of start-up.
#pragma once

namespace KX {

// An empty base of the system window and of the windows it opens that count as system windows.
class SystemWindowTag {
public:
    virtual ~SystemWindowTag() = default;
};

}  // namespace KX
