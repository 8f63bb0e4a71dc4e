// The plain subscriber: plays one remote stream. Discovery finds the media
// server, the server's offer is answered with the local ICE values, and a
// UDP path on the subscriber's own thread feeds the receive pipeline: NetEq
// for the audio (pulled 10 ms at a time by the conference mixer), the video
// receiver, decoder and display, and the audio/video sync module. A process
// thread runs the video decode step, the audio NACKs and the statistics
// every 30 ms.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "IYRTC.h"
#include "modules/include/module.h"
#include "modules/include/module_common_types.h"
#include "pullstream/PullReceiveSupport.h"
#include "pullstream/RemoteRtpRtcp.h"
#include "pullstream/RemoteVideoRtpRtcp.h"
#include "pullstream/YaloRtcAudioDecoder.h"
#include "pullstream/YaloRtcPullAudioMixer.h"
#include "rtc_base/scoped_refptr.h"
#include "transport/ITransportEvent.h"

// The pipeline's classes are declared by PullReceiveSupport.h.
namespace rtc {
class Thread;
}  // namespace rtc

namespace yrtc {

class YaloRtcPullStream : public ITransportEvent,
                          public RtpRtcpEvent,
                          public webrtc::Module,
                          public YaloEncodedImageCallback,
                          public YaloRtcAudioPreDecodeCallback,
                          public YaloMixerParticipant,
                          private PullReceivePipeline {
public:
    static constexpr uint32_t kDefaultAudioSsrc = 10000;
    static constexpr uint32_t kDefaultVideoSsrc = 20000;
    static constexpr uint32_t kDefaultVideoRtxSsrc = 30000;
    static constexpr int kProcessPeriodMs = 30;
    static constexpr int kNoMediaLimitMs = 2000;
    static constexpr size_t kMinDatagram = 12;
    static constexpr size_t kMaxDatagram = 1500;

    struct Options {
        // Time base of the time record, the statistics, NetEq and the
        // receivers; null: the process clock.
        webrtc::Clock* clock = nullptr;
        // false: nothing runs Process but its caller (tests).
        bool runProcessThread = true;
    };

    YaloRtcPullStream(int roomKind, int quality);
    YaloRtcPullStream(int roomKind, int quality, const Options& options);
    ~YaloRtcPullStream() override;
    YaloRtcPullStream(const YaloRtcPullStream&) = delete;
    YaloRtcPullStream& operator=(const YaloRtcPullStream&) = delete;

    using PullReceivePipeline::setStatisticsObserver;
    // The subscribe road on the caller's thread; true once the connection
    // attempt has started.
    bool subscribe(const std::string& streamId, void* window, bool retweet, int frameBreakThresholdMs);
    // Reports the time record, closes the path, stops the process module,
    // asks the server to stop and frees the pipeline. Safe to repeat.
    void close();

    bool AddRender(void* window);
    bool DelRender(void* window);
    void muteAudio(bool mute);
    void muteVideo(bool mute);
    void setStreamValue(double gain);

    // ITransportEvent (the subscriber's thread).
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;

    // RtpRtcpEvent: receiver RTCP, sent once the path is connected.
    void sendRtcp(const uint8_t* data, size_t size) override;

    // webrtc::Module ("yrtc_pull_thread").
    int64_t TimeUntilNextProcess() override;
    void Process() override;

    void onEncodedImage(const webrtc::EncodedImage& image) override;
    void OnPreDecode() override;

    // YaloMixerParticipant (the playout thread).
    int32_t GetAudioFrame(int32_t id, yalo::AudioFrame* frame) override;
    int32_t NeededFrequency(int32_t id) const override;

    // Read-outs.
    int instanceId() const { return instanceId_; }
    const std::string& streamName() const { return m_streamName; }
    const std::string& streamId() const { return streamId_; }
    bool pipelineReady() const { return pipelineReady_.load(); }
    bool connected() const { return connectedMs_.load() >= 0; }

private:
    bool fail(int code, const std::string& message);
    bool road(const std::string& streamId, void* window, bool retweet, int frameBreakThresholdMs);
    // Stops the module and the path, then frees the receivers (|all|: NetEq,
    // the decoder and the display too).
    void teardown(bool all);
    void handleRtcp(const uint8_t* data, size_t length);
    void handleRtp(const uint8_t* data, size_t length);
    void statisticsStep();
    void reportTimeRecord();
    int64_t nowMs() const;

    const Options options_;
    const int roomKind_;
    const int quality_;
    const int instanceId_;
    std::string streamId_;
    std::string m_streamName;
    std::string host_, country_, city_, isp_, serverMode_, ssp_, m_forceMode;
    std::atomic<uint32_t> remoteAudioSsrc_{kDefaultAudioSsrc};
    std::atomic<uint32_t> remoteVideoSsrc_{kDefaultVideoSsrc};
    std::atomic<uint32_t> remoteRtxSsrc_{kDefaultVideoRtxSsrc};
    const bool xrEnabled_ = true;

    // Statistics (the counters written by one thread, read by the process
    // thread).
    std::atomic<int> videoFrames_{0};
    std::atomic<int> decodedAudioPackets_{0};
    std::atomic<int> insertedAudioPackets_{0};
    std::atomic<int> audioBytes_{0};
    std::atomic<int> videoBytes_{0};
    std::atomic<float> audioLevel_{0.0f};
    int videoLowSeconds_ = 0;
    int audioLowSeconds_ = 0;
    uint32_t videoDecodeRate_ = 0, audioRecvRate_ = 0, audioDecodeRate_ = 0;
    uint32_t lastVideoMeasureMs_ = 0, lastAudioRecvMeasureMs_ = 0, lastAudioDecodeMeasureMs_ = 0;
    uint32_t lastReportMs_ = 0;

    // Time record (clock ms, -1 until set).
    int64_t constructedMs_;
    int64_t discoveryMs_ = -1;
    int64_t offerMs_ = -1;
    std::atomic<int64_t> connectedMs_{-1};
    std::atomic<int64_t> firstMediaMs_{-1};
    std::atomic<int64_t> firstVideoMs_{-1};
    std::atomic<int64_t> firstVideoWallMs_{-1};
    std::atomic<int64_t> lastVideoWallMs_{-1};
    std::atomic<bool> firstMedia_{false};
    std::atomic<bool> noMediaReported_{false};
    bool m_hasSentTimeStat = false;

    std::atomic<bool> muteAudio_{false};
    std::mutex gainMutex_;
    std::atomic<double> gain_{1.0};

    // Serialises subscribe, close and the render and mute calls (the road
    // lock of the pipeline).
    std::mutex lifeMutex_;

    std::unique_ptr<rtc::Thread> thread_;
};

}  // namespace yrtc
