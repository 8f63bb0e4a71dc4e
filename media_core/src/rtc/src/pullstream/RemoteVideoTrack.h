// The subscriber's view of one remote video stream: its SSRCs and the
// receive rates its video receiver reports once a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace yrtc {

class YaloReceiveStatisticsCallback {
public:
    virtual void OnReceiveRatesUpdated(uint32_t bitRate, uint32_t frameRate) = 0;
    virtual void OnDiscardedPacketsUpdated(int discardedPackets) { (void)discardedPackets; }
    virtual void OnFrameCountsUpdated(int keyFrames, int deltaFrames) { (void)keyFrames, (void)deltaFrames; }
    virtual ~YaloReceiveStatisticsCallback() = default;
};

class RemoteVideoTrack : public YaloReceiveStatisticsCallback {
public:
    explicit RemoteVideoTrack(const std::string& streamId);
    ~RemoteVideoTrack() override;

    void OnReceiveRatesUpdated(uint32_t bitRate, uint32_t frameRate) override;

    void setSsrcs(uint32_t videoSsrc, uint32_t rtxSsrc);
    void setMute(bool mute) { (void)mute; }

    uint32_t videoSsrc() const { return videoSsrc_; }
    uint32_t rtxSsrc() const { return rtxSsrc_; }
    const std::string& streamId() const { return streamId_; }
    int bitRate() const { return bitRate_.load(); }
    int frameRate() const { return frameRate_.load(); }

private:
    uint32_t videoSsrc_ = 0;
    uint32_t rtxSsrc_ = 0;
    const std::string streamId_;
    std::atomic<int> bitRate_{0};
    std::atomic<int> frameRate_{0};
};

}  // namespace yrtc
