// The paging receiver's media port over the real managers, and its installation.
#include "app/paging_binding.h"

#include <atomic>

#include "app/call_binding.h"
#include "audio/audio_manager.h"
#include "audio/audio_port.h"
#include "board/hardware.h"
#include "call/media_hook_controller.h"
#include "call/session_controller.h"
#include "rtp/rtp_media_ports.h"

namespace KX {

// A manager given to the constructor wins. Otherwise the process's instance is looked up at each
// call and not kept, and the same holds for the two accessors below.
RTPManager* PagingMediaBinding::rtp() { return rtp_ ? rtp_ : RTPManager::instance(); }
AudioManager* PagingMediaBinding::audio() { return audio_ ? audio_ : AudioManager::instance(); }
TAbstractHardware* PagingMediaBinding::board() { return board_ ? board_ : TAbstractHardware::instance(); }

// Returns the RTP manager's session id, or a negative value on failure. A null receiver gives -1
// before anything is created.
int32_t PagingMediaBinding::CreateSession(KXPageReceiver* receiver)
{
    if (receiver == nullptr)
        return -1;
    // The adapter is kept before the session exists: the RTP thread may report at once.
    auto adapter = std::make_unique<PagingListenerAdapter>(*receiver);
    PagingListenerAdapter* listener = adapter.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::move(adapter);
    }
    // The mutex is free during this call, because the RTP thread may meanwhile reach
    // IsPagingListener(), which locks it and finds the adapter in pending_.
    const int32_t id = rtp()->CreateSession(listener);
    std::lock_guard<std::mutex> lock(mutex_);
    if (id >= 0)
        adapters_[id] = std::move(pending_);
    // After a success pending_ is already empty from the move. After a failure this destroys the
    // adapter that got no session.
    pending_.reset();
    return id;
}

void PagingMediaBinding::CloseSession(int32_t id)
{
    // The session was made with a raw pointer to the adapter, so it is closed before the adapter
    // is destroyed.
    rtp()->CloseSession(id);
    std::lock_guard<std::mutex> lock(mutex_);
    adapters_.erase(id);
}

// Compares addresses only and does not use the listener itself. Looking at pending_ too makes the
// answer right while CreateSession() has no id yet.
bool PagingMediaBinding::IsPagingListener(RTPSessionListener* listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ && pending_.get() == listener)
        return true;
    for (const auto& entry : adapters_) {
        if (entry.second.get() == listener)
            return true;
    }
    return false;
}

void PagingMediaBinding::SetReceiveOption(int32_t id, int32_t option, int32_t payload)
{
    rtp()->SetPayloadType(id, option, payload);
}

void PagingMediaBinding::CodecVolume(int output, int volume) { board()->CodecVolume(output, volume); }
// The audio manager's port types (the call side's KX::AP_* name other numbers).
bool PagingMediaBinding::IsAnalogConnected() { return audio()->IsConnected(::AP_ANALOG, 0); }
void PagingMediaBinding::ReplaceAnalogSourceByRtp(int32_t id)
{
    audio()->ReplaceSrcByDst(::AP_ANALOG, 0, ::AP_RTP0, id, 0);
}
void PagingMediaBinding::ConnectRtpToAnalog(int32_t id) { audio()->ConnectRtpToAnalog(id); }
void PagingMediaBinding::DiscRtp(int32_t id) { audio()->DiscRtp(id); }
uint8_t PagingMediaBinding::GetFirstActiveLine() { return KXMediaHookController::instance()->GetFirstActiveLine(); }
bool PagingMediaBinding::SetGroupMembership(int32_t id, uint32_t group, bool join)
{
    return rtp()->SetGroupMembership(id, group, join);
}

namespace {
PagingMediaBinding g_binding;
// Never null: it starts at g_binding, and installing a null binding selects that one again.
std::atomic<PagingMediaBinding*> g_installed {&g_binding};

// The paging adapter is recognized by identity, a line session by its type. A null listener
// matches neither and is classed as Other.
RtpListenerKind classify(RTPSessionListener* listener)
{
    if (g_installed.load()->IsPagingListener(listener))
        return RtpListenerKind::PageReceiver;
    if (dynamic_cast<RtpListenerAdapter*>(listener) != nullptr)
        return RtpListenerKind::LineSession;
    return RtpListenerKind::Other;
}

bool paging_source(uint32_t source, uint32_t destination)
{
    return KXPageReceiver::IsAllowedSource(source, destination);
}

// The paging receiver as the session controller owns it.
class PageReceiverOwner : public PageReceiverHandle {
public:
    // The receiver is created together with the handle and destroyed with it, so the handle's
    // owner decides how long paging is received.
    PageReceiverOwner()
        : receiver_(std::make_unique<KXPageReceiver>())
    {
    }

private:
    std::unique_ptr<KXPageReceiver> receiver_;
};

std::unique_ptr<PageReceiverHandle> make_page_receiver() { return std::make_unique<PageReceiverOwner>(); }
}  // namespace

// The binding is not owned here, so a given one must outlive its use. Tests install null before
// destroying theirs.
void install_paging_binding(PagingMediaBinding* binding)
{
    // Stored before the classifier is installed, since classify() reads it at each call and would
    // otherwise ask the previous binding.
    g_installed.store(binding ? binding : &g_binding);
    SetPagingMediaPort(g_installed.load());
    rtp_ports::install_paging_source_filter(paging_source);
    rtp_ports::install_listener_classifier(classify);
    SetPageReceiverMaker(make_page_receiver);
}

}  // namespace KX
