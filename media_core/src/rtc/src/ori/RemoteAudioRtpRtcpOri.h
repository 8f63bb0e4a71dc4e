// Audio receiver of the first-generation subscriber: a reorder queue with a
// placeholder for every missing packet, in-order hand-over to the audio
// track, a give-up rule for packets that do not come, and NACKs only for
// packets that can still be played.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media_shared/rtc/ori/NackModuleOri.h"
#include "media_shared/rtc/ori/RemoteRtpRtcpOri.h"
#include "media_shared/rtc/ori/RemoteTrackSinksOri.h"
#include "media_shared/rtc/ori/SeqJumpRule.h"

namespace yrtc {

class RemoteAudioRtpRtcpOri : public RemoteRtpRtcpOri, public NackSender {
public:
    // Placeholders a delivery pass may drop.
    static constexpr int kDropBudget = 4;
    // Fewer queued entries than this: a missing head packet is waited for.
    static constexpr size_t kMinQueueForDrop = 20;
    // A jump of more sequence numbers than the queue could ever wait for is
    // a restart of the stream (SeqJumpRule, shared with the standalone
    // library's receiver).
    static constexpr int kMaxSeqJump = SeqJumpRule::kMaxSeqJump;

    // |rtp_clock_rate| is the room configuration's sample rate.
    RemoteAudioRtpRtcpOri(RemoteAudioTrackSinkOri* track, uint32_t audio_ssrc, RtpRtcpEventOri* transport,
                          bool xr_enabled, int rtp_clock_rate = 48000, webrtc::Clock* clock = nullptr);
    ~RemoteAudioRtpRtcpOri() override;

    bool timeToSendRtcp() const override;

    // One RTP datagram of the audio SSRC, with its parsed header.
    void onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header);

    void sendNack(const std::vector<uint16_t>& sequence_numbers) override;

    // Entries queued now (placeholders included), oldest first: (sequence
    // number, received).
    std::vector<std::pair<uint16_t, bool>> queued() const;
    uint16_t lastContinue() const { return m_lastContinue; }
    uint16_t lastNewSeq() const { return m_lastNewSeq; }
    bool highRttMode() const { return high_rtt_mode_; }
    NackModuleOri& nackModule() { return *nack_module_; }

protected:
    void onRttUpdated(int rtt_ms) override;
    const char* mediaName() const override { return "audio"; }

private:
    struct Entry {
        size_t length = 0;  // 0: placeholder
        uint16_t seq = 0;
        std::unique_ptr<uint8_t[]> data;
        webrtc::RTPHeader header;
    };

    // Signed wrap-aware distance from |from| to |to|.
    static int SeqDistance(uint16_t to, uint16_t from);
    void insertPacket(const uint8_t* data, size_t length, const webrtc::RTPHeader& header);
    void deliverPackets();
    void resynchronise(uint16_t seq, int distance);
    static Entry MakeEntry(const uint8_t* data, size_t length, const webrtc::RTPHeader& header);

    bool high_rtt_mode_ = false;
    int drop_budget_ = kDropBudget;
    RemoteAudioTrackSinkOri* const track_;
    std::list<Entry> queue_;
    uint16_t m_lastNewSeq = 0;
    uint16_t m_lastContinue = 0;
    bool started_ = false;
    SeqJumpRule jump_rule_;
    std::unique_ptr<NackModuleOri> nack_module_;
    const int rtp_clock_rate_;
};

}  // namespace yrtc
