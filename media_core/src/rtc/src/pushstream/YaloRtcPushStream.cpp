/*
 * Publishes one live stream over WebRTC: captured sound and pictures are encoded, packed as RTP
 * and sent over an ICE transport, while RTCP coming back feeds the modules and the statistics.
 * initSendModules builds the RTP modules, pacer and router; publish then picks a server, swaps SDP
 * with it and waits for a transport event. Media starts in onConnected, after which the capture
 * threads drive the encoders and queued audio leaves just ahead of the pictures. pathMutex_ guards
 * the transport and the single publish result, encoderMutex_ the video encoder, statsMutex_ the
 * statistics. stopMedia takes it all down once, in a fixed order.
 */
#include "pushstream/YaloRtcPushStream.h"

#include <string.h>

#include <algorithm>
#include <chrono>

#include "VideoFrameImpl.h"
#include "YaloAudioDevice.h"
#include "ori/PushAudioInput.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/LogMask.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "common/Utils.h"
#include "modules/audio_processing/rms_level.h"
#include "modules/call_stats/call_stats.h"
#include "modules/pacing/paced_sender.h"
#include "modules/pacing/packet_router.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/asyncpacketsocket.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/ntp_time.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

namespace {

// Minimum gap between two log lines about encoded output, counted separately for audio and video
// through lastAudioLogMs_ and lastVideoLogMs_.
const int kLogIntervalMs = 5000;
// These two marks have file scope and the proxies below receive their addresses, so streams living
// at the same time share them.
std::atomic<int64_t> audioProxyLogMs{-1};
std::atomic<int64_t> videoProxyLogMs{-1};

// Appends v with its most significant byte first: 0x01020304 becomes 01 02 03 04. The shift
// counter has to be signed, because the loop ends when it reaches -8.
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

// Marks the capture-time SEI unit built in captureTimeSei, which has the same framing as the
// side-information unit and is told apart by this value.
const uint8_t YaloRtcPushStream::kCaptureTimeUuid[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                                        0x96, 0x2c, 0xd8, 0x21, 0xd9, 0x22, 0xee, 0xef};

// bitrateBps is a counter owned by the stream, not by the proxy. The statistics loop reads it as
// the audio rate, so it must outlive the proxy.
AudioRtpRtcpProxy::AudioRtpRtcpProxy(std::atomic<int>* bitrateBps)
    : RtpRtcpProxy("audio", &audioProxyLogMs, bitrateBps) {}

VideoRtpRtcpProxy::VideoRtpRtcpProxy(std::atomic<int>* bitrateBps)
    : RtpRtcpProxy("video", &videoProxyLogMs, bitrateBps) {}

// Only logs the value. The round-trip time in the statistics is worked out separately, from the
// report blocks in OnReceivedReportBlocks.
void VideoCallStatsObserverRtc::OnRttUpdate(int64_t avgRttMs, int64_t /*maxRttMs*/) {
    RTC_LOG(LS_INFO) << "video_CallStatsObserver:avg_rtt:" << avgRttMs;
}

// flags packs two switches: the low byte sets forward_, the next byte sets encoderFlag_, and any
// non-zero value counts as on. For example 0x0100 gives forward_ false and encoderFlag_ true.
YaloRtcPushStream::YaloRtcPushStream(int mode, int flags, int encoderValue, webrtc::Clock* clock)
    : SendPipelinePublisher(clock, kMaxQueuedAudio, kRateWindowMs),
      mode_(mode),
      forward_((flags & 0xff) != 0),
      encoderFlag_(((flags >> 8) & 0xff) != 0),
      encoderValue_(encoderValue),
      badDatagramLog_(1000, [this] { return nowMs(); }) {
    streamName_ = publishStreamName(uid_, lite_);
    // These SSRCs are provisional: initSendModules replaces them with the ones the RTP modules
    // report. The base value stays in use as the tail of sid_, which goes along with the server
    // requests.
    const uint32_t base = clockSsrcs(&audioSsrc_, &videoSsrc_, &rtxSsrc_);
    sid_ = streamName_ + "_" + std::to_string(base);
    callStatsObserver_.reset(new VideoCallStatsObserverRtc());
    // callStats_ is given a raw pointer while callStatsObserver_ keeps the ownership, so the
    // observer must not be reset while it is still registered.
    callStats_->RegisterStatsObserver(callStatsObserver_.get());
    minKbps_ = config_->videoBitrate / 2;
    maxKbps_ = config_->videoBitrate;
    encoderKbps_ = config_->audioBitrate + config_->videoBitrate;
    // OnReceivedReportBlocks reads the arrival time through this function. It has to use the same
    // clock and the same compact NTP format as the sender reports, or the round-trip subtraction
    // there has no meaning.
    compactNtp_ = [this] { return webrtc::CompactNtp(clock_->CurrentNtpTime()); };
}

YaloRtcPushStream::~YaloRtcPushStream() {
    RTC_LOG(LS_INFO) << "destruct push stream";
    // An owner that skipped unpublish or release still gets every thread
    // stopped before anything they use goes away.
    stopMedia();
    // stopMedia has already run here, so the call inside release returns at once and what remains
    // is mainly stopping the pipeline.
    if (pipelineRunning_) release();
    deleteEncodersAtExit();
}

void YaloRtcPushStream::report(int code, const std::string& message) {
    AppData::onPublishResult(code, message);
}

// Builds the sending side from the bottom up: rates, paced controller, audio module, video module,
// router, and the running pipeline last, so that no thread meets a half-built module. It has to
// run before publish, which sets the negotiated payload types on the video module and puts the
// SSRCs into the answer.
bool YaloRtcPushStream::initSendModules() {
    stats_.clearCounts();
    marks_.resetMs = nowMs();
    const int totalKbps = config_->audioBitrate + config_->videoBitrate;
    // Worked out again although the constructor did the same, so a bitrate changed in config_
    // since then takes effect. The encoder may move between half and the whole of the configured
    // video rate, for example 400 to 800 kbps for 800.
    minKbps_ = config_->videoBitrate / 2;
    maxKbps_ = config_->videoBitrate;
    encoderKbps_ = totalKbps;
    audioRate_.reset(config_->audioBitrate * 1000);
    videoRate_.reset(config_->videoBitrate * 1000);
    int startBps = totalKbps * 1000;
    if (startBps <= 0) startBps = 150;

    const SendPipelineParts parts = pipelineParts();
    createPacedController(parts, clock_, pacing_, startBps, kMinBitrateBps, kMaxBitrateBps);

    audioProxy_.reset(new AudioRtpRtcpProxy(&audioModuleBps_));
    createAudioSendModule(parts, clock_, this, audioProxy_.get(), 111, *config_);
    // From here the module's own SSRC counts. OnReceivedReportBlocks matches report blocks against
    // this field, so it must equal what is really sent.
    audioSsrc_ = audioModule_->SSRC();
    audioModule_->SetRtcpXrRrtrStatus(true);
    audioModule_->RegisterReportBlockObserver(this);
    audioModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);

    videoProxy_.reset(new VideoRtpRtcpProxy(&videoModuleBps_));
    createVideoSendModule(parts, clock_, this, videoProxy_.get(), callStats_.get(), nullptr);
    videoSsrc_ = videoModule_->SSRC();
    // Retransmissions travel in a stream of their own, numbered one above the video SSRC. The same
    // value goes to the module and later into the answer SDP, and the two must agree.
    rtxSsrc_ = videoSsrc_ + 1;
    videoModule_->SetRtxSsrc(rtxSsrc_);
    configureVideoSendModule(videoModule_.get(), videoPt_, "h264", webrtc::kRtxRetransmitted, *config_);
    videoModule_->RegisterReportBlockObserver(this);
    videoModule_->SetRtcpXrRrtrStatus(true);

    router_->AddSendRtpModule(videoModule_.get(), true);
    router_->AddSendRtpModule(audioModule_.get(), true);
    startPipeline(this);
    return true;
}

// Runs the whole handshake on the calling thread and blocks until a transport event, a stop or the
// time limit. The steps are server list, offer, transport start, answer, connect and wait. A step
// that fails reports its own code and returns; the transport then stays in iceTransport_ for
// stopMedia to free, except after a failed start.
void YaloRtcPushStream::publish() {
    marks_.publishStartMs = nowMs();
    IceConnectionAsync* transport = new IceConnectionAsync(AppData::networkThread, this, true);
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        // Checked under the same lock that stopMedia uses to set the flag, so a stream that is
        // already stopped never stores a transport that nobody would free.
        if (stopping_) {
            delete transport;
            return;
        }
        iceTransport_ = transport;
        resultGiven_ = false;
    }
    try {
        int errorCode = 0;
        serverList_.clear();
        HttpUtils::getRtcHostList(streamName_, true, mode_, sid_, serverList_, errorCode, country_, city_, isp_,
                                  serverMode_);
        if (errorCode == -21) {
            report(-21, "need to publish rtmps");
            return;
        }
        marks_.discoveryMs = nowMs();
        if (serverList_.empty()) {
            report(-201, "get push server addr fail");
            return;
        }
        // Servers are tried in list order until one returns an offer. With three servers of which
        // the first two return nothing, serverAddress_ ends on the third and retryCount_ has grown
        // by 2. All later requests, including the stop request, go to the address chosen here.
        size_t next = 0;
        serverAddress_ = serverList_[next++];
        std::string offer =
            HttpUtils::getOfferSdp(serverAddress_, streamName_, true, mode_, errorCode, forward_, sid_, serverMode_);
        while (offer.empty()) {
            if (next >= serverList_.size()) {
                report(-401, "get offer fail" + serverAddress_);
                return;
            }
            serverAddress_ = serverList_[next++];
            ++retryCount_;
            offer = HttpUtils::getOfferSdp(serverAddress_, streamName_, true, mode_, errorCode, forward_, sid_,
                                           serverMode_);
        }
        marks_.offerMs = nowMs();

        // Payload types are known only from the offer, so the video module, configured earlier
        // with provisional ones, is set again here before any frame is sent.
        const SdpInfo info = readOffer(offer, &audioPt_, &videoPt_, &rtxPt_);
        if (videoModule_) {
            videoModule_->RegisterVideoSendPayload(videoPt_, "h264");
            videoModule_->SetRtxSendPayloadType(rtxPt_, videoPt_);
            videoModule_->SetRtxSendStatus(webrtc::kRtxRetransmitted);
            // The transport sequence number extension is sent only if the offer lists it, under
            // the same id 5; audio level uses id 1 without asking.
            if (info.has_extmap5)
                videoModule_->RegisterSendRtpHeaderExtension(webrtc::kRtpExtensionTransportSequenceNumber, 5);
        }

        bool started;
        {
            std::lock_guard<std::mutex> lock(pathMutex_);
            // The HTTP calls above ran without the lock, so the transport may have been removed
            // meanwhile and has to be checked again before use.
            started = iceTransport_ && iceTransport_->start(info.host, info.port, info.ice_ufrag, info.ice_pwd);
            if (!started && iceTransport_) {
                transport = iceTransport_;
                iceTransport_ = nullptr;
            } else {
                transport = nullptr;
            }
        }
        if (!started) {
            if (transport) {
                transport->close();
                delete transport;
            }
            report(-402, "start udp socket fail" + serverAddress_);
            return;
        }

        // The answer begins as a copy of the offer, so whatever is not overwritten below is echoed
        // back. Ufrag, password and port must come from the local transport, because the server
        // uses them to reach this side.
        SdpInfo answer = info;
        {
            std::lock_guard<std::mutex> lock(pathMutex_);
            // The stream was stopped while it was starting, so there is nothing left to answer
            // for.
            if (!iceTransport_) return;
            answer.ice_ufrag = iceTransport_->getLocalUfrag();
            answer.ice_pwd = iceTransport_->getLocalPwd();
            const std::vector<std::string> ips = iceTransport_->getLocalIps();
            if (!ips.empty()) answer.host = ips.front();
            answer.port = iceTransport_->getLocalPort();
        }
        answer.audio_ssrc = audioSsrc_;
        answer.video_ssrc = videoSsrc_;
        answer.video_rtx_ssrc = rtxSsrc_;
        const std::string answerSdp = SdpUtils::fillTemplate(answer, true, false);
        if (!HttpUtils::sendAnswer(serverAddress_, answerSdp, streamName_, true, mode_, sid_, serverMode_)) {
            report(-403, "send answer sdp fail" + serverAddress_);
            return;
        }

        bool asked;
        {
            // connect is requested only after the server has accepted the answer. The lock is
            // dropped before the wait below, because onConnected and the other transport events
            // need it to deliver the result.
            std::lock_guard<std::mutex> lock(pathMutex_);
            asked = iceTransport_ && !stopping_ && iceTransport_->connect();
        }
        // Bounded: without an encoder or a transport event the caller still
        // gets a result.
        const int64_t limit = IceConnectionAsync::timing().silenceTimeoutMs + kConnectWaitMarginMs;
        const bool woken = connectSem_.waitFor(limit);
        RTC_LOG(LS_INFO) << "ice connect result:" << asked;
        // modulesOnThread_ pairs this registration with the removal in stopMedia, so the modules
        // are neither registered twice nor removed without having been added.
        if (audioModule_ && videoModule_ && !modulesOnThread_) {
            processThread_->RegisterModule(audioModule_.get());
            processThread_->RegisterModule(videoModule_.get());
            modulesOnThread_ = true;
        }
        reportNoConnectResult(pathMutex_, resultGiven_, stopping_, woken, serverAddress_);
    } catch (...) {
        RTC_LOG(LS_ERROR) << "Publish failed,response json parse error";
        report(-1, "json parse error" + serverAddress_);
    }
}

bool YaloRtcPushStream::sendMediaSideInfo(const uint8_t* data, int length) {
    return sideInfo_.push(data, length);
}

// True only while media can be sent. sendQueuedAudio uses it to decide between sending and
// discarding, and updateStream passes it on with its request.
bool YaloRtcPushStream::transportConnected() {
    return pathConnected(&stopping_);
}

void YaloRtcPushStream::updateStream(bool forward, UpdateCallback callback) {
    RTC_LOG(LS_INFO) << "updateStream, forward:" << forward;
    HttpUtils::updateStreamAndReply(transportConnected(), serverAddress_, uid_, streamName_, forward, sid_,
                                    serverMode_, callback);
}

// ---- transport events -------------------------------------------------------

void YaloRtcPushStream::onConnected() {
    // The encoders are made and initialised before the path lock is taken:
    // they call back into this stream under their own locks and those
    // callbacks lead to the path lock, so their locks never nest inside it.
    yalo::IYaloMediaCodec* codec = getYaloMediaCodec();
    yalo::IYaloVideoEncoder* fresh = nullptr;
    // Both pointers are held by reference in the guard below. Setting one to null after handing
    // the encoder over is what keeps the guard from deleting it; on an early return they are still
    // set and get deleted.
    yalo::IYaloAudioEncoder* freshAudio = nullptr;
    struct Unused {
        yalo::IYaloVideoEncoder*& video;
        yalo::IYaloAudioEncoder*& audio;
        ~Unused() {
            if (video) deleteEncoder(video);
            if (audio) deleteEncoder(audio);
        }
    } unused{fresh, freshAudio};  // given up after the path lock is released
    {
        std::lock_guard<std::mutex> enc(encoderMutex_);
        // An encoder that is already in place is kept and none is created. The lock covers just
        // this check and the creation, not the initialisation that follows.
        if (!videoEncoder_ && codec) fresh = codec->createVideoEncoder(yalo::kCodecH264NalUnits);
    }
    if (fresh)
        initVideoEncoder(fresh, this, config_->videoBitrate, 2 * normalizeCaptureFps(config_->videoFps), encoderFlag_,
                         encoderValue_);
    freshAudio = createOpusEncoder(codec, this, *config_, config_->opusOptimization);
    std::lock_guard<std::mutex> lock(pathMutex_);
    // One result per publish: after a failure or a wait that ran out no media starts.
    if (!iceTransport_ || stopping_ || resultGiven_) return;
    RTC_LOG(LS_INFO) << "ice has connected";
    marks_.connectedMs = nowMs();
    openAudioInput(*config_, lite_, audioCapture_);
    yalo::IYaloVideoEncoder* video = nullptr;
    {
        // encoderMutex_ is taken here inside pathMutex_, so code that holds encoderMutex_ must not
        // ask for pathMutex_. The check is repeated because the lock was free during
        // initialisation: if another encoder was set by then, that one is used and the new one is
        // given up.
        std::lock_guard<std::mutex> enc(encoderMutex_);
        if (!videoEncoder_ && fresh) {
            videoEncoder_ = fresh;
            // Tells releaseVideoEncoder later that this encoder was created here and did not come
            // from outside.
            ownsVideoEncoder_ = true;
            fresh = nullptr;
        }
        video = videoEncoder_;
    }
    if (!video) {
        RTC_LOG(LS_ERROR) << "create video encoder fail";
        // The flag is set before the result goes out and the semaphore is signalled after it, so
        // publish wakes to find a result already given and adds none of its own.
        resultGiven_ = true;
        report(-1, "create video encoder fail" + serverAddress_);
        connectSem_.signal();
        return;
    }
    audioEncoder_ = freshAudio;
    freshAudio = nullptr;
    // Has to be cleared before the threads start: the video loop waits for a non-zero value, and
    // one left from earlier would let pictures go ahead of the first sound.
    firstAudioCaptureMs_ = 0;
    startCaptureThreads();
    {
        std::lock_guard<std::mutex> stats(statsMutex_);
        // The thread exists only if an observer is set, and joinable() keeps a running one from
        // being overwritten, which would end the process.
        if (observer_ && !statsThread_.joinable()) {
            statsRunning_ = true;
            statsThread_ = std::thread(&YaloRtcPushStream::statisticsLoop, this);
        }
    }
    resultGiven_ = true;
    report(0, serverAddress_);
    connectSem_.signal();
}

void YaloRtcPushStream::onConnectFail() {
    std::lock_guard<std::mutex> lock(pathMutex_);
    if (!iceTransport_ || stopping_) return;
    failConnectOnce(resultGiven_, connectSem_, serverAddress_);
}

// Unlike the other two events this one does not look at resultGiven_, since a connection can also
// be lost long after a successful publish. The signal ends a wait that is still going on.
void YaloRtcPushStream::onDisconnected() {
    std::lock_guard<std::mutex> lock(pathMutex_);
    if (!iceTransport_ || stopping_) return;
    reportPushDisconnected(-406, uid_);
    connectSem_.signal();
}

// Sorts incoming datagrams: RTCP goes to the RTP modules, the rest is only logged. At least 8
// bytes are required because the sender's SSRC sits in bytes 4 to 7, in network order; 00 00 00 01
// there reads as 1.
void YaloRtcPushStream::onData(const uint8_t* data, int length) {
    if (!data || length <= 0) return;
    if (length >= 8 && webrtc::RtpHeaderParser::IsRtcp(data, static_cast<size_t>(length))) {
        const uint32_t sender =
            (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
        RTC_LOG(LS_INFO) << "ssrc:" << sender;
        // Reports from sender 1 concern video alone. Those from other senders go to both modules,
        // and lastRtcpRoute_ records which way was taken.
        if (sender == 1) {
            lastRtcpRoute_ = 1;
            if (videoModule_) videoModule_->IncomingRtcpPacket(data, static_cast<size_t>(length));
        } else {
            lastRtcpRoute_ = 2;
            if (audioModule_) audioModule_->IncomingRtcpPacket(data, static_cast<size_t>(length));
            // A receiver of its own (not the media node) asks for video too;
            // the video module acts only on what names its SSRCs.
            if (videoModule_) videoModule_->IncomingRtcpPacket(data, static_cast<size_t>(length));
        }
        return;
    }
    // A remote peer can send anything: at most one logged pair a second.
    badDatagramLog_.logBadDatagram(data, static_cast<size_t>(length));
}

// ---- capture ----------------------------------------------------------------

void YaloRtcPushStream::audioCaptureLoop() {
    runAudioCapture(audioRunning_, *config_, audioEncoder_, stats_.audioLevel, [this](int ts, bool first) {
        // Zero means "no audio yet" to the video loop, so a first timestamp that happens to be 0
        // is stored as 1. Otherwise the pictures would go on waiting.
        if (first) firstAudioCaptureMs_ = ts != 0 ? ts : 1;
        ++stats_.audioCaptured;
    });
}

// Returns false if the pacer drops the frame, which is then neither encoded nor counted. The given
// timestamp serves only that decision; the frame gets a fresh one below.
bool YaloRtcPushStream::captureVideoFrame(yalo::VideoFrame* frame, uint32_t timestamp) {
    if (!dropPacer_.admit(timestamp, frameIntervalMs_.load())) return false;
    // The frame's RTP time: the calibrated clock, or the local one before a
    // calibration (-1 for every frame would give all frames one timestamp).
    const int64_t ntpNow = NtpClock::nowMs();
    // The fallback counts units of 100 ns, so dividing by 10000 gives milliseconds like the NTP
    // clock. Only the low 32 bits are kept, and the value wraps after about 49.7 days.
    const uint32_t stamp = static_cast<uint32_t>(ntpNow >= 0 ? ntpNow : RtcUtils::unixNow100ns() / 10000);
    yalo::IYaloVideoEncoder* encoder;
    {
        // Only the pointer is fetched under the lock; encode runs outside it because the encoder
        // calls back into this stream from within. For the capture thread the pointer stays valid,
        // since stopMedia ends that thread before it releases the encoder.
        std::lock_guard<std::mutex> lock(encoderMutex_);
        encoder = videoEncoder_;
    }
    const int64_t start = nowMs();
    if (encoder) encoder->encode(frame, static_cast<int>(stamp));
    const int64_t took = nowMs() - start;
    if (took > kSlowEncodeMs) {
        ++slowEncodes_;
        slowEncodeMs_ = static_cast<int>(took);
    }
    ++stats_.videoCaptured;
    return true;
}

void YaloRtcPushStream::videoCaptureLoop() {
    const int fps = normalizeCaptureFps(config_->videoFps);
    // Whole-number division: 25 fps gives 40 ms and 30 fps gives 33 ms. captureVideoFrame hands
    // the value to the pacer that drops surplus frames.
    frameIntervalMs_ = 1000 / fps;
    // Audio starts first; once a picture has gone, video no longer waits.
    bool first = true;
    // Both functions share first by reference. The opening one lets pictures through once sound
    // has been captured and stays true after the first picture.
    runVideoCapture(
        videoRunning_, *config_, videoBuf_, kVideoBufferSize, [&] { return !first || firstAudioCaptureMs_ != 0; },
        [&](yalo::VideoFrame* frame, uint32_t ts) {
            if (first) {
                first = false;
                RTC_LOG(LS_INFO) << "get first video frame ,time:" << static_cast<int>(ts);
            }
            captureVideoFrame(frame, ts);
        });
}

// ---- encoder output ---------------------------------------------------------

std::vector<uint8_t> YaloRtcPushStream::captureTimePayload(uint32_t captureMs, uint32_t elapsedMs) {
    // The 12-byte message is written plain first and escaped afterwards, as H.264 requires: a byte
    // of 3 or less after two zeros gets a 3 in front of it, so that no start code can appear
    // inside. A captureMs of 1 is 00 00 00 01 and comes out as 00 00 03 00 01.
    std::vector<uint8_t> raw;
    putBe32(raw, 0xE0000000u | 4u);
    putBe32(raw, captureMs);
    putBe32(raw, elapsedMs);
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : raw) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The inserted 3 breaks the run of zeros. If b is itself zero, the line below the push
            // starts a new run at 1.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> YaloRtcPushStream::captureTimeSei(uint32_t captureMs, uint32_t elapsedMs) {
    // Same frame as the side information, with its own UUID.
    const std::vector<uint8_t> payload = captureTimePayload(captureMs, elapsedMs);
    return buildSeiUnit(kCaptureTimeUuid, payload.data(), payload.size());
}

// Gives at most one unit per call: the capture time if it is due, otherwise whatever side
// information is queued. Side information therefore waits for a later frame when both are ready.
// An empty result means that nothing is put in front of the frame.
std::vector<uint8_t> YaloRtcPushStream::buildSeiNal(int64_t captureTimeMs) {
    std::vector<uint8_t> unit;
    const int64_t now = nowMs();
    // A negative mark means no unit has been sent yet, so the first frame to get here carries the
    // time at once.
    if (config_->timeSync && (lastCaptureTimeSeiMs_ < 0 || now - lastCaptureTimeSeiMs_ > kCaptureTimeEveryMs)) {
        lastCaptureTimeSeiMs_ = now;
        const uint32_t capture = captureTimeMs < 0 ? 0u : static_cast<uint32_t>(captureTimeMs);
        // Unsigned subtraction stays right across the 32-bit wrap: a capture at 0xFFFFFFF0 and a
        // present time of 0x10 give 32 ms.
        const uint32_t elapsed = static_cast<uint32_t>(static_cast<uint32_t>(NtpClock::nowMs()) - capture);
        RTC_LOG(LS_INFO) << "send capture compact ntp time:" << capture << ", capture and encode elapsed:" << elapsed
                         << ", capture time;" << captureTimeMs;
        unit = captureTimeSei(capture, elapsed);
        RTC_LOG(LS_VERBOSE) << "sei naul size:" << unit.size();
        return unit;
    }
    sideInfo_.takeSei(&unit);
    return unit;
}

// Takes the encoder's output in three forms. Two units are treated as parameter sets and stored, a
// single IDR unit is sent as a key frame with those sets in front, and anything else goes out as a
// delta frame, with an SEI unit ahead of it if one is ready.
void YaloRtcPushStream::onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets,
                                       uint32_t timestamp, int /*keyFrame*/, int /*reserved*/) {
    if (!data || length <= 0 || nalCount <= 0 || !nalOffsets) return;
    if (nalCount == 2) {
        // Kept for the next IDR frame; a parameter-set output too large for
        // the slot is skipped (the slot keeps the previous sets).
        if (static_cast<size_t>(length) > kParameterSetSlot) {
            RTC_LOG(LS_ERROR) << "parameter sets of " << length << " bytes do not fit the slot, skipped";
            return;
        }
        paramSets_.keep(data, length, nalOffsets);
        return;
    }
    ++stats_.videoEncoded;
    lastVideoTs_ = timestamp;
    if (logDue(lastVideoLogMs_, nowMs(), kLogIntervalMs))
        RTC_LOG(LS_INFO) << "on video encoded data,len:" << length << ",audio time:" << lastAudioTs_.load()
                         << ",video time:" << timestamp << ",fps total:" << framesSentTotal_.load();
    // 0x65 is an H.264 unit header of type 5, an IDR slice. The test relies on data starting
    // directly with that header and not with a start code.
    if (nalCount == 1 && data[0] == 0x65) {
        const std::vector<uint8_t>& sets = paramSets_.bytes();
        std::vector<uint8_t> frame(sets);
        frame.insert(frame.end(), data, data + length);
        if (sets.empty()) {
            int offsets[1] = {0};
            sendVideoFrame(frame.data(), static_cast<int>(frame.size()), 1, offsets, timestamp, true);
        } else {
            // The slice starts right after the stored sets. With sets of 30 bytes whose second
            // begins at 22, the offsets are 0, 22 and 30.
            int offsets[3] = {paramSets_.offset(0), paramSets_.offset(1), static_cast<int>(sets.size())};
            sendVideoFrame(frame.data(), static_cast<int>(frame.size()), 3, offsets, timestamp, true);
        }
    } else {
        sendWithUnitInFront(buildSeiNal(static_cast<int64_t>(timestamp)), data, length, nalCount, nalOffsets,
                            [&](const uint8_t* frame, int size, int count, const int* offsets) {
                                sendVideoFrame(frame, size, count, offsets, timestamp, false);
                            });
    }
    stats_.countVideoSent();
    ++framesSentTotal_;
}

// Sends one complete frame, whose offsets mark the start of each unit in data. The recording
// callback comes first and gets the frame even if there is no video module to send it.
void YaloRtcPushStream::sendVideoFrame(const uint8_t* data, int length, int nalCount, const int* offsets,
                                       uint32_t timestamp, bool key) {
    if (config_->bRecord && config_->encodedDataCallBack)
        config_->encodedDataCallBack->onEncodedVideo(data, length, nalCount, offsets, timestamp, key ? 1 : 0);
    webrtc::RTPFragmentationHeader frag;
    buildFragmentation(&frag, length, nalCount, offsets);
    if (frag.fragmentationVectorSize == 0 || !videoModule_) return;
    // Audio up to this picture's timestamp goes out first, which keeps the two streams in time
    // order on the wire.
    sendQueuedAudio(timestamp);
    measureVideoRate(static_cast<size_t>(length));
    stats_.videoBytes += length;
    webrtc::RTPVideoHeader header{};
    header.codec = webrtc::kRtpVideoH264;
    // RTP video runs on a 90 kHz clock, so the millisecond timestamp is multiplied by 90: 1000 ms
    // becomes 90000. The product may wrap at 32 bits, as RTP timestamps do.
    const bool ok = videoModule_->SendOutgoingData(key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta, videoPt_,
                                                   timestamp * 90, -1, data, static_cast<size_t>(length), &frag,
                                                   &header);
    if (ok) {
        const int64_t now = nowMs();
        // setOnce keeps the first value for the start-up times, while lastVideoAbsMs below moves
        // on with each frame sent.
        PushTimeMarks::setOnce(marks_.firstRtpMs, now);
        PushTimeMarks::setOnce(marks_.firstVideoMs, now);
        PushTimeMarks::setOnce(marks_.firstVideoAbsMs, rtc::TimeUTCMillis());
        marks_.lastVideoAbsMs = rtc::TimeUTCMillis();
    }
}

// Takes the queued packets with a timestamp up to that of the picture. Since sendVideoFrame makes
// the call, sound waits in the queue until the next frame is sent.
void YaloRtcPushStream::sendQueuedAudio(uint32_t videoTimestamp) {
    const int rate = config_->samplesPerSec > 0 ? config_->samplesPerSec : 48000;
    const bool connected = transportConnected();
    audioQueue_.takeUpTo(videoTimestamp, [&](const QueuedAudio::Packet& packet) {
        ++stats_.audioEncoded;
        lastAudioTs_ = packet.timestamp;
        if (logDue(lastAudioLogMs_, nowMs(), kLogIntervalMs))
            RTC_LOG(LS_INFO) << "on audio encoded data,len:" << packet.payload.size()
                             << ",audio time:" << packet.timestamp << ",video time:" << lastVideoTs_.load();
        // Without a connection the packet has still left the queue and been counted as encoded. It
        // is dropped here, so no stale sound piles up to be sent later.
        if (!connected || !audioModule_) return;
        audioRate_.add(nowMs(), packet.payload.size());
        stats_.audioBytes += static_cast<int64_t>(packet.payload.size());
        const int level = stats_.audioLevel.load();
        // The header extension carries loudness as a positive number below full scale, where 127
        // is the quietest, so a negative (unknown) level is sent as 127.
        audioModule_->SetAudioLevel(static_cast<uint8_t>(level < 0 ? 127 : level));
        // Payload type 111 must match the one the audio module was created with in
        // initSendModules. The timestamp counts samples: at 48000 Hz, 20 ms gives 48 * 20 = 960.
        if (audioModule_->SendOutgoingData(webrtc::kAudioFrameSpeech, 111,
                                           static_cast<uint32_t>(rate / 1000) * packet.timestamp, -1,
                                           packet.payload.data(), packet.payload.size(), nullptr, nullptr)) {
            stats_.countAudioSent();
            PushTimeMarks::setOnce(marks_.firstRtpMs, nowMs());
        }
    });
}

void YaloRtcPushStream::measureVideoRate(size_t length) {
    if (!videoRate_.add(nowMs(), length)) return;
    std::lock_guard<std::mutex> lock(rateMutex_);
    const int encoderKbps = encoderKbps_.load();
    if (!pacer_ || encoderKbps <= 0) return;
    // The pacer compares the encoder's target with what was really sent, audio and video together:
    // 64000 and 800000 bps are passed as 864 kbps.
    pacing_.update(pacer_.get(), encoderKbps, (audioRate_.bitrateBps() + videoRate_.bitrateBps()) / 1000);
}

// ---- rate control and report blocks -------------------------------------------

int YaloRtcPushStream::encoderKbpsFor(uint32_t targetBps, uint32_t nackBps, int minKbps, int maxKbps, bool* capped) {
    uint32_t nack = nackBps;
    *capped = false;
    if (nack > targetBps / 2) {
        nack = targetBps / 2;
        *capped = true;
    }
    int kbps = static_cast<int>((targetBps - nack) / 1000);
    kbps = std::max(kbps, minKbps);
    kbps = std::min(kbps, maxKbps);
    return kbps;
}

// Passes a new bandwidth estimate on to the video module and the encoder. An estimate of 0 is not
// given to the module, but the encoder still drops to minKbps_.
void YaloRtcPushStream::OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLoss, int64_t rttMs,
                                         int64_t /*probingIntervalMs*/) {
    uint32_t total = 0, video = 0, fec = 0, nack = 0;
    if (videoModule_) videoModule_->BitrateSent(&total, &video, &fec, &nack);
    if (bitrateBps != 0 && bitrateBps != lastTargetBps_) {
        lastTargetBps_ = bitrateBps;
        RTC_LOG(LS_INFO) << "SetTargetSendBitrate: " << bitrateBps;
        if (videoModule_) videoModule_->SetTargetSendBitrate(bitrateBps);
    }
    bool capped = false;
    const int kbps = encoderKbpsFor(bitrateBps, nack, minKbps_, maxKbps_, &capped);
    if (capped)
        RTC_LOG(LS_INFO) << "module_nack_rate > bitrate_bps / 2 set" << bitrateBps / 2 << ", bitrate_bps: "
                         << bitrateBps << ",send 1.5 bit :" << (bitrateBps <= nack);
    {
        std::lock_guard<std::mutex> lock(encoderMutex_);
        // encoderKbps_ changes only together with a real encoder, so a rate worked out before one
        // exists is not mistaken for one already applied. It starts as audio plus video, for
        // example 864, while the limit for video is 800, so the first estimate normally reaches
        // setBitrate.
        if (videoEncoder_ && kbps != encoderKbps_.load()) {
            encoderKbps_ = kbps;
            videoEncoder_->setBitrate(kbps);
            RTC_LOG(LS_WARNING) << "OnNetworkChanged(bps) " << bitrateBps << ",mkbps_encode(kbps): " << kbps
                                << ",fraction_loss:" << int(fractionLoss) << ",rtt_ms:" << rttMs;
        }
    }
    RTC_LOG(LS_WARNING) << "OnNetworkChanged(): bitrate_bps:" << bitrateBps << ",fraction_loss:" << int(fractionLoss)
                        << ",rtt_ms:" << rttMs;
}

// Updates loss and jitter from the receiver's reports and derives the round-trip time from the
// video block. Blocks naming other SSRCs are ignored.
void YaloRtcPushStream::OnReceivedReportBlocks(const webrtc::ReportBlockList& blocks) {
    std::vector<const webrtc::RTCPReportBlock*> video;
    for (const webrtc::RTCPReportBlock& block : blocks) {
        if (block.sourceSSRC == audioSsrc_) {
            PushStatistics::raise(stats_.audioFractionLost, block.fractionLost);
            if (block.jitter != 0) stats_.audioJitter = static_cast<int>(block.jitter);
        } else if (block.sourceSSRC == videoSsrc_) {
            // The list holds pointers into blocks, which are good only during this call.
            video.push_back(&block);
        }
    }
    // Video figures are taken only from a single matching block; with none, or with several, they
    // stay as they were. Audio has already been handled by then.
    if (video.size() != 1) return;
    const webrtc::RTCPReportBlock& block = *video.front();
    PushStatistics::raise(stats_.videoFractionLost, block.fractionLost);
    if (block.jitter != 0) stats_.videoJitter = static_cast<int>(block.jitter);
    const uint32_t receive = compactNtp_();
    // Arrival time minus the time of our last report minus the receiver's holding time, in units
    // of 1/65536 s. If 65536 units have passed and the receiver held the report for 58982, the
    // remaining 6554 are about 100 ms.
    const uint32_t rttNtp = receive - block.lastSR - block.delaySinceLastSR;
    const int64_t rtt = std::max<int64_t>(1, webrtc::CompactNtpRttToMs(rttNtp));
    // lastSR is 0 as long as the receiver has seen no sender report, and the difference then means
    // nothing. Results of 600 ms or more are also left out, and rttMs keeps its last value.
    if (block.lastSR != 0 && rtt >= 1 && rtt < 600) {
        RTC_LOG(LS_INFO) << "receive_time_ntp:" << receive << " rtt_ntp:" << rttNtp << " rtt_ms:" << rtt;
        stats_.rttMs = static_cast<int>(rtt);
    } else {
        RTC_LOG(LS_VERBOSE) << "error timestamp of sr, src_ssrc: " << block.sourceSSRC
                            << ", delay: " << block.delaySinceLastSR << ", last_sr: " << block.lastSR
                            << ", recv_ntp: " << receive;
    }
}

// ---- statistics -------------------------------------------------------------

void YaloRtcPushStream::statisticsLoop() {
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_.start(nowMs());
    }
    while (statsRunning_) {
        {
            std::lock_guard<std::mutex> lock(statsMutex_);
            PushStreamStatistics record;
            const int64_t now = nowMs();
            if (stats_.poll(now, statsIntervalMs_, &record)) {
                // The bit rates come from the counters given to the RTP proxies, not from poll,
                // and are turned from bps into kbps here.
                record.videoKbps = videoModuleBps_.load() / 1000;
                record.audioKbps = audioModuleBps_.load() / 1000;
                RTC_LOG(LS_INFO) << "now:" << now << " push streamId:" << uid_
                                 << ",pktLost:" << record.videoFractionLost << ",fps:" << record.videoFps
                                 << ",cfps:" << record.videoCaptureFps << ",afps:" << record.audioPacketRate
                                 << ",acapFps:" << record.audioCaptureRate << ",audio:" << record.audioKbps
                                 << ",video:" << record.videoKbps << ",rtt:" << record.rttMs
                                 << ", encode send out time num:" << slowEncodes_.exchange(0)
                                 << "max time:" << slowEncodeMs_.exchange(0);
                if (observer_) observer_->onStreamStatistics(uid_, record);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void YaloRtcPushStream::reportTimeStatistics() {
    IStreamStatisticsObserver* observer;
    {
        // Only the pointer is read under the lock. The observer is called without it, so it may
        // take its time without holding up the statistics thread.
        std::lock_guard<std::mutex> lock(statsMutex_);
        observer = observer_;
    }
    if (!marks_.claimReport() || !observer) return;
    TimeStatistics t = marks_.build(serverAddress_, country_, city_, isp_);
    t.retryRtcHost = retryCount_;
    t.ntpOffsetMs = static_cast<int>(NtpClock::offsetMs());
    observer->onTimeStatistics(uid_, t);
}

// ---- teardown ---------------------------------------------------------------

void YaloRtcPushStream::stopMedia() {
    IceConnectionAsync* transport;
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        // unpublish, release and the destructor each end the media: once.
        if (stopping_) return;
        stopping_ = true;
        transport = iceTransport_;
    }
    connectSem_.signal();  // a publish still waiting gives up
    // Everything that calls into the encoders or the transport ends before
    // they go: the module threads, the capture threads (the encoders call
    // back on them), then the transport's events.
    if (modulesOnThread_) {
        processThread_->DeRegisterModule(audioModule_.get());
        processThread_->DeRegisterModule(videoModule_.get());
        modulesOnThread_ = false;
    }
    stopCaptureThreads();
    // Closed without pathMutex_, because the transport's events take that lock themselves. Those
    // that still arrive see stopping_ and return.
    if (transport) transport->close();
    closeAudioInput(*config_, lite_, audioCapture_);
    deleteEncoder(audioEncoder_);
    releaseVideoEncoder(encoderMutex_, videoEncoder_, ownsVideoEncoder_);
    {
        // The pointer is cleared under the lock before the object is deleted, so whoever takes the
        // lock afterwards finds null and not a dead transport.
        std::lock_guard<std::mutex> lock(pathMutex_);
        iceTransport_ = nullptr;
    }
    delete transport;
    // Can come last because the statistics thread uses only counters and the observer, neither the
    // encoders nor the transport.
    stopStatistics();
}

// Ends the stream towards the server and the application but leaves the pipeline running; release
// stops that. The time report has to come before marks_.clear() and the reset of retryCount_,
// which would wipe the values it is built from.
void YaloRtcPushStream::unpublish() {
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::unpublish";
    reportTimeStatistics();
    marks_.clear();
    retryCount_ = 0;
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::m_processThread stop";
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::m_captureThread delete";
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::extAudioSource stop";
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::m_audioEncoder release";
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::m_videoEncoder release";
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::m_iceTransport release";
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::m_statisticsThread release";
    stopMedia();
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::stopStream";
    // An empty address means that no server was ever chosen, so there is none to notify.
    if (!serverAddress_.empty())
        HttpUtils::stopStream(serverAddress_, uid_, streamName_, true, mode_, "", serverMode_);
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::mediaSideInfoQueue clear";
    sideInfo_.clear();
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::videoBuf clear";
    // Swapping with an empty vector gives the memory back, which clear() would keep. The capture
    // thread fills this buffer, so it must have ended first, as it has after stopMedia.
    std::vector<uint8_t>().swap(videoBuf_);
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::unpublish clearAudioPktBuffer";
    audioQueue_.clear();
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::m_hostPush stop";
    if (!serverAddress_.empty())
        AppData::postStopStream(serverAddress_, uid_, streamName_, true, mode_, "", serverMode_);
    AppData::onUnPublishResult(0, "success");
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::unpublish success!";
}

// Can follow unpublish or stand alone. Media is stopped before the pipeline, because the capture
// threads and encoders still send through the modules the pipeline runs.
void YaloRtcPushStream::release() {
    RTC_LOG(LS_INFO) << "YaloRtcPushStream::release()";
    stopMedia();
    reportTimeStatistics();
    marks_.clear();
    stopPipeline(this);
}

}  // namespace yrtc
