#include "pushstream/PushSendPath.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "VideoFrameImpl.h"
#include <string.h>

#include "modules/audio_processing/rms_level.h"
#include "modules/call_stats/call_stats.h"
#include "modules/congestion_controller/include/send_side_congestion_controller.h"
#include "modules/pacing/paced_sender.h"
#include "modules/pacing/packet_router.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/asyncpacketsocket.h"
#include "rtc_base/logging.h"
#include "rtc_base/timeutils.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "ori/PublishSteps.h"
#include "system_wrappers/include/clock.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

void registerOpusPayload(webrtc::RtpRtcp* module, int pt, const RoomConfig& config) {
    webrtc::CodecInst opus{};
    opus.pltype = pt;
    strncpy(opus.plname, "opus", sizeof(opus.plname) - 1);
    opus.plfreq = config.samplesPerSec;
    opus.channels = static_cast<size_t>(std::max(1, config.audioChannels));
    opus.rate = config.audioBitrate * 1000;
    opus.pacsize = config.samplesPerSec / 100;
    module->RegisterSendPayload(opus);
}

void createPacedController(const SendPipelineParts& parts, webrtc::Clock* clock, PacingRates& pacing, int startBps,
                           int minBps, int maxBps) {
    parts.router.reset(new webrtc::PacketRouter());
    parts.pacer.reset(new webrtc::PacedSender(clock, parts.router.get(), nullptr));
    pacing.start(parts.pacer.get(), startBps);
    parts.controller.reset(new webrtc::webrtc_cc::SendSideCongestionController(clock, nullptr, parts.pacer.get(),
                                                                               startBps, minBps, maxBps, nullptr));
}

void createAudioSendModule(const SendPipelineParts& parts, webrtc::Clock* clock, webrtc::Transport* transport,
                           RtpRtcpProxy* proxy, int pt, const RoomConfig& config) {
    webrtc::RtpRtcp::Configuration audioConfig;
    audioConfig.audio = true;
    audioConfig.clock = clock;
    audioConfig.outgoing_transport = transport;
    audioConfig.transport_sequence_number_allocator = proxy;
    audioConfig.send_bitrate_observer = proxy;
    parts.audio.reset(webrtc::RtpRtcp::CreateRtpRtcp(audioConfig));
    parts.audio->SetRTCPStatus(webrtc::RtcpMode::kCompound);
    parts.audio->SetSendingStatus(true);
    registerOpusPayload(parts.audio.get(), pt, config);
    parts.audio->SetStorePacketsStatus(true, 1024);
    parts.audio->SetMaxTransferUnit(1200);
}

void createVideoSendModule(const SendPipelineParts& parts, webrtc::Clock* clock, webrtc::Transport* transport,
                           RtpRtcpProxy* proxy, webrtc::CallStats* callStats,
                           webrtc::RtcpIntraFrameObserver* intraFrames) {
    webrtc::RtpRtcp::Configuration videoConfig;
    videoConfig.audio = false;
    videoConfig.clock = clock;
    videoConfig.outgoing_transport = transport;
    videoConfig.intra_frame_callback = intraFrames;
    videoConfig.bandwidth_callback = parts.controller->GetBandwidthObserver();
    videoConfig.transport_feedback_callback = parts.controller.get();
    videoConfig.rtt_stats = callStats->rtcp_rtt_stats();
    videoConfig.paced_sender = parts.pacer.get();
    videoConfig.transport_sequence_number_allocator = proxy;
    videoConfig.send_bitrate_observer = proxy;
    parts.video.reset(webrtc::RtpRtcp::CreateRtpRtcp(videoConfig));
}

void configureVideoSendModule(webrtc::RtpRtcp* module, int pt, const char* codec, int rtxMode,
                              const RoomConfig& config) {
    module->RegisterVideoSendPayload(pt, codec);
    module->SetStorePacketsStatus(true, 1024);
    module->SetSendingStatus(true);
    module->SetRTCPStatus(webrtc::RtcpMode::kCompound);
    module->SetRtxSendStatus(rtxMode);
    module->SetMaxTransferUnit(1200);
    module->SetTargetSendBitrate(static_cast<uint32_t>(config.videoBitrate * 1000));
}

void startSendPipeline(const SendPipelineParts& parts, webrtc::ProcessThread* thread, webrtc::CallStats* callStats,
                       webrtc::NetworkChangedObserver* observer) {
    thread->RegisterModule(parts.pacer.get());
    thread->RegisterModule(callStats);
    thread->RegisterModule(parts.controller.get());
    parts.controller->RegisterNetworkObserver(observer);
    parts.controller->EnablePeriodicAlrProbing(false);
    thread->Start();
}

void stopSendPipeline(const SendPipelineParts& parts, webrtc::ProcessThread* thread, webrtc::CallStats* callStats,
                      webrtc::NetworkChangedObserver* observer) {
    if (parts.controller) parts.controller->DeRegisterNetworkObserver(observer);
    if (parts.controller) thread->DeRegisterModule(parts.controller.get());
    if (parts.audio) thread->DeRegisterModule(parts.audio.get());
    if (parts.video) thread->DeRegisterModule(parts.video.get());
    if (parts.pacer) thread->DeRegisterModule(parts.pacer.get());
    thread->DeRegisterModule(callStats);
    thread->Stop();
    if (parts.router) {
        if (parts.audio) parts.router->RemoveSendRtpModule(parts.audio.get());
        if (parts.video) parts.router->RemoveSendRtpModule(parts.video.get());
    }
    parts.controller.reset();
    parts.router.reset();
    if (parts.audio) parts.audio->SetStorePacketsStatus(false, 0);
    if (parts.video) parts.video->SetStorePacketsStatus(false, 0);
    parts.audio.reset();
    parts.video.reset();
    parts.pacer.reset();
}

void PacingRates::start(webrtc::PacedSender* pacer, int startBps) {
    baseBps_ = static_cast<uint32_t>(startBps);
    pacer->SetPacingRates(static_cast<uint32_t>(startBps * 2.5), static_cast<uint32_t>(startBps / windowMs_));
}

int PacingRates::update(webrtc::PacedSender* pacer, int encoderKbps, int measuredKbps) {
    const int base = std::max(encoderKbps, measuredKbps);
    pacer->SetPacingRates(static_cast<uint32_t>(base) * 2500,
                          std::min(baseBps_, static_cast<uint32_t>(base) * 1000) / static_cast<uint32_t>(windowMs_));
    baseBps_ = static_cast<uint32_t>(base) * 1000;
    return base;
}

bool logDue(std::atomic<int64_t>& last, int64_t nowMs, int64_t intervalMs) {
    int64_t prev = last.load();
    if (prev >= 0 && nowMs - prev < intervalMs) return false;
    return last.compare_exchange_strong(prev, nowMs);
}

void RtpRtcpProxy::Notify(const webrtc::BitrateStatistics& total, const webrtc::BitrateStatistics& retransmit,
                          uint32_t /*ssrc*/) {
    if (bitrateBps_) *bitrateBps_ = static_cast<int>(total.bitrate_bps + retransmit.bitrate_bps);
    if (!lastLogMs_ || !logDue(*lastLogMs_, rtc::TimeMillis(), 3000)) return;
    RTC_LOG(LS_INFO) << what_ << " stats:bitrate_bps=" << total.bitrate_bps << ", packet_rate=" << total.packet_rate
                     << ", retransmit_stats:bitrate_bps = " << retransmit.bitrate_bps
                     << ", packet_rate=" << retransmit.packet_rate;
}

bool QueuedAudio::push(const uint8_t* data, int length, uint32_t timestamp) {
    if (!data || length <= 0) return false;
    if (static_cast<size_t>(length) > maxBytes_) {
        RTC_LOG(LS_ERROR) << "audio packet of " << length << " bytes skipped";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(Packet{std::vector<uint8_t>(data, data + length), timestamp});
    if (packets_.size() > maxPackets_) {
        packets_.pop_front();
        if (dropped_++ % 100 == 0)
            RTC_LOG(LS_WARNING) << "audio queue full while no video is sent, dropped " << dropped_
                                << " oldest packets";
    }
    return true;
}

size_t QueuedAudio::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

uint64_t QueuedAudio::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void QueuedAudio::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.clear();
}

bool RateWindow::add(int64_t nowMs, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (start_ < 0) start_ = nowMs;
    bytes_ += bytes;
    if (nowMs - start_ <= windowMs_) return false;
    bitrate_ = static_cast<int>((1000.0 / windowMs_) * static_cast<double>(bytes_) * 8);
    start_ = nowMs;
    bytes_ = 0;
    return true;
}

void RateWindow::reset(int bitrateBps) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = -1;
    bytes_ = 0;
    bitrate_ = bitrateBps;
}

bool FrameDropPacer::admit(uint32_t timestamp, int intervalMs) {
    if (last_ >= 0 && static_cast<uint32_t>(timestamp - static_cast<uint32_t>(last_)) <
                          static_cast<uint32_t>(intervalMs)) {
        RTC_LOG(LS_INFO) << "=====video dropframe====";
        last_ = -1;
        return false;
    }
    last_ = timestamp;
    return true;
}

ExtAudioCapture::ExtAudioCapture(int channels, int sampleRate)
    : channels_(std::max(1, channels)),
      rate_(sampleRate > 0 ? sampleRate : 48000),
      block_(std::max(1, std::min(rate_ * channels_ / 100, 2048))),
      read_(2048),
      work_(2048) {}

bool ExtAudioCapture::step(ExtAudioSource* source, yalo::IYaloAudioEncoder* encoder, std::atomic<int>& level,
                           int* timestampMs, bool* first) {
    *first = false;
    int ts = 0;
    const int got = source ? source->getAudioFrame(read_.data(), block_, &ts, true, 0) : 0;
    if (got < 1) return false;
    const int values = std::min(got, block_);
    if (!started_) {
        started_ = true;
        *first = true;
        RTC_LOG(LS_INFO) << "get first audio frame ,time:" << ts;
    }
    *timestampMs = ts;
    std::copy(read_.begin(), read_.begin() + values, work_.begin());
    source->mixPlayout(work_.data(), values);
    if (++counter_ % 10 == 0) {
        webrtc::RMSLevel rms;
        rms.Process(work_.data(), static_cast<size_t>(values));
        level = rms.RMS();
    }
    std::unique_ptr<yalo::AudioFrameImpl> frame(
        yalo::AudioFrameImpl::create(channels_, rate_, values - values % channels_, work_.data()));
    if (frame && encoder) encoder->encode(frame.get(), static_cast<uint32_t>(ts));
    return true;
}

void runAudioCapture(const std::atomic<bool>& running, const RoomConfig& config,
                     yalo::IYaloAudioEncoder* const& encoder, std::atomic<int>& level,
                     const std::function<void(int timestampMs, bool first)>& onBlock) {
    ExtAudioCapture capture(config.audioChannels, config.samplesPerSec);
    while (running) {
        int ts = 0;
        bool first = false;
        if (!capture.step(config.extAudioSource, encoder, level, &ts, &first)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        onBlock(ts, first);
    }
}

void runVideoCapture(const std::atomic<bool>& running, const RoomConfig& config, std::vector<uint8_t>& buffer,
                     size_t bufferSize, const std::function<bool()>& audioStarted,
                     const std::function<void(yalo::VideoFrame* frame, uint32_t timestamp)>& onFrame) {
    if (buffer.empty()) buffer.assign(bufferSize, 0);
    uint8_t* y = buffer.data();
    uint8_t* u = y + 2073600;
    uint8_t* v = y + 4147200;
    while (running) {
        ExtVideoSource* source = config.extVideoSource;
        if (!source) {
            // No source yet: look again shortly rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        int w = 0, h = 0, sy = 0, su = 0, sv = 0, ts = 0;
        bool got = false;
        source->getVideoFrame(&w, &h, y, &sy, u, &su, v, &sv, &ts, &got);
        if (!got || w <= 0 || h <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (!audioStarted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::unique_ptr<yalo::VideoFrameImpl> frame(yalo::VideoFrameImpl::create(w, h, sy, su, sv, y, u, v));
        if (frame) onFrame(frame.get(), static_cast<uint32_t>(ts));
    }
}

void sendOverPath(std::mutex& pathMutex, IceConnectionAsync* const& path, const uint8_t* packet, size_t length) {
    std::lock_guard<std::mutex> lock(pathMutex);
    if (path) path->sendData(packet, static_cast<int>(length));
}


// ---- SendPipelinePublisher ----------------------------------------------------

SendPipelinePublisher::SendPipelinePublisher(webrtc::Clock* clock, size_t maxQueuedAudio, int rateWindowMs)
    : clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()),
      config_(roomConfig()),
      uid_(yrtc::uid),
      lite_(AppData::liteMode),
      audioQueue_(maxQueuedAudio, kMaxAudioPacket),
      audioRate_(rateWindowMs),
      videoRate_(rateWindowMs),
      pacing_(rateWindowMs) {
    if (!config_) config_ = std::make_shared<RoomConfig>();
    processThread_ = webrtc::ProcessThread::Create("PushStream", clock_);
    callStats_.reset(new webrtc::CallStats(clock_));
}

SendPipelinePublisher::~SendPipelinePublisher() = default;

int64_t SendPipelinePublisher::nowMs() const {
    return clock_->TimeInMilliseconds();
}

SendPipelineParts SendPipelinePublisher::pipelineParts() {
    return SendPipelineParts{router_, pacer_, controller_, audioModule_, videoModule_};
}

void SendPipelinePublisher::startPipeline(webrtc::NetworkChangedObserver* observer) {
    startSendPipeline(pipelineParts(), processThread_.get(), callStats_.get(), observer);
    pipelineRunning_ = true;
}

bool SendPipelinePublisher::stopPipeline(webrtc::NetworkChangedObserver* observer) {
    if (!pipelineRunning_) return false;
    pipelineRunning_ = false;
    stopSendPipeline(pipelineParts(), processThread_.get(), callStats_.get(), observer);
    audioProxy_.reset();
    videoProxy_.reset();
    return true;
}

void SendPipelinePublisher::setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) {
    std::lock_guard<std::mutex> lock(statsMutex_);
    observer_ = observer;
    if (intervalMs > 0) statsIntervalMs_ = intervalMs;
}

void SendPipelinePublisher::onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) {
    audioQueue_.push(data, length, timestamp);
}

bool SendPipelinePublisher::SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options) {
    sendOverPath(pathMutex_, iceTransport_, packet, length);
    if (controller_ && options.packet_id > 0)
        controller_->OnSentPacket(rtc::SentPacket(options.packet_id, nowMs()));
    return true;
}

bool SendPipelinePublisher::SendRtcp(const uint8_t* packet, size_t length) {
    sendOverPath(pathMutex_, iceTransport_, packet, length);
    return true;
}

bool SendPipelinePublisher::pathConnected(const bool* stopping) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    return iceTransport_ && !(stopping && *stopping) && iceTransport_->getState() == 2;
}

void SendPipelinePublisher::setVideoEncoderForTesting(yalo::IYaloVideoEncoder* encoder) {
    std::lock_guard<std::mutex> lock(encoderMutex_);
    videoEncoder_ = encoder;
    ownsVideoEncoder_ = false;
}

void SendPipelinePublisher::startCaptureThreads() {
    audioRunning_ = true;
    videoRunning_ = true;
    audioThread_ = std::thread(&SendPipelinePublisher::audioCaptureLoop, this);
    videoThread_ = std::thread(&SendPipelinePublisher::videoCaptureLoop, this);
}

void SendPipelinePublisher::stopCaptureThreads() {
    endLoop(audioRunning_, audioThread_);
    endLoop(videoRunning_, videoThread_);
}

void SendPipelinePublisher::stopStatistics() {
    endLoop(statsRunning_, statsThread_);
}

void SendPipelinePublisher::deleteEncodersAtExit() {
    callStats_->DeregisterStatsObserver(callStatsObserver_.get());
    if (videoEncoder_ && ownsVideoEncoder_) deleteEncoder(videoEncoder_);
    deleteEncoder(audioEncoder_);
}

}  // namespace yrtc
