#include "ori/YaloRtcPushStreamOri.h"

#include <string.h>

#include <chrono>

#include "VideoFrameImpl.h"
#include "YaloAudioDevice.h"
#include "ori/PublishSteps.h"
#include "ori/PushAudioInput.h"
#include "media_shared/rtc/ori/RtcpFeedback.h"
#include "media_shared/rtc/ori/SendHistory.h"
#include "media_shared/rtc/ori/WorkerQueue.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "common/Utils.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "ori/IceConnection.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

namespace {

const int kPlaneBytes = 2073600;  // one plane of the work buffer (1920x1080)
const int kRecordValues = 1024;
const uint8_t kAudioLevelExtensionId = 1;

// Fragmentation header over the given NAL offsets, leaving out empty units.

}  // namespace

void AACEncoderCallbackOri::onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) {
    if (config_ && config_->bRecord && config_->encodedDataCallBack)
        config_->encodedDataCallBack->onEncodedAudio(data, length, timestamp);
}

YaloRtcPushStreamOri::YaloRtcPushStreamOri(int mode, bool forward, webrtc::Clock* clock)
    : clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()),
      mode_(mode),
      forward_(forward),
      uid_(yrtc::uid),
      config_(yrtc::roomConfig()),
      lite_(AppData::liteMode),
      controller_(clock_, this),
      badDatagramLog_(1000, [this] { return nowMs(); }) {
    if (!config_) config_ = std::make_shared<RoomConfig>();
    streamName_ = publishStreamName(uid_, lite_);
    clockSsrcs(&audioSsrc_, &videoSsrc_, &rtxSsrc_);
}

YaloRtcPushStreamOri::~YaloRtcPushStreamOri() {
    RTC_LOG(LS_INFO) << "destruct push stream";
    shutdown(false);
}

int64_t YaloRtcPushStreamOri::nowMs() const { return clock_->TimeInMilliseconds(); }

bool YaloRtcPushStreamOri::resetStatistics() {
    stats_.clearCounts();
    marks_.resetMs = nowMs();
    return true;
}

void YaloRtcPushStreamOri::setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) {
    std::lock_guard<std::mutex> lock(statsMutex_);
    observer_ = observer;
    if (intervalMs > 0) statsIntervalMs_ = intervalMs;
}

void YaloRtcPushStreamOri::reportPublish(int code, const std::string& message) {
    AppData::onPublishResult(code, message);
}

int YaloRtcPushStreamOri::publish() {
    marks_.publishStartMs = nowMs();
    serverAddress_ = HttpUtils::getRtcHost(streamName_, true, mode_, country_, city_, isp_, false, serverMode_, "",
                                           ssp_);
    if (serverAddress_ == "useRtmps") {
        reportPublish(-21, "should publish rtmps");
        return -21;
    }
    marks_.discoveryMs = nowMs();
    if (serverAddress_.empty()) {
        reportPublish(-201, "get push server addr fail");
        return -201;
    }
    try {
        int errorCode = 0;
        const std::string offer =
            HttpUtils::getOfferSdp(serverAddress_, streamName_, true, mode_, errorCode, forward_, "", serverMode_);
        if (offer.empty()) {
            RTC_LOG(LS_INFO) << "getOfferSdp failed!";
            reportPublish(-401, "get offer fail" + serverAddress_);
            return -401;
        }
        marks_.offerMs = nowMs();
        const SdpInfo info = readOffer(offer, &audioPt_, &videoPt_, &rtxPt_);

        std::unique_ptr<IceConnection> t(new IceConnection(this, true));
        if (!t->open(info.host, info.port, info.ice_ufrag, info.ice_pwd)) {
            reportPublish(-402, "start udp socket fail" + serverAddress_);
            return -402;
        }
        IceConnection* transport = t.get();
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (stopping_) return -1;
            transport_ = t.release();
            connectReported_ = false;
        }
        SdpInfo answer = info;
        answer.ice_ufrag = transport->localUfrag();
        answer.ice_pwd = transport->localPwd();
        answer.host = transport->localIp();
        answer.port = transport->localPort();
        answer.audio_ssrc = audioSsrc_;
        answer.video_ssrc = videoSsrc_;
        answer.video_rtx_ssrc = rtxSsrc_;
        const std::string answerSdp = SdpUtils::fillTemplate(answer, true, false);
        if (!HttpUtils::sendAnswer(serverAddress_, answerSdp, streamName_, true, mode_, "", serverMode_)) {
            reportPublish(-403, "send answer sdp fail" + serverAddress_);
            return -403;
        }
        const bool started = transport->start();
        bool woken = false;
        if (started) {
            // The transport gives up after its silence limit; a result that
            // never comes (or a lost one) must not hold the caller forever.
            const int64_t limit = IceConnectionAsync::timing().silenceTimeoutMs + kConnectWaitMarginMs;
            woken = connectSem_.waitFor(limit);
        }
        RTC_LOG(LS_INFO) << "ice connect result:" << started;
        if (reportNoConnectResult(stateMutex_, connectReported_, stopping_, woken, serverAddress_)) return -404;
        return 0;
    } catch (...) {
        RTC_LOG(LS_ERROR) << "Publish failed,response json parse error";
        reportPublish(-1, "json parse error" + serverAddress_);
        return -1;
    }
}

bool YaloRtcPushStreamOri::sendMediaSideInfo(const uint8_t* data, int length) {
    return sideInfo_.push(data, length);
}

bool YaloRtcPushStreamOri::transportConnected() const {
    IceConnection* t = transport_.load();
    return t && t->state() == IceConnection::kConnected;
}

void YaloRtcPushStreamOri::updateStream(bool forward, UpdateCallback callback) {
    RTC_LOG(LS_INFO) << "updateStream, forward:" << forward;
    bool connected;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        connected = !stopping_ && transportConnected();
    }
    HttpUtils::updateStreamAndReply(connected, serverAddress_, uid_, streamName_, forward, "", serverMode_, callback);
}

// ---- transport events -----------------------------------------------------

void YaloRtcPushStreamOri::onConnected() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Once per publish: a result already given (a connect failure, or a wait
    // that ran out) is not followed by media.
    if (!transport_.load() || stopping_ || connectReported_) return;
    RTC_LOG(LS_INFO) << "ice has connected";
    marks_.connectedMs = nowMs();
    openAudioInput(*config_, lite_, audioCapture_);
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    videoEncoder_ = codec ? codec->createVideoEncoder(yalo::kCodecH264NalUnits) : nullptr;
    if (!videoEncoder_) {
        RTC_LOG(LS_ERROR) << "create video encoder fail";
        if (!connectReported_) {
            connectReported_ = true;
            reportPublish(-1, "create video encoder fail" + serverAddress_);
        }
        connectSem_.signal();
        return;
    }
    initVideoEncoder(videoEncoder_, this, config_->videoBitrate, 2 * config_->videoFps);
    audioEncoder_ = createOpusEncoder(codec, this, *config_, config_->opusOptimization);
    if (config_->bRecord) {
        RTC_LOG(LS_INFO) << "start yrtc record";
        aacCallback_.reset(new AACEncoderCallbackOri(config_));
        aacEncoder_ = codec->createAudioEncoder(yalo::kCodecAacEncoder);
        if (aacEncoder_) aacEncoder_->init(aacCallback_.get(), config_->audioBitrate);
    }
    videoRunning_ = true;
    videoThread_ = std::thread(&YaloRtcPushStreamOri::videoEncodeLoop, this);
    audioRunning_ = true;
    audioThread_ = std::thread(&YaloRtcPushStreamOri::audioEncodeLoop, this);
    pumpRunning_ = true;
    pumpThread_ = std::thread(&YaloRtcPushStreamOri::capturePump, this);
    controller_.SetBitrates(300000, 30000, 2000000);
    {
        std::lock_guard<std::mutex> statsLock(statsMutex_);
        if (observer_) {
            statsRunning_ = true;
            statsThread_ = std::thread(&YaloRtcPushStreamOri::statisticsLoop, this);
        }
    }
    if (!connectReported_) {
        connectReported_ = true;
        reportPublish(0, serverAddress_);
    }
    connectSem_.signal();
}

void YaloRtcPushStreamOri::onConnectFail() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!transport_.load() || stopping_) return;
    failConnectOnce(connectReported_, connectSem_, serverAddress_);
}

void YaloRtcPushStreamOri::onDisconnected() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!transport_.load() || stopping_) return;
    reportPushDisconnected(-406, uid_);
    connectSem_.signal();
}

// ---- stop ------------------------------------------------------------------

void YaloRtcPushStreamOri::stop() { shutdown(true); }

void YaloRtcPushStreamOri::shutdown(bool report) {
    IceConnection* transport;
    {
        // Only mark and detach under the state mutex: the transport's events
        // take it, and joining its threads while holding it would deadlock.
        std::lock_guard<std::mutex> lock(stateMutex_);
        transport = transport_.load();
        if (!transport || stopping_) return;
        stopping_ = true;
    }
    connectSem_.signal();  // a publish still waiting gives up
    if (report) {
        reportTimingOnce();
        clearForNewStatistics();
    }
    // Everything that calls into the encoders or the transport ends first:
    // the capture pump, the encode threads (the encoders call back on them),
    // then the transport's receive and check threads (RTCP, rate changes).
    endLoop(pumpRunning_, pumpThread_);
    StopWorker(videoRunning_, videoSem_, videoThread_);
    StopWorker(audioRunning_, audioSem_, audioThread_);
    transport->stop();

    closeAudioInput(*config_, lite_, audioCapture_);
    deleteEncoder(audioEncoder_);
    deleteEncoder(aacEncoder_);
    aacCallback_.reset();
    deleteEncoder(videoEncoder_);
    endLoop(statsRunning_, statsThread_);
    transport_ = nullptr;
    delete transport;

    ClearUnder(historyMutex_, videoHistory_, audioHistory_);
    sideInfo_.clear();
    ClearUnder(audioQueueMutex_, audioQueue_, recordQueue_);
    ClearUnder(videoQueueMutex_, videoQueue_);
    std::vector<uint8_t>().swap(workBuffer_);
    if (!report) return;
    if (!serverAddress_.empty())
        AppData::postStopStream(serverAddress_, uid_, streamName_, true, mode_, "", serverMode_);
    AppData::onUnPublishResult(0, "success");
}

// ---- statistics ------------------------------------------------------------

void YaloRtcPushStreamOri::reportTimingOnce() {
    IStreamStatisticsObserver* observer;
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        observer = observer_;
    }
    if (!observer || !marks_.claimReport()) return;
    TimeStatistics t = marks_.build(serverAddress_, country_, city_, isp_);
    t.ntpOffsetMs = static_cast<int>(NtpClock::offsetMs());
    observer->onTimeStatistics(uid_, t);
}

void YaloRtcPushStreamOri::clearForNewStatistics() {
    stats_.clearCounts();
    marks_.clear();
}

void YaloRtcPushStreamOri::startStatistics() {
    reportTimingOnce();
    clearForNewStatistics();
}

void YaloRtcPushStreamOri::statisticsLoop() {
    stats_.start(nowMs());
    while (statsRunning_) {
        PushStreamStatistics report;
        bool due;
        {
            std::lock_guard<std::mutex> lock(statsMutex_);
            due = stats_.poll(nowMs(), statsIntervalMs_, &report);
            if (due) {
                RTC_LOG(LS_INFO) << "now:" << nowMs() << " push streamId:" << uid_
                                 << ",pktLost:" << report.videoFractionLost << ",fps:" << report.videoFps
                                 << ",cfps:" << report.videoCaptureFps << ",afps:" << report.audioPacketRate
                                 << ",acapFps:" << report.audioCaptureRate << ",audioBitrate:" << report.audioKbps
                                 << ",videoBitrate:" << report.videoKbps << ",rtt:" << report.rttMs;
                if (observer_) observer_->onStreamStatistics(uid_, report);
            }
        }
        if (!due) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- capture and encode ----------------------------------------------------

void YaloRtcPushStreamOri::capturePump() {
    VideoCapturePacer pacer(config_->videoFps);
    RTC_LOG(LS_INFO) << "fps:" << normalizeCaptureFps(config_->videoFps) << ",interval:" << pacer.intervalMs();
    const int channels = config_->audioChannels > 0 ? config_->audioChannels : 1;
    const int rate = config_->samplesPerSec > 0 ? config_->samplesPerSec : 48000;
    const int blockValues = rate * channels / 100;
    std::vector<int16_t> block(static_cast<size_t>(blockValues > 0 ? blockValues : 1));
    std::vector<int16_t> record(kRecordValues);
    AudioCaptureClock audioClock;
    int64_t firstAudioMs = -1;
    int64_t firstVideoMs = 0;
    static std::atomic<int> longQueueLogs{0};
    static std::atomic<int> lagLogs{0};
    while (pumpRunning_) {
        const int64_t now = rtc::TimeMillis();
        bool gotAudio = false;
        int n = 0, recorded = 0;
        if (config_->extAudioSource) {
            int ts = 0;
            n = config_->extAudioSource->getAudioFrame(block.data(), blockValues, &ts, true, 1);
            if (config_->bRecord)
                recorded = config_->extAudioSource->getAudioFrame(record.data(), kRecordValues, &ts, false, 0);
        } else if (audioCapture_ && !lite_) {
            n = audioCapture_->read(block.data(), blockValues);
        }
        // Never trust a count beyond what the buffers hold.
        if (n > blockValues) n = blockValues;
        if (recorded > kRecordValues) recorded = kRecordValues;
        if (n >= 1) {
            gotAudio = true;
            if (firstAudioMs < 0) {
                firstAudioMs = now;
                RTC_LOG(LS_INFO) << "get first audio frame ,time:" << now;
            }
            {
                std::lock_guard<std::mutex> lock(audioQueueMutex_);
                audioQueue_.push_back({std::vector<int16_t>(block.begin(), block.begin() + n), audioClock.timestamp()});
                if (config_->bRecord && recorded > 0)
                    recordQueue_.push_back(
                        {std::vector<int16_t>(record.begin(), record.begin() + recorded), audioClock.timestamp()});
            }
            ++stats_.audioCaptured;
            audioSem_.signal();
            const int64_t elapsed = now - firstAudioMs;
            const uint32_t before = audioClock.timestamp();
            if (audioClock.advance(elapsed))
                RTC_LOG(LS_INFO) << "audio ts:" << before << ",t:" << elapsed << ",diff:" << (elapsed - before);
        } else if (firstAudioMs >= 0) {
            audioClock.noBlock(now - firstAudioMs);
        }
        if (config_->extVideoSource && pacer.due(now - firstVideoMs)) {
            if (workBuffer_.empty()) workBuffer_.assign(static_cast<size_t>(kPlaneBytes) * 3, 0);
            uint8_t* y = workBuffer_.data();
            uint8_t* u = y + kPlaneBytes;
            uint8_t* v = u + kPlaneBytes;
            int w = 0, h = 0, sy = 0, su = 0, sv = 0, ts = 0;
            bool got = false;
            config_->extVideoSource->getVideoFrame(&w, &h, y, &sy, u, &su, v, &sv, &ts, &got);
            const bool fits = got && w > 0 && h > 0 && sy >= w && su >= (w + 1) / 2 && sv >= (w + 1) / 2 &&
                              int64_t(sy) * h <= kPlaneBytes && int64_t(su) * ((h + 1) / 2) <= kPlaneBytes &&
                              int64_t(sv) * ((h + 1) / 2) <= kPlaneBytes;
            if (!got) pacer.noFrame();
            if (got && !fits) RTC_LOG(LS_ERROR) << "video frame does not fit the capture buffer:" << w << "x" << h;
            if (fits) {
                std::unique_ptr<yalo::VideoFrameImpl> wrapped(yalo::VideoFrameImpl::create(w, h, sy, su, sv, y, u, v));
                std::shared_ptr<yalo::VideoFrame> copy = yalo::VideoFrameImpl::copyFrame(wrapped.get());
                if (!pacer.started()) {
                    pacer.markStarted();
                    firstVideoMs = now;
                    RTC_LOG(LS_INFO) << "get first video frame ,time:" << now;
                }
                const int64_t elapsed = now - firstVideoMs;
                const int64_t lag = pacer.lag(elapsed);
                const uint32_t nominal = pacer.dueTimestamp();
                pacer.catchUp(elapsed);
                size_t queued;
                {
                    std::lock_guard<std::mutex> lock(videoQueueMutex_);
                    videoQueue_.push_back({pacer.dueTimestamp(), copy, rtc::TimeMicros()});
                    queued = videoQueue_.size();
                }
                ++stats_.videoCaptured;
                videoSem_.signal();
                if (queued > 5 && longQueueLogs++ % 40 == 0)
                    RTC_LOG(LS_ERROR) << "video frame too long queue size:" << queued;
                if (lag > 10 && lagLogs++ % 40 == 0)
                    RTC_LOG(LS_INFO) << "video ts:" << nominal << ",t:" << elapsed << ",diff:" << lag;
                pacer.advance();
            }
        }
        if (!gotAudio) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void YaloRtcPushStreamOri::audioEncodeLoop() {
    RTC_LOG(LS_INFO) << "start audio encode thread";
    const int channels = config_->audioChannels > 0 ? config_->audioChannels : 1;
    const int rate = config_->samplesPerSec > 0 ? config_->samplesPerSec : 48000;
    webrtc::RMSLevel rms;
    while (audioRunning_) {
        bool haveAudio = false, haveRecord = false;
        AudioItem audio, rec;
        {
            std::lock_guard<std::mutex> lock(audioQueueMutex_);
            if (!audioQueue_.empty()) {
                audio = std::move(audioQueue_.front());
                audioQueue_.pop_front();
                haveAudio = true;
            }
            if (!recordQueue_.empty()) {
                rec = std::move(recordQueue_.front());
                recordQueue_.pop_front();
                haveRecord = true;
            }
        }
        if (!haveAudio) {
            audioSem_.wait();
            if (!haveRecord) continue;
        }
        if (haveAudio) {
            const int values = static_cast<int>(audio.pcm.size());
            std::unique_ptr<yalo::AudioFrameImpl> frame(
                yalo::AudioFrameImpl::create(channels, rate, values - values % channels, audio.pcm.data()));
            if (levelCounter_++ % 10 == 0) {
                rms.Process(audio.pcm.data(), audio.pcm.size());
                stats_.audioLevel = rms.RMS();
            }
            if (audioEncoder_) audioEncoder_->encode(frame.get(), static_cast<int>(audio.timestamp));
        }
        if (haveRecord && config_->bRecord && aacEncoder_) {
            const int values = static_cast<int>(rec.pcm.size());
            std::unique_ptr<yalo::AudioFrameImpl> frame(
                yalo::AudioFrameImpl::create(channels, rate, values - values % channels, rec.pcm.data()));
            aacEncoder_->encode(frame.get(), static_cast<int>(rec.timestamp));
        }
    }
}

void YaloRtcPushStreamOri::videoEncodeLoop() {
    RTC_LOG(LS_INFO) << "yalortc video encode thread has start";
    struct AtEnd {
        YaloRtcPushStreamOri* self;
        ~AtEnd() { self->logTimings("at stop"); }
    } atEnd{this};
    while (videoRunning_) {
        VideoItem item;
        if (!PopFront(videoQueueMutex_, videoQueue_, &item)) {
            videoSem_.wait();
            continue;
        }
        const int64_t start = rtc::TimeMillis();
        encodeStartUs_ = rtc::TimeMicros();
        if (item.queuedUs > 0) queueTimes_.add(encodeStartUs_ - item.queuedUs);
        if (videoEncoder_) videoEncoder_->encode(item.frame.get(), static_cast<int>(item.timestamp));
        const int64_t took = rtc::TimeMillis() - start;
        if (took > 40) RTC_LOG(LS_INFO) << "encode a video frame ,time:" << took << ",now:" << rtc::TimeMillis();
    }
}

void YaloRtcPushStreamOri::onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets,
                                          uint32_t timestamp, int keyFrame, int reserved) {
    (void)keyFrame;
    (void)reserved;
    if (!data || length <= 0 || nalCount <= 0 || !nalOffsets) return;
    if (nalCount == 2) {
        // Kept for the next IDR frame; never sent on their own.
        paramSets_.keep(data, length, nalOffsets);
        return;
    }
    ++stats_.videoEncoded;
    lastVideoTs_ = timestamp;
    const int64_t sendStartUs = rtc::TimeMicros();
    if (encodeStartUs_ > 0) encodeTimes_.add(sendStartUs - encodeStartUs_);
    struct SendTime {
        YaloRtcPushStreamOri* self;
        int64_t startUs;
        ~SendTime() {
            self->sendTimes_.add(rtc::TimeMicros() - startUs);
            if (++self->timedFrames_ % kTimingLogFrames == 0) self->logTimings("so far");
        }
    } sendTime{this, sendStartUs};
    size_t aq, vq;
    if (encodedLogDue(lastVideoLogMs_, &aq, &vq)) {
        RTC_LOG(LS_INFO) << "on video encoded data,len:" << length << ",audio time:" << lastAudioTs_.load()
                         << ",video time:" << timestamp << ",queue:" << aq << ",video queue:" << vq
                         << ",fps total:" << stats_.videoSent.load();
    }
    if (nalCount == 1 && data[0] == 0x65) {
        std::vector<uint8_t> frame(paramSets_.bytes());
        const int slot = static_cast<int>(paramSets_.bytes().size());
        frame.insert(frame.end(), data, data + length);
        int offsets[3] = {paramSets_.offset(0), paramSets_.offset(1), slot};
        sendVideo(frame.data(), static_cast<int>(frame.size()), 3, offsets, timestamp, true);
    } else {
        std::vector<uint8_t> sei;
        sideInfo_.takeSei(&sei);
        sendWithUnitInFront(sei, data, length, nalCount, nalOffsets,
                            [&](const uint8_t* frameData, int size, int count, const int* offsets) {
                                sendVideo(frameData, size, count, offsets, timestamp, false);
                            });
    }
    stats_.countVideoSent();
}

bool YaloRtcPushStreamOri::encodedLogDue(std::atomic<int64_t>& lastLogMs, size_t* audioQueued, size_t* videoQueued) {
    const int64_t now = rtc::TimeMillis();
    const int64_t last = lastLogMs.load();
    if (last >= 0 && now - last < 5000) return false;
    lastLogMs = now;
    {
        std::lock_guard<std::mutex> lock(audioQueueMutex_);
        *audioQueued = audioQueue_.size();
    }
    std::lock_guard<std::mutex> lock(videoQueueMutex_);
    *videoQueued = videoQueue_.size();
    return true;
}

void YaloRtcPushStreamOri::OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLoss, int64_t rttMs) {
    RTC_LOG(LS_INFO) << "OnNetworkChanged send bitrate:" << bitrateBps << ",rtt:" << rttMs
                     << ",lost:" << static_cast<int>(fractionLoss);
    unsigned target = bitrateBps / 1000;
    const unsigned configured = config_->videoBitrate > 0 ? static_cast<unsigned>(config_->videoBitrate) : 0;
    if (target < configured / 3) target = configured / 3;
    if (target > configured) target = configured;
    RTC_LOG(LS_INFO) << "video encoder bitrate:" << target;
    if (videoEncoder_) videoEncoder_->setBitrate(static_cast<int>(target));
}

// ---- RTP -------------------------------------------------------------------

int YaloRtcPushStreamOri::sendToTransport(const uint8_t* data, size_t length) {
    IceConnection* t = transport_.load();
    if (!t) return -1;
    return t->send(data, static_cast<int>(length));
}

void YaloRtcPushStreamOri::storeHistory(std::deque<std::unique_ptr<webrtc::RtpPacketToSend>>& history,
                                        std::unique_ptr<webrtc::RtpPacketToSend> packet) {
    std::lock_guard<std::mutex> lock(historyMutex_);
    StoreSent(history, std::move(packet), kHistoryPackets);
}

void YaloRtcPushStreamOri::sendVideo(const uint8_t* data, int length, int nalCount, const int* nalOffsets,
                                     uint32_t timestampMs, bool parameterSets) {
    if (config_->bRecord && config_->encodedDataCallBack)
        config_->encodedDataCallBack->onEncodedVideo(data, length, nalCount, nalOffsets, timestampMs,
                                                     parameterSets ? 1 : 0);
    webrtc::RTPFragmentationHeader frag;
    buildFragmentation(&frag, length, nalCount, nalOffsets);
    if (frag.fragmentationVectorSize == 0) return;
    webrtc::RtpPacketizerH264 packetizer(kMaxRtpPayload);
    packetizer.SetPayloadData(data, static_cast<size_t>(length), &frag);
    const uint32_t rtpTs = timestampMs * 90;
    uint8_t payload[1500];
    size_t bytes = 0;
    bool last = false;
    while (packetizer.NextPacket(payload, &bytes, &last)) {
        if (bytes == 0) {
            RTC_LOG(LS_ERROR) << "rtp len error:" << bytes;
            break;
        }
        std::unique_ptr<webrtc::RtpPacketToSend> packet(new webrtc::RtpPacketToSend(nullptr, 1500));
        packet->SetPayloadType(videoPt_);
        packet->SetTimestamp(rtpTs);
        packet->SetSsrc(videoSsrc_);
        packet->SetSequenceNumber(videoSeq_++);
        packet->SetMarker(last);
        packet->SetPayload(payload, bytes);
        const size_t size = packet->size();
        const uint16_t seq = packet->SequenceNumber();
        std::vector<uint8_t> wire(packet->data(), packet->data() + size);
        storeHistory(videoHistory_, std::move(packet));
        if (transportConnected()) {
            const int sent = sendToTransport(wire.data(), wire.size());
            if (sent == static_cast<int>(size)) {
                stats_.videoBytes += static_cast<int64_t>(bytes);
                PushTimeMarks::setOnce(marks_.firstRtpMs, nowMs());
            } else {
                RTC_LOG(LS_INFO) << "send failed, paket_size = " << size << " send_size = " << sent << " seq=" << seq;
            }
        }
        {
            std::lock_guard<std::mutex> lock(srMutex_);
            ++videoPackets_;
            videoOctets_ += static_cast<uint32_t>(size);
            lastVideoRtpTs_ = rtpTs;
        }
        maybeSendSenderReport(true);
        if (last) {
            const int64_t now = nowMs();
            if (PushTimeMarks::setOnce(marks_.firstVideoMs, now)) marks_.firstVideoAbsMs = RtcUtils::systemTimeMs();
            marks_.lastVideoAbsMs = RtcUtils::systemTimeMs();
            break;
        }
    }
}

void YaloRtcPushStreamOri::maybeSendSenderReport(bool video) {
    webrtc::rtcp::SenderReport sr;
    {
        std::lock_guard<std::mutex> lock(srMutex_);
        int64_t& last = video ? lastVideoSrMs_ : lastAudioSrMs_;
        const int64_t spacing = video ? kVideoSrIntervalMs : kAudioSrIntervalMs;
        const int64_t now = nowMs();
        if (last == 0) {
            last = now;
            return;
        }
        if (now - last <= spacing) return;
        last = now;
        sr.SetSenderSsrc(video ? videoSsrc_ : audioSsrc_);
        sr.SetNtp(clock_->CurrentNtpTime());
        sr.SetRtpTimestamp(video ? lastVideoRtpTs_ : lastAudioRtpTs_);
        sr.SetPacketCount(video ? videoPackets_ : audioPackets_);
        sr.SetOctetCount(video ? videoOctets_ : audioOctets_);
    }
    rtc::Buffer buf = sr.Build();
    sendToTransport(buf.data(), buf.size());
}

void YaloRtcPushStreamOri::onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) {
    if (!data || length <= 0) return;
    ++stats_.audioEncoded;
    lastAudioTs_ = timestamp;
    size_t aq, vq;
    if (encodedLogDue(lastAudioLogMs_, &aq, &vq)) {
        RTC_LOG(LS_INFO) << "on audio encoded data,len:" << length << ",audio time:" << timestamp
                         << ",video time:" << lastVideoTs_.load() << ",queue:" << aq << ",video queue:" << vq;
    }
    webrtc::RtpPacketToSend::ExtensionManager extensions;
    extensions.Register<webrtc::AudioLevel>(kAudioLevelExtensionId);
    std::unique_ptr<webrtc::RtpPacketToSend> packet(new webrtc::RtpPacketToSend(&extensions, 1500));
    packet->SetPayloadType(audioPt_);
    packet->SetSequenceNumber(audioSeq_++);
    const int rate = config_->samplesPerSec > 0 ? config_->samplesPerSec : 48000;
    const uint32_t rtpTs = static_cast<uint32_t>(rate / 1000) * timestamp;
    packet->SetTimestamp(rtpTs);
    packet->SetSsrc(audioSsrc_);
    const int level = stats_.audioLevel.load();
    packet->SetExtension<webrtc::AudioLevel>(true, static_cast<uint8_t>(level < 0 ? 127 : level));
    packet->SetPayload(data, static_cast<size_t>(length));
    const size_t size = packet->size();
    std::vector<uint8_t> wire(packet->data(), packet->data() + size);
    storeHistory(audioHistory_, std::move(packet));
    if (!transportConnected()) return;
    const int sent = sendToTransport(wire.data(), wire.size());
    if (sent == static_cast<int>(size)) {
        stats_.audioBytes += length;
        stats_.countAudioSent();
        PushTimeMarks::setOnce(marks_.firstRtpMs, nowMs());
    } else {
        RTC_LOG(LS_VERBOSE) << "send failed, paket_size = " << size << " send_size = " << sent;
    }
    {
        std::lock_guard<std::mutex> lock(srMutex_);
        ++audioPackets_;
        audioOctets_ += static_cast<uint32_t>(size);
        lastAudioRtpTs_ = rtpTs;
    }
    maybeSendSenderReport(false);
}

// ---- retransmission ----------------------------------------------------------

void YaloRtcPushStreamOri::logTimings(const char* when) {
    if (sendTimes_.count() == 0) return;
    RTC_LOG(LS_INFO) << "video send timing " << when << ", stream " << streamName_ << ", ms p50/p95: "
                     << queueTimes_.summary("queue") << " " << encodeTimes_.summary("encode") << " "
                     << sendTimes_.summary("send") << " (" << sendTimes_.count() << " frames)";
}

void YaloRtcPushStreamOri::onNack(uint16_t seq, uint32_t mediaSsrc) {
    std::lock_guard<std::mutex> lock(historyMutex_);
    std::deque<std::unique_ptr<webrtc::RtpPacketToSend>>* history;
    if (mediaSsrc == videoSsrc_) {
        history = &videoHistory_;
    } else if (mediaSsrc == audioSsrc_) {
        history = &audioHistory_;
    } else {
        RTC_LOG(LS_WARNING) << "receive nack on invalid ssrc " << mediaSsrc;
        return;
    }
    if (const webrtc::RtpPacketToSend* p = FindSent(*history, seq)) {
        resendPacket(*p, mediaSsrc);
        return;
    }
    RTC_LOG(LS_WARNING) << "cannot find history packet ssrc:" << mediaSsrc << " seq:" << seq;
}

void YaloRtcPushStreamOri::resendPacket(const webrtc::RtpPacketToSend& stored, uint32_t mediaSsrc) {
    if (mediaSsrc == videoSsrc_) {
        webrtc::RtpPacketToSend rtx(nullptr, 1500);
        BuildRtx(stored, rtxPt_, rtxSeq_++, rtxSsrc_, &rtx);
        if (transportConnected()) sendToTransport(rtx.data(), rtx.size());
        std::lock_guard<std::mutex> lock(srMutex_);
        ++videoPackets_;
        videoOctets_ += static_cast<uint32_t>(rtx.size());
    } else {
        if (transportConnected()) sendToTransport(stored.data(), stored.size());
        std::lock_guard<std::mutex> lock(srMutex_);
        ++audioPackets_;
        audioOctets_ += static_cast<uint32_t>(stored.size());
    }
}

// ---- RTCP --------------------------------------------------------------------

void YaloRtcPushStreamOri::onData(const uint8_t* data, int length) {
    if (!data || length <= 0) return;
    if (!webrtc::RtpHeaderParser::IsRtcp(data, static_cast<size_t>(length))) {
        badDatagramLog_.logBadDatagram(data, static_cast<size_t>(length));
    } else {
        // Every packet before one that does not parse is handled; the rate follows either way.
        WalkRtcp(data, static_cast<size_t>(length), [this](const webrtc::rtcp::CommonHeader& header) {
            handleRtcpBlock(header);
            return true;
        });
    }
    controller_.Process();
}

void YaloRtcPushStreamOri::handleReceiverReport(const webrtc::rtcp::CommonHeader& header, bool* ok) {
    webrtc::rtcp::ReceiverReport rr;
    *ok = rr.Parse(header);
    if (!*ok) return;
    std::vector<webrtc::rtcp::ReportBlock> videoBlocks;
    std::vector<webrtc::rtcp::ReportBlock> ownBlocks;  // blocks about the streams this publisher sends
    for (const webrtc::rtcp::ReportBlock& b : rr.report_blocks()) {
        if (b.source_ssrc() == audioSsrc_ || b.source_ssrc() == videoSsrc_ || b.source_ssrc() == rtxSsrc_)
            ownBlocks.push_back(b);
        LogReportBlock(rr.sender_ssrc(), b);
        if (b.source_ssrc() == audioSsrc_) {
            PushStatistics::raise(stats_.audioFractionLost, b.fraction_lost());
            PushStatistics::raise(stats_.audioJitter, static_cast<int>(b.jitter() & 0x7FFFFFFF));
        } else if (b.source_ssrc() == videoSsrc_) {
            videoBlocks.push_back(b);
        }
    }
    if (videoBlocks.size() != 1) return;
    controller_.OnReceivedRtcpReceiverReport(ownBlocks);
    const webrtc::rtcp::ReportBlock& b = videoBlocks.front();
    PushStatistics::raise(stats_.videoFractionLost, b.fraction_lost());
    PushStatistics::raise(stats_.videoJitter, static_cast<int>(b.jitter() & 0x7FFFFFFF));
    int64_t rtt;
    if (ReportBlockRtt(b, webrtc::CompactNtp(clock_->CurrentNtpTime()), &rtt)) stats_.rttMs = static_cast<int>(rtt);
}

void YaloRtcPushStreamOri::handleRtcpBlock(const webrtc::rtcp::CommonHeader& header) {
    switch (header.type()) {
        case webrtc::rtcp::ReceiverReport::kPacketType: {
            bool ok = false;
            handleReceiverReport(header, &ok);
            break;
        }
        case webrtc::rtcp::Bye::kPacketType: {
            webrtc::rtcp::Bye bye;
            if (!bye.Parse(header)) break;
            if (AppData::hasStreamDisconnectCallback()) {
                RTC_LOG(LS_INFO) << "onStreamDisconnect never be here";
                AppData::onStreamDisconnect(-407, bye.reason(), uid_);
            }
            break;
        }
        case webrtc::rtcp::Rtpfb::kPacketType: {
            if (header.fmt() != webrtc::rtcp::Nack::kFeedbackMessageType) break;
            webrtc::rtcp::Nack nack;
            if (!nack.Parse(header)) {
                RTC_LOG(LS_ERROR) << "parse nack error";
                break;
            }
            for (uint16_t seq : nack.packet_ids()) {
                RTC_LOG(LS_INFO) << "recv nack rtcp packet:" << seq << ",media ssrc: " << nack.media_ssrc();
                onNack(seq, nack.media_ssrc());
            }
            break;
        }
        case webrtc::rtcp::Psfb::kPacketType:
            HandlePayloadFeedback(header, controller_);
            break;
        case webrtc::rtcp::ExtendedReports::kPacketType: {
            webrtc::rtcp::ExtendedReports xr;
            if (!xr.Parse(header) || !xr.has_rrtr()) break;
            webrtc::rtcp::ExtendedReports reply;
            reply.SetSenderSsrc(xr.sender_ssrc());
            reply.AddDlrrItem(webrtc::rtcp::ReceiveTimeInfo(xr.sender_ssrc() == 2 ? videoSsrc_ : audioSsrc_,
                                                            webrtc::CompactNtp(xr.rrtr().ntp()), 0));
            if (transportConnected()) {
                rtc::Buffer buf = reply.Build();
                sendToTransport(buf.data(), buf.size());
            }
            break;
        }
        default:
            break;  // sender reports, SDES and anything else: nothing to do
    }
}

}  // namespace yrtc
