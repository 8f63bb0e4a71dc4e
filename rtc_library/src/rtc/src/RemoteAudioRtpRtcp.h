// Audio receiver of a subscribe stream: receive statistics, one receiver
// report per sender report, NACKs for gaps, and a reorder queue with a
// placeholder for every missing packet from which the payloads go, in
// sequence order and still encoded, to the audio track.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "RemoteAudioTrack.h"
#include "media_shared/rtc/ori/NackModuleOri.h"
#include "media_shared/rtc/ori/RemoteRtpRtcpOri.h"
#include "media_shared/rtc/ori/SeqJumpRule.h"

namespace yrtc {
namespace standalone {

class RemoteAudioRtpRtcp : public RemoteRtpRtcpOri, public NackSender {
public:
    // With this many entries queued a missing head packet is given up.
    static constexpr size_t kGiveUpQueueSize = 20;

    RemoteAudioRtpRtcp(RemoteAudioTrack* track, uint32_t audioSsrc, RtpRtcpEventOri* rtcpSender, bool xrEnabled,
                       webrtc::Clock* clock = nullptr);
    ~RemoteAudioRtpRtcp() override;

    bool timeToSendRtcp() const override;

    void onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header);
    void onSenderReport(const webrtc::rtcp::SenderReport& sr);
    void onExtendedReports(const webrtc::rtcp::ExtendedReports& xr);
    void sendNack(const std::vector<uint16_t>& sequenceNumbers) override;

    // Queued entries, oldest first: (sequence number, received).
    std::vector<std::pair<uint16_t, bool>> queued() const;
    uint16_t lastNewSeq() const { return lastNewSeq_; }

protected:
    void onRttUpdated(int rttMs) override;
    const char* mediaName() const override { return "audio"; }

private:
    struct QueuedAudioPacket {
        int size = 0;  // 0: a hole
        uint16_t seq = 0;
        std::unique_ptr<uint8_t[]> data;
        webrtc::RTPHeader header;
    };

    static QueuedAudioPacket makeEntry(const uint8_t* data, size_t length, const webrtc::RTPHeader& header);
    void insertPacket(const uint8_t* data, size_t length, const webrtc::RTPHeader& header);
    void deliverPackets();
    void restart(uint16_t seq, int distance);

    const uint32_t payloadFrequency_;
    RemoteAudioTrack* const track_;
    std::list<QueuedAudioPacket> queue_;
    uint16_t lastNewSeq_ = 0;
    uint16_t lastPlayedSeq_ = 0;
    bool started_ = false;
    SeqJumpRule jumpRule_;
    std::unique_ptr<NackModuleOri> nackList_;
};

}  // namespace standalone
}  // namespace yrtc
