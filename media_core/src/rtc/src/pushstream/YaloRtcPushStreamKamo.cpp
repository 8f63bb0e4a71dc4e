#include "pushstream/YaloRtcPushStreamKamo.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include <json/json.h>

#include "VideoFrameImpl.h"
#include "YaloAudioDevice.h"
#include "ori/PushAudioInput.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/LogMask.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/call_stats/call_stats.h"
#include "modules/pacing/paced_sender.h"
#include "modules/pacing/packet_router.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "ori/PublishSteps.h"
#include "media_shared/rtc/ori/PushMediaStats.h"
#include "rtc_base/asyncpacketsocket.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

namespace {

const int kLogIntervalMs = 5000;

std::atomic<int64_t> audioProxyLogMs{-1};
std::atomic<int64_t> videoProxyLogMs{-1};

void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

AudioRtpRtcpProxyKamo::AudioRtpRtcpProxyKamo() : RtpRtcpProxy("audio", &audioProxyLogMs) {}

VideoRtpRtcpProxyKamo::VideoRtpRtcpProxyKamo() : RtpRtcpProxy("video", &videoProxyLogMs) {}

void VideoCallStatsObserverKamo::OnRttUpdate(int64_t avgRttMs, int64_t /*maxRttMs*/) {
    owner_->onRttUpdate(avgRttMs);
}

YaloRtcPushStreamKamo::YaloRtcPushStreamKamo(webrtc::AudioProcessing* apm, bool roiFeature, webrtc::Clock* clock)
    : SendPipelinePublisher(clock, kMaxQueuedAudio, kRateWindowMs), apm_(apm), roiFeature_(roiFeature) {
    rtpParser_.reset(webrtc::RtpHeaderParser::Create());
    callStatsObserver_.reset(new VideoCallStatsObserverKamo(this));
    callStats_->RegisterStatsObserver(callStatsObserver_.get());
    wallClock_ = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
}

YaloRtcPushStreamKamo::~YaloRtcPushStreamKamo() {
    RTC_LOG(LS_INFO) << "destruct push stream";
    // An owner that skipped the teardown still gets every thread joined.
    if (audioRunning_ || videoRunning_ || statsRunning_ || audioThread_.joinable() || videoThread_.joinable() ||
        statsThread_.joinable()) {
        audioRunning_ = videoRunning_ = statsRunning_ = false;
        if (audioThread_.joinable()) audioThread_.join();
        if (videoThread_.joinable()) videoThread_.join();
        if (statsThread_.joinable()) statsThread_.join();
    }
    if (pipelineRunning_) resetCongestionControl();
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        if (iceTransport_) {
            iceTransport_->close();
            delete iceTransport_;
            iceTransport_ = nullptr;
        }
    }
    {
        std::lock_guard<std::mutex> lock(dumpMutex_);
        if (videoDump_) fclose(videoDump_);
        if (audioDump_) fclose(audioDump_);
        videoDump_ = audioDump_ = nullptr;
    }
    clearAudioPktBuffer();
    deleteEncodersAtExit();
}

void YaloRtcPushStreamKamo::clearStatistics() {
    videoBytes_ = audioBytes_ = videoFrames_ = videoCaptured_ = videoFramesSecond_ = audioPackets_ = audioCaptured_ = 0;
}

bool YaloRtcPushStreamKamo::initSendModules() {
    vp8Buffer_.assign(kVp8BufferSize, 0);
    clearStatistics();
    audioRate_.reset(config_->audioBitrate * 1000);
    videoRate_.reset(config_->videoBitrate * 1000);
    encoderTargetKbps_ = config_->audioBitrate + config_->videoBitrate;
    int startBps = encoderTargetKbps_ * 1000;
    if (startBps <= 0) startBps = kMinBitrateKbps * 1000;

    const SendPipelineParts parts = pipelineParts();
    createPacedController(parts, clock_, pacing_, startBps, kMinBitrateKbps * 1000, kMaxBitrateBps);

    audioProxy_.reset(new AudioRtpRtcpProxyKamo());
    createAudioSendModule(parts, clock_, this, audioProxy_.get(), audioPt_, *config_);
    audioSsrc_ = audioModule_->SSRC();
    audioModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
    audioModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 3);

    videoProxy_.reset(new VideoRtpRtcpProxyKamo());
    createVideoSendModule(parts, clock_, this, videoProxy_.get(), callStats_.get(), this);
    videoSsrc_ = videoModule_->SSRC();
    rtxSsrc_ = videoSsrc_ + 1;
    videoModule_->SetRtxSsrc(rtxSsrc_);
    videoModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionTransmissionTimeOffset, 2);
    videoModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 3);
    videoModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionVideoRotation, 4);
    configureVideoSendModule(videoModule_.get(), videoPt_, "VP8",
                             webrtc::kRtxRetransmitted | webrtc::kRtxRedundantPayloads, *config_);

    router_->AddSendRtpModule(audioModule_.get(), false);
    router_->AddSendRtpModule(videoModule_.get(), true);
    startPipeline(this);
    return true;
}

void YaloRtcPushStreamKamo::setWallClock(std::function<int64_t()> utcMs) {
    std::lock_guard<std::mutex> lock(dumpMutex_);
    wallClock_ = std::move(utcMs);
}

void YaloRtcPushStreamKamo::report(int code, const std::string& message) {
    AppData::onPublishResult(code, message);
}

void YaloRtcPushStreamKamo::publishKamo(int convert2Rtmp) {
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        if (!iceTransport_) iceTransport_ = new IceConnectionAsync(AppData::networkThread, this, true);
    }
    std::string response;
    int status = 0;
    int rc = HttpUtils::joinRoomKamo(response, status);
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "join room failed!";
        report(-2, "join room failed");
        return;
    }
    audioPt_ = 111;
    videoPt_ = 100;
    rtxPt_ = 96;
    if (!videoModule_ || !audioModule_) {
        report(-2, "join room failed");
        return;
    }
    videoModule_->SetRtxSendPayloadType(rtxPt_, videoPt_);
    videoModule_->SetRtxSendStatus(webrtc::kRtxRetransmitted | webrtc::kRtxRedundantPayloads);
    SdpInfo info;
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        info.ice_ufrag = iceTransport_->getLocalUfrag();
        info.ice_pwd = iceTransport_->getLocalPwd();
        const std::vector<std::string> ips = iceTransport_->getLocalIps();
        info.host = ips.empty() ? "0.0.0.0" : ips.front();
        info.port = iceTransport_->getLocalPort();
    }
    info.audio_pt = audioPt_;
    info.video_pt = videoPt_;
    info.video_rtx_pt = rtxPt_;
    info.audio_ssrc = audioSsrc_;
    info.video_ssrc = videoSsrc_;
    info.video_rtx_ssrc = rtxSsrc_;
    const std::string offer = SdpUtils::fillTemplate(info, true, true);
    RTC_LOG(LS_INFO) << "offer sdp :" << maskSecrets(offer);
    audioModule_->SetCNAME(info.ice_ufrag.c_str());
    videoModule_->SetCNAME(info.ice_ufrag.c_str());
    audioModule_->SetSSRC(audioSsrc_);
    videoModule_->SetSSRC(videoSsrc_);
    processThread_->RegisterModule(audioModule_.get());
    processThread_->RegisterModule(videoModule_.get());

    std::string cancelReply;
    int cancelStatus = 0;
    HttpUtils::cancelPublishKamo(1, cancelReply, cancelStatus);

    response.clear();
    rc = HttpUtils::publishKamo(1, convert2Rtmp, offer, response, status);
    if (rc != 0 || status != 200) {
        RTC_LOG(LS_ERROR) << "send offer failed!";
        report(-3, "send offer failed");
        return;
    }
    std::string answer;
    try {
        Json::Value reply;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(response.data(), response.data() + response.size(), &reply, &errors))
            throw std::runtime_error(errors);
        const Json::Value& sdp = reply["data"]["sdp"]["sdp"];
        if (!sdp.isNull()) answer = sdp.asString();
    } catch (const std::exception&) {
        RTC_LOG(LS_ERROR) << "Publish failed,response json parse error";
        report(-1, "json parse error");
        return;
    }
    RTC_LOG(LS_INFO) << "answer sdp :" << maskSecrets(answer);
    if (!SetRemoteSDP(answer)) {
        report(-2, "SetRemoteSDP failed!");
    } else {
        bool connected;
        bool encoderFailed;
        {
            std::lock_guard<std::mutex> lock(connectMutex_);
            connected = connected_;
            encoderFailed = encoderFailed_;
        }
        if (encoderFailed)
            report(-5, "create video encoder failed");
        else if (!connected)
            report(-4, "ice connect fail");  // nothing came back within the wait
        else
            report(0, "publish Kamo stream succeed!");
    }
    std::lock_guard<std::mutex> lock(statsMutex_);
    if (observer_ && !statsRunning_ && !statsThread_.joinable()) {
        statsRunning_ = true;
        statsThread_ = std::thread(&YaloRtcPushStreamKamo::statisticsLoop, this);
    }
}

bool YaloRtcPushStreamKamo::SetRemoteSDP(const std::string& answer) {
    SdpInfo remote;
    SdpUtils::parse(remote, answer);
    if (remote.host.empty() || remote.port == 0) {
        RTC_LOG(LS_ERROR) << "answer sdp has no candidate";
        return false;
    }
    bool started;
    bool asked;
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        if (!iceTransport_) return false;
        started = iceTransport_->start(remote.host, remote.port, remote.ice_ufrag, remote.ice_pwd);
        RTC_LOG(LS_INFO) << "m_iceTransport init result:" << started;
        if (!started) return false;
        asked = iceTransport_->connect();
    }
    RTC_LOG(LS_INFO) << "ice connect result:" << asked;
    serverHost_ = remote.host;
    // Bounded: a transport that never reports ends the wait after its own
    // silence limit and a margin.
    const int waitMs = IceConnectionAsync::timing().silenceTimeoutMs + kConnectWaitMarginMs;
    std::unique_lock<std::mutex> lock(connectMutex_);
    connectCv_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return connectSignals_ > 0; });
    return true;
}

std::string YaloRtcPushStreamKamo::getRtcKamoHost() {
    RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::getRtcKamoHost:" << serverHost_;
    return serverHost_;
}

void YaloRtcPushStreamKamo::onConnected() {
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        if (!iceTransport_) return;
    }
    RTC_LOG(LS_INFO) << "ice has connected";
    bool encoderFailed = false;
    {
        std::lock_guard<std::mutex> media(mediaMutex_);
        if (unpublished_ || videoRunning_) return;
        openAudioInput(*config_, lite_, audioCapture_);
        yalo::IYaloVideoEncoder* video = nullptr;
        if (!videoEncoder_) {
            yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
            video = codec ? codec->createVideoEncoder(yalo::kCodecVP8) : nullptr;
        }
        if (!video && !videoEncoder_) {
            RTC_LOG(LS_ERROR) << "create video encoder fail";
            encoderFailed = true;
        } else {
            if (video) {
                video->enableROI(roiFeature_);
                initVideoEncoder(video, this, config_->videoBitrate, 2 * normalizeCaptureFps(config_->videoFps));
                std::lock_guard<std::mutex> enc(encoderMutex_);
                videoEncoder_ = video;
                ownsVideoEncoder_ = true;
            }
            audioEncoder_ = createOpusEncoder(getYaloMediaCodec(), this, *config_, false);
            firstAudioTs_ = 0;
            startCaptureThreads();
        }
    }
    std::lock_guard<std::mutex> lock(connectMutex_);
    if (encoderFailed)
        encoderFailed_ = true;
    else
        connected_ = true;
    ++connectSignals_;
    connectCv_.notify_all();
}

void YaloRtcPushStreamKamo::onConnectFail() {
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        if (!iceTransport_) return;
    }
    report(-4, "ice connect fail");
    std::lock_guard<std::mutex> lock(connectMutex_);
    ++connectSignals_;
    connectCv_.notify_all();
}

void YaloRtcPushStreamKamo::onDisconnected() {
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        if (!iceTransport_) return;
    }
    reportPushDisconnected(-10001, uid_);
    std::lock_guard<std::mutex> lock(connectMutex_);
    ++connectSignals_;
    connectCv_.notify_all();
}

void YaloRtcPushStreamKamo::onData(const uint8_t* data, int length) {
    if (!data || length <= 0) return;
    if (webrtc::RtpHeaderParser::IsRtcp(data, static_cast<size_t>(length))) {
        if (length < 8) return;
        const uint32_t sender = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
        if (sender == 1 || sender == videoSsrc_ || sender == rtxSsrc_) {
            if (videoModule_) videoModule_->IncomingRtcpPacket(data, static_cast<size_t>(length));
            return;
        }
        if (audioModule_) audioModule_->IncomingRtcpPacket(data, static_cast<size_t>(length));
        // A receiver of its own (not the media node) may ask for video too:
        // the video module acts only on what names its SSRCs.
        if (videoModule_) videoModule_->IncomingRtcpPacket(data, static_cast<size_t>(length));
        return;
    }
    webrtc::RTPHeader header;
    if (!rtpParser_->Parse(data, static_cast<size_t>(length), &header))
        RTC_LOG(LS_ERROR) << "parse rtp packet error";
}

bool YaloRtcPushStreamKamo::transportConnected() {
    return pathConnected();
}

// ------------------------------------------------------------------ media

void YaloRtcPushStreamKamo::audioCaptureLoop() {
    runAudioCapture(audioRunning_, *config_, audioEncoder_, audioLevel_, [this](int ts, bool first) {
        if (first) firstAudioTs_ = static_cast<uint32_t>(ts);
        ++audioCaptured_;
    });
}

bool YaloRtcPushStreamKamo::captureVideoFrame(yalo::VideoFrame* frame, uint32_t timestamp) {
    if (firstAudioTs_ == 0) return false;  // video never starts before audio
    if (videoCaptured_ == 0 && framesSentTotal_ == 0 && framesDroppedTotal_ == 0)
        RTC_LOG(LS_INFO) << "get first video frame ,time:" << timestamp;
    if (!dropPacer_.admit(timestamp, captureIntervalMs_.load())) {
        ++framesDroppedTotal_;
        return false;
    }
    frameWidth_ = frame->width();
    frameHeight_ = frame->height();
    bool encoded = false;
    if (timestamp >= firstAudioTs_) {
        yalo::IYaloVideoEncoder* encoder;
        {
            std::lock_guard<std::mutex> lock(encoderMutex_);
            encoder = videoEncoder_;
        }
        if (encoder) encoder->encode(frame, static_cast<int>(timestamp));
        encoded = true;
    }
    ++videoCaptured_;
    return encoded;
}

void YaloRtcPushStreamKamo::videoCaptureLoop() {
    const int fps = normalizeCaptureFps(config_->videoFps);
    captureIntervalMs_ = 1000 / fps;
    runVideoCapture(
        videoRunning_, *config_, videoBuf_, kVideoBufferSize, [this] { return firstAudioTs_ != 0; },
        [this](yalo::VideoFrame* frame, uint32_t ts) { captureVideoFrame(frame, ts); });
}

void YaloRtcPushStreamKamo::onEncodedVideoVP8(int /*keyFrame*/, int /*reserved*/, uint32_t timestamp) {
    if (vp8Buffer_.empty()) {
        RTC_LOG(LS_WARNING) << "YaloRtcPushStreamKamo::onEncodedVideoVP8 m_vp8EncodeBuffer is null!";
        return;
    }
    yalo::IYaloVideoEncoder* encoder;
    {
        std::lock_guard<std::mutex> lock(encoderMutex_);
        encoder = videoEncoder_;
    }
    if (!encoder) return;
    std::vector<std::pair<size_t, size_t>> parts;
    size_t length = 0;
    bool key = false, notFinished = false, nonReference = false, overflow = false;
    const uint8_t* data = nullptr;
    int n = 0;
    while (encoder->nextPacket(&key, &notFinished, &nonReference, &data, &n)) {
        if (n <= 0 || !data) continue;
        if (length + static_cast<size_t>(n) > vp8Buffer_.size()) {
            overflow = true;
            continue;
        }
        memcpy(vp8Buffer_.data() + length, data, static_cast<size_t>(n));
        parts.emplace_back(length, static_cast<size_t>(n));
        length += static_cast<size_t>(n);
    }
    if (overflow) {
        RTC_LOG(LS_ERROR) << "vp8 frame larger than " << vp8Buffer_.size() << " bytes, not sent";
        return;
    }
    webrtc::FrameType type = webrtc::kVideoFrameDelta;
    const uint16_t pictureId = pictureId_;
    if (!notFinished) {
        if (key) {
            type = webrtc::kVideoFrameKey;
            RTC_LOG(LS_INFO) << "encoded_image._frameType:requestKeyFrame";
        }
        if (length > 0) pictureId_ = (pictureId_ + 1) & 0x7fff;
    }
    if (length == 0) return;
    // One entry per partition, however many the encoder gave.
    webrtc::RTPFragmentationHeader fragmentation;
    fragmentation.fragmentationVectorSize = static_cast<uint16_t>(parts.size());
    fragmentation.fragmentationOffset = new size_t[parts.size()];
    fragmentation.fragmentationLength = new size_t[parts.size()];
    fragmentation.fragmentationTimeDiff = new uint16_t[parts.size()];
    fragmentation.fragmentationPlType = new uint8_t[parts.size()];
    for (size_t i = 0; i < parts.size(); ++i) {
        fragmentation.fragmentationOffset[i] = parts[i].first;
        fragmentation.fragmentationLength[i] = parts[i].second;
        fragmentation.fragmentationPlType[i] = 0;
        fragmentation.fragmentationTimeDiff[i] = 0;
    }
    webrtc::RTPVideoHeader header{};
    header.width = static_cast<uint16_t>(frameWidth_.load());
    header.height = static_cast<uint16_t>(frameHeight_.load());
    header.codec = webrtc::kRtpVideoVp8;
    header.codecHeader.VP8.InitRTPVideoHeaderVP8();
    header.codecHeader.VP8.nonReference = nonReference;
    header.codecHeader.VP8.pictureId = pictureId;
    header.codecHeader.VP8.tl0PicIdx = -1;
    header.codecHeader.VP8.temporalIdx = 255;
    header.codecHeader.VP8.layerSync = false;
    header.codecHeader.VP8.keyIdx = -1;
    header.codecHeader.VP8.partitionId = 0;
    header.codecHeader.VP8.beginningOfPartition = false;

    sendQueuedAudio(timestamp);
    if (logDue(lastVideoLogMs_, nowMs(), kLogIntervalMs))
        RTC_LOG(LS_INFO) << "on video encoded data, len:" << length << ",video time:" << timestamp;
    ++videoFrames_;
    ++videoFramesSecond_;
    ++framesSentTotal_;
    measureVideoRate(length);
    if (videoModule_)
        videoModule_->SendOutgoingData(type, videoPt_, timestamp * 90, timestamp, vp8Buffer_.data(), length,
                                       &fragmentation, &header);
    videoBytes_ += static_cast<int>(length);
    dump(true, timestamp, videoPt_, vp8Buffer_.data(), length);
}

void YaloRtcPushStreamKamo::sendQueuedAudio(uint32_t videoTimestamp) {
    const int rate = config_->samplesPerSec > 0 ? config_->samplesPerSec : 48000;
    audioQueue_.takeUpTo(videoTimestamp, [&](const QueuedAudio::Packet& packet) {
        ++audioPackets_;
        if (logDue(lastAudioLogMs_, nowMs(), kLogIntervalMs))
            RTC_LOG(LS_INFO) << "on audio encoded data,len:" << packet.payload.size()
                             << ",audio time:" << packet.timestamp;
        if (!transportConnected()) return;
        audioRate_.add(nowMs(), packet.payload.size());
        if (audioModule_)
            audioModule_->SendOutgoingData(webrtc::kAudioFrameSpeech, audioPt_,
                                           static_cast<uint32_t>(rate / 1000) * packet.timestamp, packet.timestamp,
                                           packet.payload.data(), packet.payload.size(), nullptr, nullptr);
        audioBytes_ += static_cast<int>(packet.payload.size());
        dump(false, packet.timestamp, audioPt_, packet.payload.data(), packet.payload.size());
    });
}

void YaloRtcPushStreamKamo::measureVideoRate(size_t length) {
    int sendRateKbps = 0;
    {
        if (!videoRate_.add(nowMs(), length)) return;
        std::lock_guard<std::mutex> lock(rateMutex_);
        if (!pacer_ || encoderTargetKbps_ <= 0) return;
        sendRateKbps = pacing_.update(pacer_.get(), encoderTargetKbps_.load(),
                                      (audioRate_.bitrateBps() + videoRate_.bitrateBps()) / 1000);
    }
    // Called from the encoder's own callback: the encoder is alive here.
    yalo::IYaloVideoEncoder* encoder;
    {
        std::lock_guard<std::mutex> lock(encoderMutex_);
        encoder = videoEncoder_;
    }
    if (encoder) encoder->updateSendRate(sendRateKbps);
}

void YaloRtcPushStreamKamo::OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLoss, int64_t rttMs,
                                             int64_t /*probingIntervalMs*/) {
    int kbps = static_cast<int>(bitrateBps / 1000);
    kbps = std::min(std::max(kbps, kMinBitrateKbps), kMaxBitrateBps / 1000);
    {
        // Held across the calls: unpublishKamo deletes the encoder under it.
        std::lock_guard<std::mutex> lock(encoderMutex_);
        if (videoEncoder_) {
            videoEncoder_->enableROI(roiFeature_ && fractionLoss < 38);
            if (kbps != encoderTargetKbps_) {
                if (videoEncoder_->setBitrate(kbps) != 0) {
                    RTC_LOG(LS_INFO) << "OnNetworkChanged() encoder set bitrate failed! " << encoderTargetKbps_;
                } else {
                    encoderTargetKbps_ = kbps;
                    RTC_LOG(LS_INFO) << "OnNetworkChanged() encoder set bitrate success! " << kbps;
                }
            }
        }
    }
    if (videoModule_) {
        videoModule_->SetTargetSendBitrate(bitrateBps);
        if (fractionLoss > 0) {
            uint32_t total = 0, video = 0, fec = 0, nack = 0;
            videoModule_->BitrateSent(&total, &video, &fec, &nack);
            RTC_LOG(LS_INFO) << "OnNetworkChanged(bps),bitrate_bps:" << bitrateBps
                             << ",mkbps_encode:" << encoderTargetKbps_ << ",nack_rate:" << nack
                             << ",fraction_loss:" << int(fractionLoss) << ",rtt_ms:" << rttMs;
        }
    }
}

void YaloRtcPushStreamKamo::OnReceivedIntraFrameRequest(uint32_t /*ssrc*/) {
    std::lock_guard<std::mutex> lock(encoderMutex_);
    if (!videoEncoder_) return;
    RTC_LOG(LS_WARNING) << "OnReceivedIntraFrameRequest:encoder requestKeyFrame";
    videoEncoder_->requestKeyFrame();
}

void YaloRtcPushStreamKamo::onRttUpdate(int64_t avgRttMs) {
    avgRttMs_ = avgRttMs;
    RTC_LOG(LS_INFO) << "video_CallStatsObserver:avg_rtt:" << avgRttMs;
}

void YaloRtcPushStreamKamo::statisticsLoop() {
    int64_t lastReport = nowMs();
    int64_t windowStart = lastReport;
    int stalls = 0;
    while (statsRunning_) {
        const int64_t now = nowMs();
        if (now - windowStart > 999) {
            if (videoFramesSecond_.exchange(0) < 5) ++stalls;
            windowStart = now;
        }
        int interval;
        {
            std::lock_guard<std::mutex> lock(statsMutex_);
            interval = statsIntervalMs_;
        }
        if (now - lastReport <= interval) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::lock_guard<std::mutex> lock(statsMutex_);
        lastReport = now;
        // Rates per whole second of the interval (at least one).
        const int seconds = std::max(1, statsIntervalMs_ / 1000);
        PushStreamStatistics record;
        record.videoFractionLost = 0;
        record.rttMs = static_cast<int>(avgRttMs_.load());
        record.videoFps = videoFrames_.exchange(0) / seconds;
        record.videoCaptureFps = videoCaptured_.exchange(0) / seconds;
        record.videoKbps = static_cast<int>(int64_t(videoBytes_.exchange(0)) * 8 / seconds / 1000);
        record.audioPacketRate = audioPackets_.exchange(0) / seconds;
        record.audioCaptureRate = audioCaptured_.exchange(0) / seconds;
        record.audioKbps = static_cast<int>(int64_t(audioBytes_.exchange(0)) * 8 / seconds / 1000);
        record.audioLevel = static_cast<float>(audioLevel_.load());
        record.videoStallSeconds = stalls;
        RTC_LOG(LS_INFO) << "now:" << now << " push streamId:" << uid_ << ",pktLost:" << record.videoFractionLost
                         << ",fps:" << record.videoFps << ",cfps:" << record.videoCaptureFps
                         << ",afps:" << record.audioPacketRate << ",acapFps:" << record.audioCaptureRate
                         << ",audio:" << record.audioKbps << ",video:" << record.videoKbps << ",rtt:" << record.rttMs;
        if (observer_) observer_->onStreamStatistics(uid_, record);
        stalls = 0;
    }
}

// ------------------------------------------------------------------ dumps

std::string YaloRtcPushStreamKamo::dumpFileName(const std::string& prefix, int64_t utcMs, bool video) {
    const time_t secs = static_cast<time_t>(utcMs / 1000);
    struct tm t;
    gmtime_r(&secs, &t);
    char name[64];
    snprintf(name, sizeof(name), "_%d%d_%d_%d_%d.%s", t.tm_mon + 1, t.tm_mday, (t.tm_hour + 8) % 24, t.tm_min,
             t.tm_sec, video ? "video" : "audio");
    return prefix + name;
}

void YaloRtcPushStreamKamo::dump(bool video, uint32_t timestamp, uint8_t payloadType, const uint8_t* data,
                                 size_t length) {
    const std::string prefix = AppData::getInstance()->getRecordPrefix();
    if (prefix.empty()) return;
    static std::atomic<uint32_t> videoFailures{0}, audioFailures{0};
    std::lock_guard<std::mutex> lock(dumpMutex_);
    FILE*& file = video ? videoDump_ : audioDump_;
    if (!file) {
        const std::string path = dumpFileName(prefix, wallClock_(), video);
        file = fopen(path.c_str(), "w+b");
        if (!file) {
            std::atomic<uint32_t>& failures = video ? videoFailures : audioFailures;
            if (failures++ % 20 == 0)
                RTC_LOG(LS_ERROR) << (video ? "create video file error:" : "create audio file error:") << errno;
            return;
        }
    }
    // The record's length field has 16 bits; a longer frame cannot be
    // written without corrupting the file, so it is left out.
    if (length > 0xffff) {
        RTC_LOG(LS_WARNING) << (video ? "video" : "audio") << " frame of " << length << " bytes left out of the dump";
        return;
    }
    std::vector<uint8_t> head;
    putLe(head, timestamp, 4);
    putLe(head, payloadType, 2);
    putLe(head, static_cast<uint32_t>(length), 2);
    const char* what = video ? "video" : "audio";
    if (fwrite(head.data(), 1, 4, file) != 4) RTC_LOG(LS_ERROR) << "write " << what << " timestamp fail";
    if (fwrite(head.data() + 4, 1, 2, file) != 2) RTC_LOG(LS_ERROR) << "write " << what << " payload type fail";
    if (fwrite(head.data() + 6, 1, 2, file) != 2) RTC_LOG(LS_ERROR) << "write " << what << " len fail";
    if (fwrite(data, 1, length, file) != length) RTC_LOG(LS_ERROR) << "write " << what << " data error";
    fflush(file);
}

// ------------------------------------------------------------------ teardown

void YaloRtcPushStreamKamo::clearAudioPktBuffer() {
    audioQueue_.clear();
}

void YaloRtcPushStreamKamo::unpublishKamo() {
    RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo";
    if (audioModule_) processThread_->DeRegisterModule(audioModule_.get());
    if (videoModule_) processThread_->DeRegisterModule(videoModule_.get());
    {
        std::lock_guard<std::mutex> media(mediaMutex_);
        unpublished_ = true;
        RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo m_captureThread";
        stopCaptureThreads();
        if (config_->extAudioSource) config_->extAudioSource->stop();
        if (audioCapture_ && !lite_) {
            if (IYaloAudioDevice* device = getYaloAudioDevice()) device->deleteRecordAudioSource(audioCapture_);
            audioCapture_ = nullptr;
        }
        RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo m_audioEncoder";
        deleteEncoder(audioEncoder_);
        RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo m_videoEncoder";
        releaseVideoEncoder(encoderMutex_, videoEncoder_, ownsVideoEncoder_);
    }
    RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo m_iceTransport";
    IceConnectionAsync* transport;
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        transport = iceTransport_;
    }
    if (transport) {
        RTC_LOG(LS_INFO) << "m_iceTransport disconnect";
        transport->close();
        {
            std::lock_guard<std::mutex> lock(pathMutex_);
            iceTransport_ = nullptr;
        }
        RTC_LOG(LS_INFO) << "m_iceTransport delete";
        delete transport;
        RTC_LOG(LS_INFO) << "m_iceTransport nullptr";
    }
    RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo m_statisticsThread";
    stopStatistics();
    RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo videoBuf";
    videoBuf_.clear();
    videoBuf_.shrink_to_fit();
    RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo clearAudioPktBuffer";
    clearAudioPktBuffer();
    RTC_LOG(LS_INFO) << "YaloRtcPushStreamKamo::unpublishKamo KamoCancelPublish";
    std::string reply;
    int status = 0;
    const int rc = HttpUtils::cancelPublishKamo(1, reply, status);
    if (rc != 0 || status != 200)
        RTC_LOG(LS_ERROR) << "Kamo CancelPublish failed!ret:" << rc << ", strResponse:" << maskSecrets(reply)
                          << ", httpStatus" << status;
    AppData::onUnPublishResult(rc, "success");
}

void YaloRtcPushStreamKamo::resetCongestionControl() {
    clearStatistics();
    if (!stopPipeline(this)) return;
    vp8Buffer_.clear();
    vp8Buffer_.shrink_to_fit();
}

}  // namespace yrtc
