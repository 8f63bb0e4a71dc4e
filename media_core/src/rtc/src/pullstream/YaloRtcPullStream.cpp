/*
 * Receives one audio and video stream from a server over an ICE path and feeds it to NetEq and the
 * video decoder. subscribe() looks up a host, trades an SDP offer and answer over HTTP, builds the
 * receivers and only then connects; onData() afterwards sorts the datagrams into RTCP and RTP, and
 * RTP further by SSRC. Process() runs the periodic work of receiving, decoding and statistics,
 * while GetAudioFrame() hands decoded audio out on request. lifeMutex_ orders subscribing, closing
 * and render changes, neteqMutex_ guards NetEq, and pipelineReady_ tells the data and process
 * paths whether the receivers exist. Teardown stops the callers first and frees what they use
 * afterwards.
 */
#include "pullstream/YaloRtcPullStream.h"

#include <stdio.h>

#include <chrono>
#include <exception>
#include <vector>

#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/LogMask.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "common/Utils.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/utility/include/process_thread.h"
#include "pullstream/PullReceiveSupport.h"
#include "pullstream/RemoteVideoTrack.h"
#include "pullstream/YaloRtcPullSyncModule.h"
#include "pullstream/YaloRtcPullVideoDecoder.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

namespace {

// Source of instance ids: it only counts up, so the first object gets 0 and an id is not handed
// out again when its object goes.
std::atomic<int> g_plainSubscribers{0};

const int kMeasureWindowMs = 1000;
// A measuring window whose rate falls below these floors counts as a stalled second in the report.
const uint32_t kMinVideoDecodeFps = 5;
const uint32_t kMinAudioRecvFps = 15;

// Calendar time for the absolute time stamps in the time record; durations use nowMs() on the
// injected clock instead.
int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

YaloRtcPullStream::YaloRtcPullStream(int roomKind, int quality) : YaloRtcPullStream(roomKind, quality, Options()) {}

// The base class is built first, so clock_ is already set when constructedMs_ is read from it.
// That moment is the zero point of several spans in the time record.
YaloRtcPullStream::YaloRtcPullStream(int roomKind, int quality, const Options& options)
    : PullReceivePipeline(options.clock, kProcessPeriodMs),
      options_(options),
      roomKind_(roomKind),
      quality_(quality),
      instanceId_(g_plainSubscribers.fetch_add(1)),
      constructedMs_(clock_->TimeInMilliseconds()) {
    // The transport's socket lives on this thread.
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->SetName("yrtc_plain_pull", nullptr);
    thread_->Start();
}

YaloRtcPullStream::~YaloRtcPullStream() {
    RTC_LOG(LS_INFO) << "destruct pull stream,straemId:" << streamId_ << " ~YaloRtcPullStream " << this;
    // Has to come first: it takes the module off the process thread and closes the path, both of
    // which still need the threads stopped below.
    close();
    processThread_->Stop();
    processThread_.reset();
    headerParser_.reset();
    thread_->Stop();
}

int64_t YaloRtcPullStream::nowMs() const { return clock_->TimeInMilliseconds(); }

// Reports the failure and returns false, so that a caller can report and leave in one statement.
bool YaloRtcPullStream::fail(int code, const std::string& message) {
    AppData::onSubscribeResult(code, message, streamId_);
    return false;
}

// Returns true once connecting has begun, not once media flows: the success result 0 follows from
// handleRtp() with the first packet. The mutex is held through the HTTP requests, so close(),
// muteVideo() and the render calls wait for them, and failures are reported with it still held.
// Exceptions end here as code -1.
bool YaloRtcPullStream::subscribe(const std::string& streamId, void* window, bool retweet, int frameBreakThresholdMs) {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    try {
        return road(streamId, window, retweet, frameBreakThresholdMs);
    } catch (const std::exception& e) {
        RTC_LOG(LS_ERROR) << "subscribe road failed: " << e.what();
        return fail(-1, "subscribe fail,find exception" + host_);
    } catch (...) {
        return fail(-1, "subscribe fail,find exception" + host_);
    }
}

// A step that fails leaves in place what earlier steps have built. The transport pointer then
// stays set, which lets close() or the teardown at the start of the next road clear it away.
bool YaloRtcPullStream::road(const std::string& streamId, void* window, bool retweet, int frameBreakThresholdMs) {
    RTC_LOG(LS_INFO) << "subscribe stream:" << streamId;
    // A second road starts from nothing but NetEq.
    teardown(false);
    streamId_ = streamId;
    // With gid 5 and stream 7 the name is "5_7", or "7" in lite mode; quality 1 makes it "5_7_hd".
    // Results are reported under the plain streamId_, whereas the server is asked for this name.
    m_streamName = AppData::liteMode ? streamId : gid + "_" + streamId;
    if (quality_ == 1) m_streamName += "_hd";

    // Both are cleared so that the lookup starts without the mode or provider of an earlier road;
    // the checks below rely on ssp_ being this lookup's answer.
    m_forceMode.clear();
    ssp_.clear();
    host_ = HttpUtils::getRtcHost(m_streamName, false, roomKind_, country_, city_, isp_, retweet, serverMode_,
                                  m_forceMode, ssp_);
    // The lookup can return this word in place of a host, so it has to be caught before host_ is
    // used as an address.
    if (host_ == "useRtmps") return fail(-21, "get pull rtmps");
    if (role == 0 || role == 2) {
        if (ssp_.empty()) return fail(-303, "pull stream id not exist");
        if (ssp_ == "zego") return fail(-304, "pull stream ssp is zego");
    }
    discoveryMs_ = nowMs();
    auto noHost = [this]() {
        RTC_LOG(LS_INFO) << "getRtcHost failed! m_forceMode = " << m_forceMode;
        return fail(-301, "get pull server ip fail");
    };
    if (host_.empty()) return noHost();

    int errNo = 0;
    std::string offer = HttpUtils::getOfferSdp(host_, m_streamName, false, roomKind_, errNo, false, "", serverMode_);
    // Error -7 gets one more try: the host is looked up again in "live" mode and the offer is
    // requested from the new host. A second -7 is not retried and is judged by whether an offer
    // came back.
    if (errNo == -7) {
        m_forceMode = "live";
        host_ = HttpUtils::getRtcHost(m_streamName, false, roomKind_, country_, city_, isp_, retweet, serverMode_,
                                      m_forceMode, ssp_);
        if (host_.empty()) return noHost();
        offer = HttpUtils::getOfferSdp(host_, m_streamName, false, roomKind_, errNo, false, "", serverMode_);
    }
    if (offer.empty()) return fail(-401, "subscribe fail,get offer sdp fail" + host_);
    offerMs_ = nowMs();
    // The offer carries the server's ICE password.
    RTC_LOG(LS_INFO) << maskSecrets("SDP: " + offer);

    ensureNetEq(this);
    SdpInfo info;
    SdpUtils::parse(info, offer);
    SdpUtils::dump(info);

    transport_ = std::make_unique<IceConnectionAsync>(thread_.get(), this, false);
    // A copy of the pointer in an atomic, because sendRtcp() reads it without taking lifeMutex_.
    transportPtr_ = transport_.get();
    // Must run before the answer is composed, which takes the local ICE credentials, address and
    // port from the transport.
    if (!transport_->start(info.host, info.port, info.ice_ufrag, info.ice_pwd))
        return fail(-402, "subscribe fail,ice start fail" + host_);
    registerOpusReceive(info.audio_pt);
    videoDecoder_ = std::make_unique<YaloVideoDecoder>(m_streamName, frameBreakThresholdMs);
    receiveCallback_ = std::make_unique<YaloReceiveCallback>(streamId, window);

    // The answer begins as a copy of the offer, so payload types and SSRCs carry over, and just
    // the ICE credentials and the address are replaced. |info| itself stays the server's
    // description, as the receivers are built from it.
    SdpInfo answer = info;
    answer.ice_ufrag = transport_->getLocalUfrag();
    answer.ice_pwd = transport_->getLocalPwd();
    const std::vector<std::string> ips = transport_->getLocalIps();
    if (!ips.empty()) answer.host = ips.front();
    answer.port = transport_->getLocalPort();
    const std::string answerSdp = SdpUtils::fillTemplate(answer, false, false);
    if (!HttpUtils::sendAnswer(host_, answerSdp, m_streamName, false, roomKind_, "", serverMode_)) {
        RTC_LOG(LS_ERROR) << "send answer failed";
        return fail(-403, "subscribe fail,send answer fail" + host_);
    }

    const int minWindow = audioBufferMinMs.load();
    const int maxWindow = audioBufferMaxMs.load();
    // The SSRCs are stored before pipelineReady_ is set, since handleRtp() sorts packets by them
    // as soon as that flag lets data through.
    remoteAudioSsrc_ = info.audio_ssrc;
    remoteVideoSsrc_ = info.video_ssrc;
    buildSyncModule(info.audio_ssrc, info.video_ssrc, minWindow);
    remoteRtxSsrc_ = info.video_rtx_ssrc;

    buildReceivers(info, streamId, this, this, xrEnabled_, maxWindow,
                   "RemoteVideoRtpRtcp SSRC:" + std::to_string(info.video_ssrc) + "stream id:" + streamId);
    // Pairs with the acquire loads in onData() and Process(): a thread that sees true also sees
    // the receivers, the sync module and the SSRCs written above. Setting it earlier would let
    // packets reach null pointers.
    pipelineReady_.store(true, std::memory_order_release);

    if (options_.runProcessThread) {
        processThread_->RegisterModule(this, RTC_FROM_HERE);
        moduleRegistered_ = true;
    }
    // Connecting comes last so that the receivers are ready for the first datagram. A later
    // failure of the connection arrives through onConnectFail() with the same code, -404.
    const bool connecting = transport_->connect();
    if (!connecting) return fail(-404, "subscribe fail,ice connect fail" + host_);
    RTC_LOG(LS_INFO) << "ice connect result:" << connecting;
    return true;
}

void YaloRtcPullStream::close() {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    RTC_LOG(LS_INFO) << "[YaloRtcPullStream] YaloRtcPullStream::close:" << streamId_;
    // No transport means no session to report or to stop at the server, which also covers the call
    // from the destructor on an object that never subscribed.
    if (!transport_) return;
    RTC_LOG(LS_INFO) << "[YaloRtcPullStream] before m_hasSentTimeStat:" << streamId_;
    // The record is built from the time stamps reset further down, so it has to go out before
    // them. The flag is not cleared here, which keeps a later close() from sending another record.
    if (!m_hasSentTimeStat) {
        reportTimeRecord();
        m_hasSentTimeStat = true;
    }
    RTC_LOG(LS_INFO) << "[YaloRtcPullStream] before resetParameters:" << streamId_;
    teardown(true);
    if (!host_.empty()) HttpUtils::stopStream(host_, uid, m_streamName, false, roomKind_, "", serverMode_);
    // Reset after the teardown, when no event can write to them any more. The value -1 means "not
    // reached yet": reportTimeRecord() gives no span for it, and onEncodedImage() fills a first
    // time only while it is there.
    discoveryMs_ = offerMs_ = -1;
    connectedMs_ = firstMediaMs_ = firstVideoMs_ = firstVideoWallMs_ = lastVideoWallMs_ = -1;
    firstMedia_ = false;
    noMediaReported_ = false;
    RTC_LOG(LS_INFO) << "[YaloRtcPullStream] send disconnect request to http server";
}

// |all| is false at the start of a road and true in close(). Callers hold lifeMutex_.
void YaloRtcPullStream::teardown(bool all) {
    // 1. The process module: it decodes video and sends NACKs through the path.
    stopProcessModule(this, false);
    // 2. The path: once closed no event runs or follows.
    if (transport_) RTC_LOG(LS_INFO) << "[YaloRtcPullStream] unsubscribe stream:" << streamId_;
    closePath();
    pipelineReady_ = false;
    // 3. Nothing reaches the receivers now.
    releaseReceivers();
    syncModule_.reset();
    // The partial form keeps NetEq, the video decoder and the receive callback. The road replaces
    // the last two itself once it gets that far.
    if (all) {
        {
            // GetAudioFrame() may be inside NetEq at this moment, and it does not take lifeMutex_;
            // this lock makes the release wait for it. Later calls find null and return -1.
            std::lock_guard<std::mutex> neteqLock(neteqMutex_);
            neteq_.reset();
        }
        decoderFactory_ = nullptr;
        videoDecoder_.reset();
        receiveCallback_.reset();
    }
}

// Works from the point where a road has created the receive callback until close() drops it;
// outside that time it returns false and the window is not remembered.
bool YaloRtcPullStream::AddRender(void* window) {
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::AddRender canvas = " << window;
    std::lock_guard<std::mutex> lock(lifeMutex_);
    if (!receiveCallback_) {
        RTC_LOG(LS_INFO) << "YaloRtcPullStream::AddRender m_receive_callback_ is null";
        return false;
    }
    return receiveCallback_->AddRender(window);
}

bool YaloRtcPullStream::DelRender(void* window) {
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::DelRender canvas = " << window;
    std::lock_guard<std::mutex> lock(lifeMutex_);
    if (!receiveCallback_) {
        RTC_LOG(LS_INFO) << "YaloRtcPullStream::DelRender m_receive_callback_ is null";
        return false;
    }
    return receiveCallback_->DelRender(window);
}

// Sets a flag that GetAudioFrame() applies, so audio is still received and decoded while muted.
void YaloRtcPullStream::muteAudio(bool mute) {
    RTC_LOG(LS_INFO) << "mute audio:" << mute;
    muteAudio_ = mute;
}

// The mute state lives in the decoder, so the call takes effect only while a decoder exists.
void YaloRtcPullStream::muteVideo(bool mute) {
    RTC_LOG(LS_INFO) << "mute video:" << mute;
    std::lock_guard<std::mutex> lock(lifeMutex_);
    if (videoDecoder_) videoDecoder_->setMute(mute);
}

void YaloRtcPullStream::setStreamValue(double gain) {
    std::lock_guard<std::mutex> lock(gainMutex_);
    gain_ = gain;
}

void YaloRtcPullStream::onConnected() {
    RTC_LOG(LS_INFO) << "on pull stream connected";
    // Starts the wait for first media that statisticsStep() watches, and ends the ICE span of the
    // time record.
    connectedMs_ = nowMs();
}

void YaloRtcPullStream::onConnectFail() {
    RTC_LOG(LS_INFO) << "on pull stream connect  fail";
    AppData::onSubscribeResult(-404, "subscribe fail,ice connnect fail" + host_, streamId_);
}

// Only reports the loss. The pipeline stays up until close() or another subscribe().
void YaloRtcPullStream::onDisconnected() {
    RTC_LOG(LS_INFO) << "on pull stream connect disconnected";
    AppData::onStreamDisconnect(-406, "pull stream connect disconnected", streamId_);
}

void YaloRtcPullStream::onData(const uint8_t* data, int length) {
    // The size limits are checked as signed integers before the cast below, so a negative length
    // is refused instead of becoming a huge size.
    if (!data || length < static_cast<int>(kMinDatagram) || length > static_cast<int>(kMaxDatagram)) {
        RTC_LOG(LS_ERROR) << "udp data invalide ,len:" << length << " m_streamName = " << m_streamName;
        return;
    }
    if (!pipelineReady_.load(std::memory_order_acquire)) return;  // nothing built to take it yet
    const size_t size = static_cast<size_t>(length);
    if (webrtc::RtpHeaderParser::IsRtcp(data, size))
        handleRtcp(data, size);
    else
        handleRtp(data, size);
}

void YaloRtcPullStream::handleRtcp(const uint8_t* data, size_t length) {
    // Runs once for the whole datagram, ahead of the walk that takes the RTCP packets inside it
    // one at a time.
    applySyncTargets(data, length, *syncModule_, neteqMutex_, neteq_, *videoReceiver_, ", uid: " + m_streamName);
    walkRtcp(data, length, [this](const webrtc::rtcp::CommonHeader& header) {
        if (dispatchReport(header, remoteAudioSsrc_, audioReceiver_.get(), remoteVideoSsrc_, videoReceiver_.get()))
            return;
        switch (header.type()) {
            case webrtc::rtcp::Bye::kPacketType:
                break;  // the path's own checks tell when the server is gone
            default:
                RTC_LOG(LS_INFO) << "rtcp type:" << static_cast<int>(header.type());
                break;
        }
    });
}

void YaloRtcPullStream::handleRtp(const uint8_t* data, size_t length) {
    webrtc::RTPHeader header;
    if (!parsePulledRtp(*headerParser_, *syncModule_, data, length, &header)) return;
    const uint32_t ssrc = header.ssrc;
    const size_t overhead = header.headerLength + header.paddingLength;
    // Guards against unsigned wrap when header and padding claim more than the datagram holds.
    // With 1200 bytes, a header of 20 and padding of 100, the bitrate counts 1080 bytes.
    const size_t payloadLength = length > overhead ? length - overhead : 0;
    if (ssrc == remoteAudioSsrc_) {
        const size_t dataLength = length > header.headerLength ? length - header.headerLength : 0;
        // Counts packets that were inserted successfully, so the audio receive rate leaves out the
        // refused ones.
        if (insertPulledAudio(neteqMutex_, neteq_, header, data, dataLength)) ++insertedAudioPackets_;
        if (header.extension.hasAudioLevel) audioLevel_ = static_cast<float>(header.extension.audioLevel);
        audioReceiver_->onRtpPacket(data, length, header);
        audioBytes_ += static_cast<int>(payloadLength);
    } else if (ssrc == remoteVideoSsrc_ || ssrc == remoteRtxSsrc_) {
        RTC_LOG(LS_VERBOSE) << "header seq : " << header.sequenceNumber << " ssrc:" << ssrc
                            << " video timestamp:" << header.timestamp;
        videoReceiver_->onRtpPacket(data, length, header, false);
        videoBytes_ += static_cast<int>(payloadLength);
    } else {
        RTC_LOG(LS_ERROR) << "invalide rtp ssrc:" << ssrc;
        return;
    }
    // A retransmission does not count as first media and, as it is tested first, leaves the flag
    // alone. The exchange lets a single packet report success.
    if (ssrc != remoteRtxSsrc_ && !firstMedia_.exchange(true)) {
        firstMediaMs_ = nowMs();
        // The entry object waits for a result: the first packet is it.
        AppData::onSubscribeResult(0, host_, streamId_);
    }
}

void YaloRtcPullStream::sendRtcp(const uint8_t* data, size_t size) { sendWhenConnected(transportPtr_.load(), data, size); }

int64_t YaloRtcPullStream::TimeUntilNextProcess() { return timeUntilNextStep(); }

// The statistics come last and share this thread, so their window fields are used without a lock;
// counters filled elsewhere are read with an atomic exchange.
void YaloRtcPullStream::Process() {
    claimStep();
    // Registered only while the pipeline exists; deregistered before it goes.
    if (!pipelineReady_.load(std::memory_order_acquire)) return;
    videoReceiver_->process();
    videoReceiver_->decode(50);
    audioReceiver_->processNack();
    statisticsStep();
}

// Keeps four independent windows, each started by its first call and evaluated on a later one; 0
// as the last time means not started. The times are 32-bit, and unsigned subtraction still gives
// the right distance when the clock passes the 32-bit limit.
void YaloRtcPullStream::statisticsStep() {
    const uint32_t now = static_cast<uint32_t>(nowMs());
    if (now - lastVideoMeasureMs_ > kMeasureWindowMs || lastVideoMeasureMs_ == 0) {
        const int frames = videoFrames_.exchange(0);
        if (lastVideoMeasureMs_ != 0) {
            // Divides by the real length of the window, since calls come at irregular times: 30
            // frames in 1010 ms give 29. With 4 frames the rate is 3, below the floor of 5, and
            // the window counts as low.
            videoDecodeRate_ = static_cast<uint32_t>(frames * 1000.0 / (now - lastVideoMeasureMs_));
            if (videoDecodeRate_ < kMinVideoDecodeFps) ++videoLowSeconds_;
            RTC_LOG(LS_VERBOSE) << "stream " << m_streamName << " ,video decoded fps : " << videoDecodeRate_;
        }
        lastVideoMeasureMs_ = now;
    }
    if (now - lastAudioRecvMeasureMs_ > kMeasureWindowMs || lastAudioRecvMeasureMs_ == 0) {
        const int packets = insertedAudioPackets_.exchange(0);
        if (lastAudioRecvMeasureMs_ != 0) {
            audioRecvRate_ = static_cast<uint32_t>(packets * 1000.0 / (now - lastAudioRecvMeasureMs_));
            if (audioRecvRate_ < kMinAudioRecvFps) ++audioLowSeconds_;
            RTC_LOG(LS_VERBOSE) << "stream " << m_streamName << " ,audio recv fps : " << audioRecvRate_;
        }
        lastAudioRecvMeasureMs_ = now;
    }
    if (now - lastAudioDecodeMeasureMs_ > kMeasureWindowMs || lastAudioDecodeMeasureMs_ == 0) {
        const int decoded = decodedAudioPackets_.exchange(0);
        if (lastAudioDecodeMeasureMs_ != 0) {
            audioDecodeRate_ = static_cast<uint32_t>(decoded * 1000.0 / (now - lastAudioDecodeMeasureMs_));
            RTC_LOG(LS_VERBOSE) << "stream " << m_streamName << " ,audio decoded fps : " << audioDecodeRate_;
        }
        lastAudioDecodeMeasureMs_ = now;
    }
    if (now - lastReportMs_ > static_cast<uint32_t>(statisticsIntervalMs_) || lastReportMs_ == 0) {
        if (lastReportMs_ != 0) {
            // At least 1, because an interval under a second would otherwise divide by zero below.
            const int secs = statisticsIntervalMs_ / 1000 > 0 ? statisticsIntervalMs_ / 1000 : 1;
            FrameStatistics frames;
            videoDecoder_->getStatistics(&frames, m_streamName);
            PushStreamStatistics r;
            r.videoFractionLost = videoReceiver_->lastFractionLost();
            r.audioFractionLost = audioReceiver_->lastFractionLost();
            r.rttMs = videoReceiver_->rttMs();
            r.videoFps = videoTrack_->frameRate();
            r.videoDecodeFps = static_cast<int>(videoDecodeRate_);
            r.videoRenderFps = frames.decodedFrameCount;
            // Reading and clearing are one step, so bytes arriving meanwhile fall into the next
            // report. For example, 500000 bytes in 2 seconds are 4000000 bits, or 2000 kbps.
            r.videoKbps = videoBytes_.exchange(0) * 8 / secs / 1000;
            r.audioPacketRate = static_cast<int>(audioRecvRate_);
            r.audioDecodeRate = static_cast<int>(audioDecodeRate_);
            r.audioPlayRate = static_cast<int>(audioDecodeRate_);
            r.audioKbps = audioBytes_.exchange(0) * 8 / secs / 1000;
            r.audioLevel = audioLevel_.load();
            // The number of low one-second windows since the last report; it is cleared after the
            // observer has been told.
            r.videoStallSeconds = videoLowSeconds_;
            r.videoFrameBreakCount = frames.frameBreakCount;
            r.videoFrameBreakDurations = frames.frameBreakDurations;
            r.audioStallSeconds = audioLowSeconds_;
            r.networkDelayMs = frames.networkDelayMs;
            r.endToEndDelayMs = frames.endToEndDelayMs;
            r.audioJitter = audioReceiver_->lastJitter();
            r.videoJitter = videoReceiver_->lastJitter();
            RTC_LOG(LS_INFO) << "pull streamId:" << streamId_ << ",audio bitrate:" << r.audioKbps
                             << ",video bitrate:" << r.videoKbps << ",fps:" << r.videoFps
                             << ",vdecFps:" << r.videoDecodeFps << ",vrndFps:" << r.videoRenderFps
                             << ",audio level:" << r.audioLevel << ",afps:" << r.audioPacketRate
                             << ",adecFps:" << r.audioDecodeRate << ",arndFps:" << r.audioPlayRate
                             << ",videoBreakCount:" << r.videoStallSeconds
                             << ", break count:" << frames.frameBreakCount
                             << ", break time:" << frames.frameBreakTotalMs;
            if (observer_) observer_->onStreamStatistics(streamId_, r);
            videoLowSeconds_ = 0;
            audioLowSeconds_ = 0;
        } else {
            // The first window starts here: what came before it is not counted.
            videoBytes_ = 0;
            audioBytes_ = 0;
        }
        lastReportMs_ = now;
    }
    // No media after the connection: reported once (the first packet after
    // it still gives the success result).
    const int64_t connected = connectedMs_.load();
    // The exchange stands last so that the flag is set only when the other conditions hold. A
    // connection time of -1 means not connected and keeps the limit from running.
    if (!firstMedia_ && connected > 0 && nowMs() > connected + kNoMediaLimitMs && !noMediaReported_.exchange(true)) {
        char seconds[32];
        // Prints six decimals, so a limit of 10000 ms would read "10.000000".
        snprintf(seconds, sizeof(seconds), "%f", kNoMediaLimitMs / 1000.0);
        AppData::onSubscribeResult(-405, std::string(seconds) + " second no audio or video" + host_, streamId_);
    }
}

void YaloRtcPullStream::reportTimeRecord() {
    auto span = [](int64_t later, int64_t earlier) {
        // Gives -1 when either moment is missing or the two are equal: 1500 after 1000 is 500,
        // while 1000 after 1000 is -1.
        return (later >= 0 && earlier >= 0 && later > earlier) ? static_cast<int>(later - earlier) : -1;
    };
    TimeStatistics s;
    s.rtcHostElapsed = span(discoveryMs_, constructedMs_);
    s.sdpOfferElapsed = span(offerMs_, discoveryMs_);
    s.iceElapsed = span(connectedMs_, offerMs_);
    s.firstRtpElapsed = span(firstMediaMs_, constructedMs_);
    // Without a first frame the video fields keep the defaults of the structure.
    if (firstVideoMs_ > constructedMs_) {
        s.firstVideoElapsed = span(firstVideoMs_, constructedMs_);
        s.firstVideoAbsTime = firstVideoWallMs_;
        s.lastVideoAbsTime = lastVideoWallMs_;
    }
    s.retryRtcHost = 0;
    s.rtcHost = host_;
    s.country = country_;
    s.city = city_;
    s.isp = isp_;
    s.ntpOffsetMs = static_cast<int>(NtpClock::offsetMs());
    if (observer_) observer_->onTimeStatistics(streamId_, s);
}

// Uses the image as a signal only: it counts the frame for the decode rate and notes the first and
// last times.
void YaloRtcPullStream::onEncodedImage(const webrtc::EncodedImage&) {
    ++videoFrames_;
    int64_t unset = -1;
    firstVideoMs_.compare_exchange_strong(unset, nowMs());
    // A failed compare-exchange writes the stored time into |unset|, so it must be -1 again before
    // the next one. Otherwise the second exchange would compare with a time from the other clock.
    unset = -1;
    const int64_t wall = wallMs();
    firstVideoWallMs_.compare_exchange_strong(unset, wall);
    lastVideoWallMs_ = wall;
}

void YaloRtcPullStream::OnPreDecode() { ++decodedAudioPackets_; }

int32_t YaloRtcPullStream::GetAudioFrame(int32_t, yalo::AudioFrame* frame) {
    std::lock_guard<std::mutex> lock(neteqMutex_);
    if (!neteq_ || !frame) return -1;
    bool muted = false;
    // Runs even when the stream is muted, so NetEq keeps being drained and does not pile up old
    // audio for the moment of unmuting.
    int result = neteq_->GetAudio(&neteqFrame_, &muted) == webrtc::NetEq::kOK ? 0 : -1;
    const size_t samples = neteqFrame_.samples_per_channel_ * neteqFrame_.num_channels_;
    int16_t* pcm = neteqFrame_.data_;
    const double gain = gain_.load();
    // A muted block is zeroed and returned as -1, the same result as a failed read.
    if (muteAudio_) {
        if (result == 0) {
            for (size_t i = 0; i < samples; ++i) pcm[i] = 0;
            result = -1;
        }
    } else if (result == 0 && gain != 1.0) {
        applyGain(pcm, samples, gain);
    }
    // The frame is filled for a result of -1 too, so callers must go by the return value. The
    // instance id marks which stream the block belongs to.
    frame->updateFrame(instanceId_, neteqFrame_.timestamp_, neteqFrame_.data_,
                       static_cast<int32_t>(neteqFrame_.samples_per_channel_), neteqFrame_.sample_rate_hz_,
                       neteqFrame_.vad_activity_ == webrtc::AudioFrame::kVadActive, neteqFrame_.num_channels_);
    return result;
}

int32_t YaloRtcPullStream::NeededFrequency(int32_t) const { return 48000; }

}  // namespace yrtc
