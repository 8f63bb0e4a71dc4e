// The link-mic connection: asks the link-mic service for an offer, answers
// it, connects over UDP and sends the microphone's pace as opus RTP (every
// sample zeroed, so the stream carries silence).
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "YaloMediaCodec.h"
#include "api/call/transport.h"
#include "media_shared/rtc/ori/Semaphore.h"
#include "transport/ITransportEvent.h"

class IceConnectionAsync;
class IYaloAudioRecordSource;

namespace webrtc {
class ProcessThread;
class RtpRtcp;
}  // namespace webrtc

namespace yrtc {

class YaloRtcPullAndPushKamo : public ITransportEvent,
                               public webrtc::Transport,
                               public yalo::AudioEncoderCallback {
public:
    YaloRtcPullAndPushKamo();
    ~YaloRtcPullAndPushKamo() override;
    YaloRtcPullAndPushKamo(const YaloRtcPullAndPushKamo&) = delete;
    YaloRtcPullAndPushKamo& operator=(const YaloRtcPullAndPushKamo&) = delete;

    // The link-mic road on the caller's thread (blocking requests);
    // failures are only logged.
    void startLinkMic(const std::string& uid, const std::string& lessonId, const std::string& courseId,
                      const std::string& extData);
    // Stops the capture and encode threads and frees the queue, the encoder
    // and the capture source; the owner deletes the connection afterwards.
    void stopLinkMic(const std::string& uid, const std::string& lessonId, const std::string& courseId);
    void pass(const std::string& data) { (void)data; }

    // The link-mic service's address: the setting "linkMicServiceUrl" of the
    // media core's config.ini (section "sdk"), with the service's address as
    // its default.
    static std::string serviceUrl();

    // Transport events (network thread).
    void onConnected() override;
    void onConnectFail() override;
    void onDisconnected() override;
    void onData(const uint8_t* data, int length) override;

    // webrtc::Transport of the send module.
    bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options) override;
    bool SendRtcp(const uint8_t* packet, size_t length) override;

    void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) override;

    uint32_t localAudioSsrc() const { return localAudioSsrc_.load(); }
    bool threadsRunning() const { return captureRunning_.load() || encodeRunning_.load(); }

private:
    struct Chunk {
        std::vector<int16_t> samples;
        uint32_t timestampMs = 0;
    };
    void createSendModule();
    bool parseReply(const std::string& body, Json::Value* root);
    void captureLoop();
    void encodeLoop();
    void stopThreads();
    bool transportConnected();

    std::string streamId_;
    std::atomic<uint32_t> localAudioSsrc_{10000};
    std::mutex transportMutex_;
    std::unique_ptr<IceConnectionAsync> transport_;
    std::unique_ptr<webrtc::ProcessThread> processThread_;
    std::unique_ptr<webrtc::RtpRtcp> sendModule_;
    bool moduleRegistered_ = false;
    int sampleRate_ = 48000;
    int channels_ = 1;

    std::mutex connectMutex_;
    IYaloAudioRecordSource* capture_ = nullptr;
    yalo::IYaloAudioEncoder* encoder_ = nullptr;
    std::mutex encoderMutex_;
    std::atomic<bool> encodeRunning_{false};
    std::atomic<bool> captureRunning_{false};
    std::thread encodeThread_;
    std::thread captureThread_;
    std::mutex queueMutex_;
    std::deque<Chunk> queue_;
    Semaphore semaphore_;

    std::string uid_, lessonId_, courseId_, extData_;
};

}  // namespace yrtc
