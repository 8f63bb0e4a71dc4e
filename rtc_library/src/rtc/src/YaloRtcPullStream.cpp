/*
 * Receives one remote stream: subscribe trades SDP with the server over HTTP, builds the receivers
 * and tracks, then connects the transport. Datagrams enter through onData into a byte-bounded
 * queue; the receive thread takes them out, tells RTCP from RTP and routes them by SSRC to the
 * audio or video receiver. That thread also reports success at the first audio or video packet, or
 * failure when none comes in time. A second thread turns the counters into rates, provided an
 * observer was set before the connection came up. close stops the transport, joins both threads
 * and only then frees what they used.
 */
#include "YaloRtcPullStream.h"

#include <chrono>

#include "RemoteAudioRtpRtcp.h"
#include "RemoteAudioTrack.h"
#include "RemoteVideoRtpRtcp.h"
#include "RemoteVideoTrack.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "media_shared/rtc/common/RtcIdentity.h"
#include "common/SdpUtils.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "transport/IceConnection.h"

namespace yrtc {
namespace standalone {
namespace {

// RTCP packet types that handleRtcp acts on; a block of another type is only logged and stepped
// over.
constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kRtcpXr = 207;
constexpr int64_t kSecondMs = 1000;
// A second with fewer rendered pictures than this counts as a low-fps second: 4 counts, 5 does
// not.
constexpr int kLowFpsThreshold = 5;

// Registers the subscribe stream with the entry object when the library
// is loaded.
const bool kRegistered = [] {
    setPullStreamFactory([] { return std::unique_ptr<PullStreamBase>(new YaloRtcPullStream()); });
    return true;
}();

}  // namespace

// The no-media limit and the statistics intervals are differences between two readings of this
// clock, so its absolute value does not matter.
int64_t YaloRtcPullStream::now() { return rtc::TimeMillis(); }

YaloRtcPullStream::YaloRtcPullStream() : headerParser_(webrtc::RtpHeaderParser::Create()) {
    (void)kRegistered;
    // The parser fills in the audio level only for an extension registered by id. The id has to
    // match the sender's; the push stream also uses 1.
    headerParser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
}

YaloRtcPullStream::~YaloRtcPullStream() {
    RTC_LOG(LS_INFO) << "destruct pull stream,straemId:" << streamId_;
    // close returns early without a transport. When it runs in full it nulls the receiver and
    // track pointers, so the deletes below then do nothing.
    close();
    // Receivers of a subscribe that failed after making them.
    delete audioReceiver_;
    delete videoReceiver_;
    delete videoTrack_;
    delete audioTrack_;
}

// Call this before the connection comes up: onConnected looks for an observer once, and the
// statistics thread copies pointer and interval once at its start. The observer is not owned and
// must live until close has joined that thread. An interval of 500 leaves the previous value, 3000
// by default, in place.
void YaloRtcPullStream::setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    statisticsObserver_ = observer;
    // Rates are counted per whole second: shorter intervals are not kept.
    if (intervalMs >= 1000)
        statisticsIntervalMs_ = static_cast<uint32_t>(intervalMs);
}

// True means that signalling went through and connecting was attempted. Whether media flows is
// told later through AppData::onSubscribeResult, by the connect events or by the receive thread.
bool YaloRtcPullStream::subscribe(const std::string& streamId, int32_t renderHandle) {
    RTC_LOG(LS_INFO) << "subscribe stream:" << streamId;
    streamId_ = streamId;
    // Outside lite mode the server knows the stream by group and id: gid 7 and stream 42 give
    // 7_42. Callbacks to the host keep using the bare streamId_.
    streamName_ = AppData::liteMode ? streamId : yrtc::gid + "_" + streamId;
    try {
        ice_.reset(new IceConnection(this, false));
        serverAddress_ = HttpUtils::getRtcHost(streamName_, false);
        if (serverAddress_.empty()) {
            AppData::onSubscribeResult(-1, "get pull server ip fail", streamId_);
            // With ice_ empty again, a later close returns at once and sends the server no stop
            // request.
            ice_.reset();
            return false;
        }
        const std::string offer = HttpUtils::getOfferSdp(serverAddress_, streamName_, false);
        if (offer.empty()) {
            AppData::onSubscribeResult(-1, "subscribe fail,get offer sdp fail", streamId_);
            ice_.reset();
            return false;
        }
        SdpInfo info;
        info.parse(offer);
        info.dump();
        if (!ice_->start(info.host, info.port, info.iceUfrag, info.icePwd)) {
            AppData::onSubscribeResult(-1, "subscribe fail,ice start fail", streamId_);
            return false;
        }
        // The answer starts as a copy of the offer's parsed values, SSRCs included; only the ICE
        // credentials and the address are replaced by the local ones.
        SdpInfo answer = info;
        answer.iceUfrag = ice_->getLocalUfrag();
        answer.icePwd = ice_->getLocalPwd();
        answer.host = ice_->localIp();
        answer.port = ice_->localPort();
        if (!HttpUtils::sendAnswer(serverAddress_, answer.fillTemplate(false), streamName_, false)) {
            RTC_LOG(LS_ERROR) << "send answer failed";
            AppData::onSubscribeResult(-1, "subscribe fail,send answer fail", streamId_);
            return false;
        }
        // A zero SSRC in the offer keeps the member's default (10000 audio, 20000 video, 30000
        // retransmission), so handleRtp still has a value to compare with.
        if (info.audioSsrc) audioSsrc_ = info.audioSsrc;
        if (info.videoSsrc) videoSsrc_ = info.videoSsrc;
        if (info.videoRtxSsrc) rtxSsrc_ = info.videoRtxSsrc;

        // Receivers and tracks exist before the transport's threads start,
        // so the receive thread never sees one half made.
        audioTrack_ = new RemoteAudioTrack(streamId_);
        audioTrack_->setSsrc(audioSsrc_);
        RTC_LOG(LS_INFO) << "new a RemoteAudioRtpRtcp";
        // The receiver gets this object as its way out for RTCP, which arrives in sendRtcp.
        audioReceiver_ = new RemoteAudioRtpRtcp(audioTrack_, audioSsrc_, this, sendXrRrtr_);
        RTC_LOG(LS_INFO) << "new a video track";
        videoTrack_ = new RemoteVideoTrack(streamId_, renderHandle);
        // The video track is handed the audio track here, and close frees the video track first,
        // so it does not outlive the track it was given.
        videoTrack_->setAudioTrack(audioTrack_);
        RTC_LOG(LS_INFO) << "RemoteVideoRtpRtcp";
        videoReceiver_ = new RemoteVideoRtpRtcp(videoTrack_, videoSsrc_, rtxSsrc_, this, sendXrRrtr_);

        const bool connected = ice_->connect();
        RTC_LOG(LS_INFO) << "ice connect result:" << connected;
        return true;
    } catch (...) {
        // Whatever was thrown during the exchange becomes a failed result. Objects made before the
        // throw stay in the members for close or the destructor to free.
        AppData::onSubscribeResult(-1, "subscribe fail,find exception", streamId_);
        return false;
    }
}

// Takes effect only once subscribe has made the track; an earlier call is dropped and not
// remembered. muteVideo works the same way.
void YaloRtcPullStream::muteAudio(bool mute) {
    RTC_LOG(LS_INFO) << "mute audio:" << mute;
    if (audioTrack_) audioTrack_->setMute(mute);
}

void YaloRtcPullStream::muteVideo(bool mute) {
    RTC_LOG(LS_INFO) << "mute video:" << mute;
    if (videoTrack_) videoTrack_->setMute(mute);
}

// A second call finds ice_ null and returns. It joins the receive and statistics threads, so code
// running on either of them, such as the statistics observer, must not call it.
void YaloRtcPullStream::close() {
    if (!ice_) return;
    {
        // The flag changes under the queue's mutex so that the receive thread cannot test it, miss
        // the notify and then sleep out its full wait.
        std::lock_guard<std::mutex> lock(queueMutex_);
        running_.store(false);
    }
    datagramQueued_.notify_all();
    RTC_LOG(LS_INFO) << "unsubscribe stream:" << streamId_ << "disconnect ice";
    // The transport stops first (no more events or datagrams); it is freed
    // only after the receive thread, which sends RTCP through it, is gone.
    ice_->close();
    {
        std::lock_guard<std::mutex> lock(statisticsWaitMutex_);
        statisticsRunning_.store(false);
    }
    statisticsStop_.notify_all();
    if (statisticsThread_.joinable()) statisticsThread_.join();
    // Both threads read the receivers and tracks without a lock, so the deletes below have to wait
    // for these joins.
    if (receiveThread_.joinable()) receiveThread_.join();
    ice_.reset();
    delete audioReceiver_;
    audioReceiver_ = nullptr;
    delete videoReceiver_;
    videoReceiver_ = nullptr;
    delete videoTrack_;
    videoTrack_ = nullptr;
    delete audioTrack_;
    audioTrack_ = nullptr;
    if (!serverAddress_.empty()) {
        HttpUtils::stopStream(serverAddress_, yrtc::uid, streamName_, false);
        RTC_LOG(LS_INFO) << "send disconnect request to http server";
    }
}

void YaloRtcPullStream::onConnected() {
    RTC_LOG(LS_INFO) << "on pull stream connected";
    // A repeated connected event starts nothing: assigning to a thread object that is still
    // joinable would end the process.
    if (receiveThread_.joinable()) return;
    // Set before the thread starts, or receiveLoop could find it false and leave at once.
    running_.store(true);
    receiveThread_ = std::thread(&YaloRtcPullStream::receiveLoop, this);
    std::lock_guard<std::mutex> lock(observerMutex_);
    if (statisticsObserver_) {
        statisticsRunning_.store(true);
        statisticsThread_ = std::thread(&YaloRtcPullStream::statisticsThreadProc, this);
    }
}

void YaloRtcPullStream::onConnectFailed() {
    RTC_LOG(LS_INFO) << "on pull stream connect  fail";
    AppData::onSubscribeResult(-1, "subscribe fail,ice connnect fail", streamId_);
}

void YaloRtcPullStream::onDisconnected() {
    RTC_LOG(LS_INFO) << "on pull stream connect disconnected";
    AppData::onStreamDisconnect(-10001, "pull stream connect disconnected", streamId_);
}

void YaloRtcPullStream::onData(const uint8_t* data, int32_t length) {
    if (!data || length <= 0 || failed_.load()) return;
    // A datagram above the whole limit would not fit even in an empty queue, so it is refused
    // before older ones are thrown out for it.
    if (static_cast<size_t>(length) > kMaxQueuedBytes) return;
    std::vector<uint8_t> copy(data, data + length);
    int64_t gaveWay = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The oldest datagrams go until the new one fits. With a limit of 4194304 bytes, 4194000
        // queued and 1200 arriving, the sum 4195200 is too much, so the front is dropped.
        while (!packetQueue_.empty() && packetQueueBytes_ + copy.size() > kMaxQueuedBytes) {
            packetQueueBytes_ -= packetQueue_.front().size();
            packetQueue_.pop_front();
            ++gaveWay;
        }
        packetQueueBytes_ += copy.size();
        packetQueue_.push_back(std::move(copy));
    }
    datagramQueued_.notify_one();
    if (gaveWay == 0) return;
    // fetch_add returns the count before the addition, so gaveWay is added again to get the new
    // total.
    const int64_t total = droppedQueued_.fetch_add(gaveWay) + gaveWay;
    // One line at the first drop and one per thousand after it.
    if (total == gaveWay || total / 1000 != (total - gaveWay) / 1000)
        RTC_LOG(LS_WARNING) << "receive queue full, datagrams dropped:" << total << " streamId:" << streamId_;
}

size_t YaloRtcPullStream::queuedDatagrams() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return packetQueue_.size();
}

size_t YaloRtcPullStream::queuedBytes() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return packetQueueBytes_;
}

// RTCP made while the transport is not connected is dropped without notice to the receiver that
// made it.
void YaloRtcPullStream::sendRtcp(const uint8_t* data, size_t length) {
    if (ice_ && ice_->getState() == IceConnection::kConnected)
        ice_->sendData(data, static_cast<int32_t>(length));
}

void YaloRtcPullStream::receiveLoop() {
    RTC_LOG(LS_INFO) << "process recv rtp rtcp data thread start,streamId:" << streamId_;
    // The no-media limit runs from the start of this thread, that is from the connection and not
    // from the call to subscribe.
    const int64_t start = now();
    while (running_.load()) {
        std::vector<uint8_t> datagram;
        bool have = false;
        {
            // An empty queue sleeps until a datagram comes; before the first
            // media it looks at the clock every 10 ms for the no-media limit.
            std::unique_lock<std::mutex> lock(queueMutex_);
            // Testing the queue in the predicate also covers datagrams that came before the wait
            // began, whose notify nobody heard.
            const auto ready = [this] { return !packetQueue_.empty() || !running_.load(); };
            if (firstMediaSeen_.load())
                datagramQueued_.wait_for(lock, std::chrono::milliseconds(200), ready);
            else
                datagramQueued_.wait_for(lock, std::chrono::milliseconds(10), ready);
            if (!packetQueue_.empty()) {
                // The datagram is moved out under the lock but handled after it is released, so
                // slow handling does not block onData.
                datagram = std::move(packetQueue_.front());
                packetQueue_.pop_front();
                packetQueueBytes_ -= datagram.size();
                have = true;
            }
        }
        if (!have) {
            // Looked at only when the queue was empty. At 2000 ms the wait goes on, at 2001 ms it
            // ends; RTCP alone does not count as media.
            if (!firstMediaSeen_.load() && now() - start > kNoMediaLimitMs) {
                // Datagrams are no longer taken: nobody would handle them.
                failed_.store(true);
                {
                    std::lock_guard<std::mutex> lock(queueMutex_);
                    packetQueue_.clear();
                    packetQueueBytes_ = 0;
                }
                AppData::onSubscribeResult(-1, "1 second no audio or video", streamId_);
                // Only the loop ends here. The thread stays joinable, so a later onConnected
                // starts no second one, and close still joins it.
                break;
            }
            continue;
        }
        handleDatagram(datagram.data(), datagram.size());
    }
    RTC_LOG(LS_INFO) << "process recv rtp rtcp data thread stop,streamId:" << streamId_;
}

void YaloRtcPullStream::handleDatagram(const uint8_t* data, size_t length) {
    // RTP and RTCP arrive over the same transport, so the header has to tell them apart before
    // either parser runs.
    if (webrtc::RtpHeaderParser::IsRtcp(data, length))
        handleRtcp(data, length);
    else
        handleRtp(data, length);
}

void YaloRtcPullStream::handleRtcp(const uint8_t* data, size_t length) {
    RTC_LOG(LS_VERBOSE) << "recv rtcp pkt,len:" << length;
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    bool first = true;
    webrtc::rtcp::CommonHeader block;
    while (p < end) {
        // One datagram may hold several RTCP blocks. A bad block ends the walk, since the next
        // start is unknown, but blocks before it have taken effect; only a bad first block is
        // logged as an error.
        if (!block.Parse(p, static_cast<size_t>(end - p))) {
            if (first) RTC_LOG(LS_ERROR) << "Incoming invalid RTCP packet";
            return;
        }
        first = false;
        RTC_LOG(LS_VERBOSE) << "rtcp len:" << length << " rtcp type:" << static_cast<int>(block.type());
        switch (block.type()) {
            case kRtcpSr: {
                webrtc::rtcp::SenderReport sr;
                // This break leaves only the switch: a sender report that does not parse is
                // skipped and the walk goes on with the next block.
                if (!sr.Parse(block)) break;
                if (sr.sender_ssrc() == audioSsrc_) {
                    if (audioReceiver_) audioReceiver_->onSenderReport(sr);
                } else if (sr.sender_ssrc() == videoSsrc_) {
                    if (videoReceiver_) videoReceiver_->onSenderReport(sr);
                } else {
                    RTC_LOG(LS_ERROR) << "invalide ssrc of rtcp send report:" << sr.sender_ssrc();
                }
                break;
            }
            case kRtcpBye: {
                webrtc::rtcp::Bye bye;
                if (!bye.Parse(block)) break;
                // A BYE is passed on to the host and stops nothing here; transport and threads run
                // on until close.
                if (AppData::hasStreamDisconnectCallback())
                    AppData::onStreamDisconnect(-10001, bye.reason(), streamId_);
                break;
            }
            case kRtcpXr: {
                webrtc::rtcp::ExtendedReports xr;
                if (!xr.Parse(block)) break;
                if (xr.sender_ssrc() == audioSsrc_) {
                    if (audioReceiver_) audioReceiver_->onExtendedReports(xr);
                } else if (xr.sender_ssrc() == videoSsrc_) {
                    if (videoReceiver_) videoReceiver_->onExtendedReports(xr);
                } else {
                    RTC_LOG(LS_ERROR) << "invalide ssrc of rtcp send report:" << xr.sender_ssrc();
                }
                break;
            }
            default:
                RTC_LOG(LS_INFO) << "rtcp type:" << static_cast<int>(block.type());
                break;
        }
        p = block.NextPacket();
    }
}

void YaloRtcPullStream::handleRtp(const uint8_t* data, size_t length) {
    webrtc::RTPHeader header;
    if (!headerParser_->Parse(data, length, &header)) {
        RTC_LOG(LS_ERROR) << "parse rtp packet error,len:" << length;
        return;
    }
    // What remains after header and padding: 1200 bytes with a 20-byte header and no padding count
    // as 1180. The sum is signed, so an odd packet gives a negative number, which the checks below
    // leave out.
    const int64_t payload =
        static_cast<int64_t>(length) - static_cast<int64_t>(header.headerLength) - header.paddingLength;
    const uint32_t ssrc = header.ssrc;
    if (ssrc == audioSsrc_) {
        audioLevel_.store(static_cast<float>(header.extension.audioLevel));
        if (!audioReceiver_) {
            droppedBeforeReceivers_.fetch_add(1);
            return;
        }
        audioReceiver_->onRtpPacket(data, length, header);
        if (payload > 0) audioPayloadBytes_.fetch_add(static_cast<uint32_t>(payload));
    } else if (ssrc == videoSsrc_ || ssrc == rtxSsrc_) {
        if (!videoReceiver_) {
            droppedBeforeReceivers_.fetch_add(1);
            return;
        }
        // Packets on the retransmission SSRC go to the video receiver too, and their bytes count
        // towards the video bitrate.
        videoReceiver_->onRtpPacket(data, length, header, false);
        if (payload > 0) videoPayloadBytes_.fetch_add(static_cast<uint32_t>(payload));
    } else {
        RTC_LOG(LS_ERROR) << "invalide rtp ssrc:" << ssrc;
        return;
    }
    // Reports success once, at the first audio or video packet; a retransmission alone does not
    // count. Setting the flag also ends the no-media limit in receiveLoop and lengthens its waits.
    if ((ssrc == audioSsrc_ || ssrc == videoSsrc_) && !firstMediaSeen_.load()) {
        firstMediaSeen_.store(true);
        AppData::onSubscribeResult(0, "success", streamId_);
    }
}

// The statistics thread's pause between looks at the clock: 10 ms (the
// second's low-rate count and the report need no finer step), or less when
// the stream closes.
void YaloRtcPullStream::waitStatistics() {
    std::unique_lock<std::mutex> lock(statisticsWaitMutex_);
    statisticsStop_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !statisticsRunning_.load(); });
}

void YaloRtcPullStream::statisticsThreadProc() {
    int64_t lastStatisticsMs = now();
    int64_t lastSecondMs = lastStatisticsMs;
    int lowFpsSeconds = 0;
    IStreamStatisticsObserver* observer;
    uint32_t intervalMs;
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observer = statisticsObserver_;
        intervalMs = statisticsIntervalMs_;
    }
    // At least 1, since the rates below divide by it; 3000 ms gives 3.
    const int seconds = static_cast<int>(intervalMs / 1000) > 0 ? static_cast<int>(intervalMs / 1000) : 1;
    while (statisticsRunning_.load()) {
        const int64_t t = now();
        if (t - lastSecondMs >= kSecondMs) {
            if (videoTrack_ && videoTrack_->takeRenderedCount(true) < kLowFpsThreshold) ++lowFpsSeconds;
            // The next second starts from the time of this look, so a late look counts as one
            // second and is not made up for.
            lastSecondMs = t;
        }
        if (t - lastStatisticsMs < static_cast<int64_t>(intervalMs)) {
            waitStatistics();
            continue;
        }
        // Moved on before the pointer check, so an interval that cannot be reported is skipped and
        // not tried again on the next round.
        lastStatisticsMs = t;
        if (!videoTrack_ || !audioTrack_ || !videoReceiver_ || !observer) {
            waitStatistics();
            continue;
        }
        RtcStreamStats stats;
        stats.lossFraction = videoReceiver_->lastFractionLost();
        stats.rtt = 0;
        stats.fps = videoTrack_->takeReceivedCount() / seconds;
        stats.vdecFps = videoTrack_->decodedCount() / seconds;
        stats.vrndFps = videoTrack_->takeRenderedCount(false) / seconds;
        // 8ull makes the product 64 bits wide, so large byte counts do not overflow. 750000 bytes
        // in 3 s are 6000000 bits, which gives 2000 kbit/s.
        stats.videoBitrate = static_cast<int32_t>(videoPayloadBytes_.load() * 8ull / seconds / 1000);
        stats.afps = audioTrack_->takeReceivedCount() / seconds;
        stats.adecFps = audioTrack_->decodedCount() / seconds;
        stats.arndFps = audioTrack_->takePlayedCount() / seconds;
        stats.audioBitrate = static_cast<int32_t>(audioPayloadBytes_.load() * 8ull / seconds / 1000);
        stats.audioLevel = audioLevel_.load();
        stats.lowFpsSeconds = lowFpsSeconds;
        RTC_LOG(LS_INFO) << "pull streamId:" << streamId_ << ",audio bitrate:" << stats.audioBitrate
                         << ",video bitrate:" << stats.videoBitrate << ",fps:" << stats.fps
                         << ",vdecFps:" << stats.vdecFps << ",vrndFps:" << stats.vrndFps
                         << ",audio level:" << stats.audioLevel << ",afps:" << stats.afps
                         << ",adecFps:" << stats.adecFps << ",arndFps:" << stats.arndFps
                         << ",audio delay:" << audioTrack_->getAudioDelay();
        // Runs on this thread with a pointer to a local, so the observer must copy what it wants
        // to keep after the call.
        observer->onStreamStatistics(streamId_, &stats);
        videoPayloadBytes_.store(0);
        audioPayloadBytes_.store(0);
        lowFpsSeconds = 0;
    }
}

}  // namespace standalone
}  // namespace yrtc
