// The paging receiver's media port over the RTP manager, the audio manager, the hardware and the hook controller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "rtp/rtp_manager.h"
#include "sip/page_receiver.h"

class AudioManager;
class TAbstractHardware;

namespace KX {

// The paging receiver as the RTP manager's listener of the paging session.
class PagingListenerAdapter final : public RTPSessionListener {
public:
    explicit PagingListenerAdapter(KXPageReceiver& receiver)
        : receiver_(receiver)
    {
    }
    void OnDtmf(char digit) override { receiver_.OnDtmf(digit); }
    void OnSilence(bool silence) override { receiver_.OnSilence(silence); }
    void OnRtpStream(bool on) override { receiver_.OnRtpStream(on); }

private:
    KXPageReceiver& receiver_;
};

// The paging receiver's port over the real managers and the board; each may be given (tests) or is the
// process's one, looked up at each call.
class PagingMediaBinding : public PagingMediaPort {
public:
    PagingMediaBinding() = default;
    PagingMediaBinding(RTPManager* rtp, AudioManager* audio, TAbstractHardware* board = nullptr)
        : rtp_(rtp)
        , audio_(audio)
        , board_(board)
    {
    }

    int32_t CreateSession(KXPageReceiver* receiver) override;
    void CloseSession(int32_t id) override;
    void SetReceiveOption(int32_t id, int32_t option, int32_t payload) override;
    void CodecVolume(int output, int volume) override;
    bool IsAnalogConnected() override;
    void ReplaceAnalogSourceByRtp(int32_t id) override;
    void ConnectRtpToAnalog(int32_t id) override;
    void DiscRtp(int32_t id) override;
    uint8_t GetFirstActiveLine() override;
    bool SetGroupMembership(int32_t id, uint32_t group, bool join) override;

    // Whether the listener is the paging receiver's adapter made here.
    bool IsPagingListener(RTPSessionListener* listener);

private:
    RTPManager* rtp();
    AudioManager* audio();
    TAbstractHardware* board();

    RTPManager* rtp_ = nullptr;
    AudioManager* audio_ = nullptr;
    TAbstractHardware* board_ = nullptr;
    std::mutex mutex_;
    std::unique_ptr<PagingListenerAdapter> pending_;  // while its session is being made
    std::map<int32_t, std::unique_ptr<PagingListenerAdapter>> adapters_;
};

// Installs a paging binding (the process's one when none is given), the RTP side's paging source
// filter, the listener classifier (paging receiver, line sessions) and the session controller's
// maker of its paging receiver.
void install_paging_binding(PagingMediaBinding* binding = nullptr);

}  // namespace KX
