// The Kamo subscriber: plays the teacher's stream. It offers audio-only
// receive to the Kamo subscribe endpoint (retrying once a second until an
// answer comes), opens one UDP path with STUN checks towards the answer's
// host, and feeds the receive pipeline: NetEq for the audio, which the
// conference mixer pulls 10 ms at a time, the receivers with their NACK
// modules, and the audio/video sync module.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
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
class AsyncInvoker;
class Thread;
}  // namespace rtc

namespace yrtc {

class YaloRtcPullStreamKamo : public ITransportEvent,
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

    struct Options {
        // Pause after a failed subscribe try.
        int retryIntervalMs = 1000;
        // Time base of NetEq, the receivers, the sync module and the
        // process thread; null: the process clock.
        webrtc::Clock* clock = nullptr;
    };

    YaloRtcPullStreamKamo();
    explicit YaloRtcPullStreamKamo(const Options& options);
    ~YaloRtcPullStreamKamo() override;
    YaloRtcPullStreamKamo(const YaloRtcPullStreamKamo&) = delete;
    YaloRtcPullStreamKamo& operator=(const YaloRtcPullStreamKamo&) = delete;

    // Stored; this subscriber reports no statistics.
    using PullReceivePipeline::setStatisticsObserver;
    // The mixer this subscriber is a participant of: unsubscribe takes it
    // out before it tears the pipeline down. Optional (the owner may do it).
    void setMixer(YaloAudioConferenceMixer* mixer);

    // Posts the subscribe road to the subscriber's thread.
    bool open(const std::string& streamId, bool flag1, bool flag2, void* window);
    // Ends the retries and tears the pipeline down; returns once no thread
    // of the pipeline calls into it any more.
    void unsubscribe();

    // ITransportEvent (the RTC network thread).
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;

    // RtpRtcpEvent: RTCP of the receivers, on the path once it is up.
    void sendRtcp(const uint8_t* data, size_t size) override;

    // webrtc::Module ("yrtc_pull_thread"): the audio NACK processing.
    int64_t TimeUntilNextProcess() override;
    void Process() override;

    void onEncodedImage(const webrtc::EncodedImage& image) override;
    void OnPreDecode() override;

    // YaloMixerParticipant (the playout thread).
    int32_t GetAudioFrame(int32_t id, yalo::AudioFrame* frame) override;
    int32_t NeededFrequency(int32_t id) const override;

    // The video's minimum playout delay after a sync adjustment: at most
    // 200 ms behind the audio's current delay.
    static int videoMinimumPlayoutDelay(int currentAudioDelayMs, int newVideoTargetMs) {
        return yrtc::videoMinimumPlayoutDelay(currentAudioDelayMs, newVideoTargetMs);
    }

    // Read-outs.
    int instanceId() const { return instanceId_; }
    const std::string& streamId() const { return streamId_; }
    uint32_t remoteAudioSsrc() const { return remoteAudioSsrc_.load(); }
    int decodedAudioPackets() const { return decodedAudioPackets_.load(); }
    // Under the pipeline's own locks; -1 / false while there is no pipeline.
    int neteqMinimumDelayTarget();
    int neteqCurrentDelayMs();
    bool pipelineReady() const { return pipelineReady_.load(); }
    // Calls a function with the pipeline objects while the subscribe road
    // and teardown cannot run (tests).
    template <class F>
    void withPipeline(F&& f) {
        std::lock_guard<std::mutex> lock(subscribeMutex_);
        f(neteq_.get(), syncModule_.get(), audioReceiver_.get(), videoReceiver_.get());
    }

private:
    void subscribe(const std::string& streamId, bool flag1, bool flag2, void* window);
    // Signalling: the answer SDP, or empty when the stop flag ended the tries.
    std::string requestAnswer(const std::string& body);
    // Tears the pipeline down (|final|: NetEq too, and out of the mixer);
    // the subscribe mutex is held.
    void teardownLocked(bool final);
    void handleRtcp(const uint8_t* data, size_t length);
    void handleRtp(const uint8_t* data, size_t length);
    void reportFirstMedia();

    const Options options_;
    const int instanceId_;
    std::string streamId_;
    std::atomic<uint32_t> remoteAudioSsrc_{kDefaultAudioSsrc};
    std::atomic<uint32_t> remoteVideoSsrc_{kDefaultVideoSsrc};
    std::atomic<uint32_t> remoteRtxSsrc_{kDefaultVideoRtxSsrc};
    const bool xrEnabled_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<bool> firstMedia_{false};
    std::atomic<int> decodedAudioPackets_{0};
    std::atomic<int> encodedImages_{0};
    std::atomic<int64_t> connectedAtMs_{0};

    std::atomic<YaloAudioConferenceMixer*> mixer_{nullptr};

    // The retry pause, cut short by unsubscribe.
    std::mutex stopMutex_;
    std::condition_variable stopCond_;

    // Serialises the subscribe road and the teardown (the road lock of the
    // pipeline).
    std::mutex subscribeMutex_;

    std::unique_ptr<rtc::Thread> thread_;
    std::unique_ptr<rtc::AsyncInvoker> invoker_;
};

}  // namespace yrtc
