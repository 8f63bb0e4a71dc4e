/*
 * Plays one subscribed stream: subscribe runs the HTTP signalling, opens the ICE transport and
 * builds the receivers and tracks. onData queues copies of the datagrams; the play thread takes
 * them out, tells RTCP from RTP and hands them to the audio or video receiver by SSRC. A second
 * thread, started when an observer is set, turns the tracks' counters into periodic statistics.
 * lifeMutex_ guards the transport pointer and the closing flag, while receiversReady_ keeps both
 * threads off the receivers until they exist. close takes everything down in a fixed order.
 */
#include "ori/YaloRtcPullStreamOri.h"

#include <chrono>
#include <cstring>

#include "media_shared/rtc/common/AppData.h"
#include "common/HttpUtils.h"
#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "ori/IceConnection.h"
#include "ori/RemoteAudioRtpRtcpOri.h"
#include "ori/RemoteAudioTrackOri.h"
#include "ori/RemoteVideoRtpRtcpOri.h"
#include "ori/RemoteVideoTrackOri.h"
#include "ori/RtpDataBufferPool.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace yrtc {

namespace {
// RTCP packet types that handleRtcp tells apart; other types are only logged.
constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kRtcpXr = 207;
// Passed to both receivers' constructors; handleRtcp hands them extended reports without looking
// at it.
constexpr bool kExtendedReports = true;
}  // namespace

// Takes a pooled buffer for the packet's lifetime. length must not exceed
// RtpDataBufferPool::kBufferSize, since the copy itself checks nothing; onData tests the size
// before it gets here.
YaloRtcPullStreamOri::RtpData::RtpData(const uint8_t* data, int length)
    : buffer_(RtpDataBufferPool::instance().acquire()), length_(length) {
    memcpy(buffer_, data, static_cast<size_t>(length));
}

YaloRtcPullStreamOri::RtpData::~RtpData() { RtpDataBufferPool::instance().release(buffer_); }

int64_t YaloRtcPullStreamOri::now() { return rtc::TimeMillis(); }

YaloRtcPullStreamOri::YaloRtcPullStreamOri(int roomKind, int quality)
    : roomKind_(roomKind), quality_(quality), parser_(webrtc::RtpHeaderParser::Create()) {
    // Zero point for the host, first-RTP and first-video spans in reportTiming, so time between
    // construction and subscribe counts in them.
    constructMs_ = now();
    // handleRtp reads header.extension.audioLevel, which the parser fills only for a registered
    // extension; the id 1 has to match the one the sender puts in its packets.
    parser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
}

YaloRtcPullStreamOri::~YaloRtcPullStreamOri() {
    RTC_LOG(LS_INFO) << "destruct pull stream,streamId:" << uid_;
    // Does nothing when no transport was made or close has already run. After a full close the
    // four pointers are null and the deletes below have no effect.
    close();
    // Objects of a road that failed before the transport existed.
    delete m_audioRtpRtcp;
    delete m_videoRtpRtcp;
    delete m_videoTrack;
    delete m_audioTrack;
}

void YaloRtcPullStreamOri::setStatisticsObserver(IStreamStatisticsObserver* observer, int intervalMs) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_ = observer;
    // Zero or a negative interval keeps the previous one. The statistics thread copies the
    // interval and the observer once at its start, so later changes do not reach a running loop.
    if (intervalMs > 0) reportIntervalMs_ = intervalMs;
}

// Builds the name used in the signalling requests. With gid "12", uid "7" and quality 1 it is
// "12_7_hd"; in lite mode the group part is left out, giving "7_hd".
void YaloRtcPullStreamOri::buildStreamName() {
    const bool lite = AppData::liteMode;
    m_streamName = lite ? uid_ : gid + "_" + uid_;
    if (quality_ == 1) m_streamName += "_hd";
}

// Reports the error to the application and returns false, so that subscribe can report and leave
// in one statement.
bool YaloRtcPullStreamOri::fail(int code, const std::string& message) {
    AppData::onSubscribeResult(code, message, uid_);
    return false;
}

// Runs the signalling on the caller's thread and returns true once the transport is started. True
// does not mean that media flows: the application gets code 0 from handleRtp with the first media
// packet, or an error code from the later events.
bool YaloRtcPullStreamOri::subscribe(const std::string& uid, void* render, bool retweet) {
    subscribeMs_ = now();
    RTC_LOG(LS_INFO) << "subscribe stream:" << uid;
    uid_ = uid;
    buildStreamName();
    // Both strings are cleared because the host lookup gets them as arguments and the checks below
    // read ssp_ as this lookup's answer.
    m_forceMode.clear();
    ssp_.clear();
    try {
        host_ = HttpUtils::getRtcHost(m_streamName, false, roomKind_, country_, city_, isp_, retweet, mode_,
                                      m_forceMode, ssp_);
        // The lookup can answer with this word in place of a host, so it has to be caught before
        // host_ is used as an address.
        if (host_ == "useRtmps") return fail(-21, "get pull rtmps");
        if (role == 0 || role == 2) {
            if (ssp_.empty()) return fail(-303, "pull stream id not exist");
            if (ssp_ == "zego") return fail(-304, "pull stream ssp is zego");
        }
        discoveryMs_ = now();
        if (host_.empty()) return fail(-301, "get pull server ip fail" + host_);

        int errNo = 0;
        std::string offer = HttpUtils::getOfferSdp(host_, m_streamName, false, roomKind_, errNo, false, "", mode_);
        // Error -7 leads to one more round: the mode is forced to "live", a new host is looked up
        // and the offer is requested from that host. There is no third round; an offer that is
        // still empty ends in -401.
        if (errNo == -7) {
            m_forceMode = "live";
            host_ = HttpUtils::getRtcHost(m_streamName, false, roomKind_, country_, city_, isp_, retweet, mode_,
                                          m_forceMode, ssp_);
            if (host_.empty()) {
                RTC_LOG(LS_INFO) << "getRtcHost failed! m_forceMode = " << m_forceMode;
                return fail(-1, "get pull server ip fail");
            }
            offer = HttpUtils::getOfferSdp(host_, m_streamName, false, roomKind_, errNo, false, "", mode_);
        }
        if (offer.empty()) return fail(-401, "subscribe fail,get offer sdp fail" + host_);

        offerMs_ = now();
        SdpInfo info;
        SdpUtils::parse(info, offer);
        SdpUtils::dump(info);
        IceConnection* transport = nullptr;
        {
            std::lock_guard<std::mutex> lock(lifeMutex_);
            // A stream has one transport at most, so a second subscribe on a connected object ends
            // here, as does one that comes after close has begun.
            if (closing_ || transport_) return fail(-402, "subscribe fail,ice start fail" + host_);
            transport_ = new IceConnection(this, false);
            // The local copy lets open and start run without lifeMutex_, which onConnected and the
            // other transport events need for themselves.
            transport = transport_;
        }
        // Only close deletes the transport, and close is not called while
        // the caller's subscribe runs.
        if (!transport->open(info.host, info.port, info.ice_ufrag, info.ice_pwd)) {
            return fail(-402, "subscribe fail,ice start fail" + host_);
        }

        // The answer starts as a copy of the offer, so the SSRCs and other fields carry over; only
        // the ICE credentials and the address are replaced by the local ones. They can be read
        // only after open has succeeded.
        SdpInfo answer = info;
        answer.ice_ufrag = transport->localUfrag();
        answer.ice_pwd = transport->localPwd();
        answer.host = transport->localIp();
        answer.port = transport->localPort();
        const std::string answerSdp = SdpUtils::fillTemplate(answer, false, false);
        if (!HttpUtils::sendAnswer(host_, answerSdp, m_streamName, false, roomKind_, "", mode_)) {
            RTC_LOG(LS_ERROR) << "send answer failed" << " m_streamName = " << m_streamName;
            return fail(-403, "subscribe fail,send answer fail" + host_);
        }

        // A zero SSRC means the offer named none, and the member keeps the value it had.
        if (info.audio_ssrc) audioSsrc_ = info.audio_ssrc;
        if (info.video_ssrc) videoSsrc_ = info.video_ssrc;
        if (info.video_rtx_ssrc) rtxSsrc_ = info.video_rtx_ssrc;

        std::shared_ptr<RoomConfig> config = roomConfig();
        // Without a room configuration, or with a rate of zero or less in it, audio is received at
        // 48000 Hz.
        const int sampleRate = config && config->samplesPerSec > 0 ? config->samplesPerSec : 48000;
        RTC_LOG(LS_INFO) << "new a RemoteAudioTrack";
        // Tracks come before the receivers that are given their pointers, and the audio track
        // before the video track, which times its pictures by the audio being heard.
        m_audioTrack = new RemoteAudioTrackOri(uid_);
        m_audioTrack->setSsrc(audioSsrc_);
        RTC_LOG(LS_INFO) << "new a RemoteAudioRtpRtcp";
        m_audioRtpRtcp = new RemoteAudioRtpRtcpOri(m_audioTrack, audioSsrc_, this, kExtendedReports, sampleRate);
        RTC_LOG(LS_INFO) << "new a video track";
        m_videoTrack = new RemoteVideoTrackOri(uid_, render);
        m_videoTrack->setSsrcs(videoSsrc_, rtxSsrc_);
        m_videoTrack->setAudioTrack(m_audioTrack);
        RTC_LOG(LS_INFO) << "RemoteVideoRtpRtcp" << " m_streamName = " << m_streamName;
        m_videoRtpRtcp = new RemoteVideoRtpRtcpOri(m_videoTrack, videoSsrc_, rtxSsrc_, this, kExtendedReports);
        RTC_LOG(LS_INFO) << "new a RemoteVideoRtpRtcp finished" << " m_streamName = " << m_streamName;
        // Set only after all four objects exist: the play and statistics threads test this flag
        // before they touch the pointers.
        receiversReady_.store(true);

        // Started last, when the answer has been accepted and the receivers can take media.
        transport->start();
        RTC_LOG(LS_INFO) << "ice connect result:" << 1 << " m_streamName = " << m_streamName;
        return true;
    } catch (...) {
        // Whatever is thrown on the way becomes error -1. A transport already made stays in
        // transport_ and is released by close.
        return fail(-1, "subscribe fail,find exception" + host_);
    }
}

void YaloRtcPullStreamOri::onConnected() {
    // Holding the lock while the threads are created means that close either sees both thread
    // objects complete or has set closing_ first, in which case none is started.
    std::lock_guard<std::mutex> lock(lifeMutex_);
    if (closing_ || !transport_) return;
    if (running_.load()) return;  // one receive thread per stream
    RTC_LOG(LS_INFO) << "on pull stream connected" << " m_streamName = " << m_streamName;
    connectedMs_.store(now());
    // Must be true before the thread starts, or playLoop could find it false and end at once.
    running_.store(true);
    m_playThread = std::thread(&YaloRtcPullStreamOri::playLoop, this);
    bool observed;
    {
        std::lock_guard<std::mutex> olock(observerMutex_);
        observed = observer_ != nullptr;
    }
    // An observer set after this point gets no periodic statistics for the connection, though
    // reportTiming still finds it at close.
    if (observed) {
        statisticsRunning_.store(true);
        m_statisticsThread = std::thread(&YaloRtcPullStreamOri::statisticsLoop, this);
    }
}

void YaloRtcPullStreamOri::onConnectFail() {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // Once close has begun, a failure is no longer reported to the application.
    if (closing_ || !transport_) return;
    RTC_LOG(LS_INFO) << "on pull stream connect  fail" << " m_streamName = " << m_streamName;
    AppData::onSubscribeResult(-404, "subscribe fail,ice connnect fail" + host_, uid_);
}

void YaloRtcPullStreamOri::onDisconnected() {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // Only reports the loss; the threads and the transport stay until close is called.
    if (closing_ || !transport_) return;
    RTC_LOG(LS_INFO) << "on pull stream connect disconnected " << m_streamName;
    AppData::onStreamDisconnect(-406, "pull stream connect disconnected", uid_);
}

// Runs for each datagram from the transport. The bytes are copied before the queue lock is taken,
// so the caller's buffer is not needed after the return and playLoop is held up only for the queue
// operation.
void YaloRtcPullStreamOri::onData(const uint8_t* data, int length) {
    if (!data || length < kMinDatagram || length > kMaxDatagram) {
        RTC_LOG(LS_ERROR) << "udp data invalide ,len:" << length << " m_streamName = " << m_streamName;
        return;
    }
    auto packet = std::make_shared<RtpData>(data, length);
    bool droppedOne = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queue_.size() >= kMaxQueuedPackets) {
            // When the queue is full the oldest packet gives way to the new one, which keeps the
            // delay bounded; its buffer goes back to the pool.
            queue_.pop_front();
            droppedOne = true;
        }
        queue_.push_back(std::move(packet));
    }
    if (droppedOne) {
        const int64_t n = dropped_.fetch_add(1) + 1;
        // Logs the first drop and then the 1000th, 2000th and so on, so that a long overload does
        // not flood the log.
        if (n == 1 || n % 1000 == 0) {
            RTC_LOG(LS_WARNING) << "receive queue full, datagrams dropped:" << n << " m_streamName = " << m_streamName;
        }
    }
}

void YaloRtcPullStreamOri::sendRtcp(const uint8_t* data, size_t length) {
    // Runs on the receive thread, which close joins only after it has taken
    // the transport away under the lifecycle lock.
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // Reports are dropped without notice while the connection is not up. The lock is kept during
    // send so that close cannot take the transport away and delete it in the middle.
    if (closing_ || !transport_ || transport_->state() != IceConnection::kConnected) return;
    transport_->send(data, static_cast<int>(length));
}

// The receive thread: it empties the queue without pausing and sleeps 1 ms only when there is
// nothing to take. Packets still queued when running_ turns false are left for close to discard.
void YaloRtcPullStreamOri::playLoop() {
    RTC_LOG(LS_INFO) << "process recv rtp rtcp data thread start,streamId:" << uid_ << " m_streamName = " << m_streamName;
    const int64_t start = now();
    bool noMediaReported = false;
    while (running_.load()) {
        std::shared_ptr<RtpData> packet;
        size_t left = 0;
        // Packets that arrive before subscribe has built the receivers stay queued, since handling
        // them needs those objects.
        if (receiversReady_.load()) {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!queue_.empty()) {
                packet = std::move(queue_.front());
                queue_.pop_front();
                left = queue_.size();
            }
        }
        if (packet) {
            // left is the count after this packet was removed. A long queue is only logged here;
            // onData does the dropping.
            if (left > kOverstackPackets) {
                RTC_LOG(LS_INFO) << "rtpdata overstack, current receive rtp queue size:" << left
                                 << " m_streamName = " << m_streamName;
            }
            // Called with the queue lock released, so onData can go on adding packets during the
            // handling.
            handlePacket(*packet);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Tested only on passes that found no packet. The flag limits the report to one per
        // thread, and RTX packets do not count as media here.
        if (!noMediaReported && !firstMedia_.load() && now() - start > kNoMediaLimitMs) {
            RTC_LOG(LS_INFO) << "process recv rtp rtcp data thread onSubscribeResult failed! streamId= " << uid_
                             << " m_streamName = " << m_streamName;
            AppData::onSubscribeResult(-405, "1 second no audio or video" + host_, uid_);
            // Media that come later are still played.
            noMediaReported = true;
        }
    }
    RTC_LOG(LS_INFO) << "process recv rtp rtcp data thread stop! streamId= " << uid_ << " m_streamName = " << m_streamName;
}

void YaloRtcPullStreamOri::handlePacket(const RtpData& packet) {
    const size_t length = static_cast<size_t>(packet.length());
    if (webrtc::RtpHeaderParser::IsRtcp(packet.data(), length)) {
        handleRtcp(packet.data(), length);
    } else {
        handleRtp(packet.data(), length);
    }
}

void YaloRtcPullStreamOri::handleRtcp(const uint8_t* data, size_t length) {
    RTC_LOG(LS_VERBOSE) << "recv rtcp pkt,len:" << length;
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    bool first = true;
    webrtc::rtcp::CommonHeader block;
    // One datagram may hold several RTCP blocks back to back. A sender report followed by an
    // extended report takes two passes, with p moved to the end of the block each time.
    while (p < end) {
        if (!block.Parse(p, static_cast<size_t>(end - p))) {
            // Only a bad first block is logged. Bytes that do not parse after a good block end the
            // loop quietly, and the blocks before them have already been handled.
            if (first) RTC_LOG(LS_ERROR) << "Incoming invalid RTCP packet";
            return;
        }
        first = false;
        RTC_LOG(LS_VERBOSE) << "rtcp len:" << block.packet_size() << " rtcp type:" << int(block.type())
                            << " m_streamName = " << m_streamName;
        switch (block.type()) {
            case kRtcpSr: {
                webrtc::rtcp::SenderReport sr;
                if (!sr.Parse(block)) {
                    RTC_LOG(LS_ERROR) << "parse sr error";
                    // A damaged sender report gives up the rest of the datagram, while a damaged
                    // extended report below is skipped and the next block is still read.
                    return;
                }
                if (sr.sender_ssrc() == audioSsrc_) {
                    m_audioRtpRtcp->handleSenderReport(sr);
                } else if (sr.sender_ssrc() == videoSsrc_) {
                    m_videoRtpRtcp->handleSenderReport(sr);
                } else {
                    RTC_LOG(LS_ERROR) << "invalide ssrc of rtcp send report:" << sr.sender_ssrc();
                }
                break;
            }
            case kRtcpBye:
                // A BYE does not end the stream; that is left to onDisconnected and close.
                break;
            case kRtcpXr: {
                webrtc::rtcp::ExtendedReports xr;
                if (!xr.Parse(block)) {
                    RTC_LOG(LS_ERROR) << "parse extended report error";
                    break;
                }
                if (xr.sender_ssrc() == audioSsrc_) {
                    m_audioRtpRtcp->handleExtendedReport(xr);
                } else if (xr.sender_ssrc() == videoSsrc_) {
                    m_videoRtpRtcp->handleExtendedReport(xr);
                } else {
                    RTC_LOG(LS_ERROR) << "invalide ssrc of rtcp send report:" << xr.sender_ssrc();
                }
                break;
            }
            default:
                RTC_LOG(LS_INFO) << "rtcp type:" << int(block.type());
                break;
        }
        p = block.NextPacket();
    }
}

void YaloRtcPullStreamOri::handleRtp(const uint8_t* data, size_t length) {
    webrtc::RTPHeader header;
    if (!parser_->Parse(data, length, &header)) {
        badDatagramLog_.logBadDatagram(data, length);
        return;
    }
    // Media bytes without header and padding: a 1200-byte packet with a 12-byte header and 4 bytes
    // of padding counts 1184. Packets with no payload add nothing to the bitrate.
    const int payload = static_cast<int>(length) - static_cast<int>(header.headerLength) -
                        static_cast<int>(header.paddingLength);
    // The video receiver rewrites an RTX packet's header into the original's:
    // the first-media rule looks at the SSRC it came on.
    const uint32_t ssrc = header.ssrc;
    if (ssrc == audioSsrc_) {
        audioLevel_.store(static_cast<float>(header.extension.audioLevel));
        m_audioRtpRtcp->onRtpPacket(data, length, header);
        if (payload > 0) audioPayloadBytes_.fetch_add(payload);
    } else if (ssrc == videoSsrc_ || ssrc == rtxSsrc_) {
        m_videoRtpRtcp->onRtpPacket(data, length, header, false);
        if (payload > 0) videoPayloadBytes_.fetch_add(payload);
    } else {
        RTC_LOG(LS_ERROR) << "invalide rtp ssrc:" << header.ssrc;
        RTC_LOG(LS_ERROR) << "invalide rtp payloadType:" << int(header.payloadType);
        RTC_LOG(LS_ERROR) << "invalide rtp sequenceNumber:" << header.sequenceNumber;
        RTC_LOG(LS_ERROR) << "invalide rtp timestamp:" << header.timestamp;
        return;
    }
    // The first audio or video packet reports success, with the host as message, and does so once
    // per connection. It can follow a -405 from playLoop when media come late.
    if ((ssrc == audioSsrc_ || ssrc == videoSsrc_) && !firstMedia_.load()) {
        firstMedia_.store(true);
        firstMediaMs_.store(now());
        AppData::onSubscribeResult(0, host_, uid_);
    }
}

// Counts stalls and reports rates to the observer. It polls every millisecond, so that close waits
// only briefly for it to end.
void YaloRtcPullStreamOri::statisticsLoop() {
    RTC_LOG(LS_INFO) << "start statisticsThreadProc" << " m_streamName = " << m_streamName;
    while (statisticsRunning_.load() && !receiversReady_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // close can come before the receivers are ready, and then there are no tracks to read.
    if (!statisticsRunning_.load()) return;
    int64_t lastReport = now();
    int64_t lastBreakCheck = lastReport;
    videoPayloadBytes_.store(0);
    audioPayloadBytes_.store(0);
    int videoBreaks = 0;
    int audioBreaks = 0;
    // Reads and discards what the tracks have counted so far, so the first report starts from
    // zero.
    m_videoTrack->takeReceivedCount();
    m_videoTrack->takeRenderedCount(false);
    m_audioTrack->takeReceivedCount();
    m_audioTrack->takePlayedCount();
    int intervalMs;
    IStreamStatisticsObserver* observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        intervalMs = reportIntervalMs_;
        observer = observer_;
    }
    // Rates are per whole second of the interval; a sub-second interval
    // counts as one second.
    const int d = intervalMs / 1000 > 0 ? intervalMs / 1000 : 1;
    while (statisticsRunning_.load()) {
        if (!firstMedia_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int64_t t = now();
        if (t - lastBreakCheck >= kBreakCheckPeriodMs) {
            // The count is read first because reading also clears it, which has to happen at each
            // check. Video counts as stalled only after a first picture has been shown, so the
            // wait for that picture is no stall.
            if (m_videoTrack->takeRenderedCount(true) < kVideoBreakThreshold && m_videoTrack->hasShownFrame())
                ++videoBreaks;
            if (m_audioTrack->takePlayedCount() < kAudioBreakThreshold) ++audioBreaks;
            lastBreakCheck = t;
        }
        if (t - lastReport < intervalMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        lastReport = t;
        PushStreamStatistics r;
        r.videoFps = m_videoTrack->takeReceivedCount() / d;
        r.videoDecodeFps = m_videoTrack->decodedCount() / d;
        r.videoRenderFps = m_videoTrack->takeRenderedCount(false) / d;
        // Bytes to kilobits per second: 250000 bytes with d = 2 are 2000000 bits, 1000000 per
        // second, 1000 kbps.
        r.videoKbps = videoPayloadBytes_.load() * 8 / d / 1000;
        r.audioPacketRate = m_audioTrack->takeReceivedCount() / d;
        r.audioDecodeRate = m_audioTrack->decodedCount() / d;
        r.audioPlayRate = m_audioTrack->takePlayedCount() / d;
        r.audioKbps = audioPayloadBytes_.load() * 8 / d / 1000;
        r.audioLevel = audioLevel_.load();
        r.videoFractionLost = m_videoRtpRtcp->lastFractionLost();
        r.audioFractionLost = m_audioRtpRtcp->lastFractionLost();
        r.videoJitter = m_videoRtpRtcp->lastJitter();
        r.audioJitter = m_audioRtpRtcp->lastJitter();
        r.rttMs = m_videoRtpRtcp->rtt();
        r.videoStallSeconds = videoBreaks;
        r.audioStallSeconds = audioBreaks;
        RTC_LOG(LS_INFO) << "pull streamId:" << uid_ << ",audio bitrate:" << r.audioKbps
                         << ",video bitrate:" << r.videoKbps << ",fps:" << r.videoFps << ",vdecFps:" << r.videoDecodeFps
                         << ",vrndFps:" << r.videoRenderFps << ",audio level:" << r.audioLevel
                         << ",afps:" << r.audioPacketRate << ",adecFps:" << r.audioDecodeRate
                         << ",arndFps:" << r.audioPlayRate << ",audio delay:" << m_audioTrack->bufferedMs()
                         << ",videoBreakCount:" << videoBreaks << " m_streamName = " << m_streamName;
        // Called without observerMutex_, on this thread; close joins the thread, so it waits for a
        // callback that is still running.
        observer->onStreamStatistics(uid_, r);
        videoPayloadBytes_.store(0);
        audioPayloadBytes_.store(0);
        videoBreaks = 0;
        audioBreaks = 0;
    }
}

// Sends the connection's timing to the observer. close calls it before it resets the time stamps
// and deletes the video track, as both are read here.
void YaloRtcPullStreamOri::reportTiming() {
    IStreamStatisticsObserver* observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observer = observer_;
    }
    const int64_t connected = connectedMs_.load();
    const int64_t firstMedia = firstMediaMs_.load();
    TimeStatistics s;
    auto span = [](int64_t later, int64_t earlier) {
        // -1 stands for a step that was not reached or took no measurable time: 1000 to 1500 gives
        // 500, 1000 to 1000 gives -1.
        return (later >= 0 && earlier >= 0 && later > earlier) ? static_cast<int>(later - earlier) : -1;
    };
    if (m_videoTrack && m_videoTrack->hasShownFrame()) {
        firstVideoMs_ = m_videoTrack->firstFrameTime();
        s.firstVideoAbsTime = firstVideoMs_;
        s.lastVideoAbsTime = m_videoTrack->lastFrameTime();
    }
    s.rtcHostElapsed = span(discoveryMs_, constructMs_);
    // The offer and ICE spans count from the step before them, the others from construction.
    s.sdpOfferElapsed = span(offerMs_, discoveryMs_);
    s.iceElapsed = span(connected, offerMs_);
    s.firstRtpElapsed = span(firstMedia, constructMs_);
    s.firstVideoElapsed = span(firstVideoMs_, constructMs_);
    s.retryRtcHost = 0;
    s.rtcHost = host_;
    s.country = country_;
    s.city = city_;
    s.isp = isp_;
    if (observer) observer->onTimeStatistics(uid_, s);
}

void YaloRtcPullStreamOri::close() {
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::close";
    IceConnection* transport = nullptr;
    {
        // Mark the stream closing and take the transport away; the threads
        // are stopped outside the lock, since the transport's events wait
        // for it.
        std::lock_guard<std::mutex> lock(lifeMutex_);
        // Makes a repeated or concurrent close return at once, and skips the teardown when
        // subscribe never got as far as a transport.
        if (!transport_ || closing_) return;
        closing_ = true;
        transport = transport_;
        transport_ = nullptr;
    }
    // Has to come before the resets below, which would turn the spans into -1.
    if (!timingReported_) {
        timingReported_ = true;
        reportTiming();
    }
    constructMs_ = subscribeMs_ = discoveryMs_ = offerMs_ = firstVideoMs_ = -1;
    connectedMs_.store(-1);
    firstMediaMs_.store(-1);
    firstMedia_.store(false);

    running_.store(false);
    RTC_LOG(LS_INFO) << "unsubscribe stream:" << uid_;
    RTC_LOG(LS_INFO) << "disconnect ice  m_streamName = " << m_streamName;
    // The transport goes first, so that no new datagrams or events come in while the threads are
    // being stopped. Events already waiting for the lock find closing_ set and return.
    transport->stop();
    delete transport;

    statisticsRunning_.store(false);
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::m_statisticsThread";
    if (m_statisticsThread.joinable()) m_statisticsThread.join();
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::m_playThread";
    // sendRtcp takes lifeMutex_ on this thread, so a join with that lock held could wait for ever.
    if (m_playThread.joinable()) m_playThread.join();

    RTC_LOG(LS_INFO) << "YaloRtcPullStream::m_audioRtpRtcp";
    // Only now is no thread of this class using these objects. The receivers go before the tracks
    // they point to, and the audio track last, since the video track holds a pointer to it.
    delete m_audioRtpRtcp;
    m_audioRtpRtcp = nullptr;
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::m_videoRtpRtcp";
    delete m_videoRtpRtcp;
    m_videoRtpRtcp = nullptr;
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::m_videoTrack";
    delete m_videoTrack;
    m_videoTrack = nullptr;
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::m_audioTrack";
    delete m_audioTrack;
    m_audioTrack = nullptr;
    receiversReady_.store(false);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Dropping the packets gives their buffers back to the pool.
        queue_.clear();
    }
    // Also reached after a subscribe that failed once the transport was made, so the server is
    // told to stop in that case too.
    if (!host_.empty()) {
        HttpUtils::stopStream(host_, uid, m_streamName, false, roomKind_, "", mode_);
        RTC_LOG(LS_INFO) << "send disconnect request to http server" << " m_streamName = " << m_streamName;
    }
}

bool YaloRtcPullStreamOri::AddRender(void* canvas) {
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::AddRender canvas = " << canvas;
    // There is no video track before subscribe has built it or after close; the window is then not
    // remembered, and the caller has to add it again.
    if (!m_videoTrack) {
        RTC_LOG(LS_INFO) << "YaloRtcPullStream::AddRender m_videoTrack is null ";
        return false;
    }
    return m_videoTrack->AddRender(canvas);
}

bool YaloRtcPullStreamOri::DelRender(void* canvas) {
    RTC_LOG(LS_INFO) << "YaloRtcPullStream::DelRender canvas = " << canvas;
    if (!m_videoTrack) return false;
    return m_videoTrack->DelRender(canvas);
}

void YaloRtcPullStreamOri::muteAudio(bool mute) {
    RTC_LOG(LS_INFO) << "mute audio:" << mute << " m_streamName = " << m_streamName;
    // Without a track the call has no effect, and the setting is not kept for a track made later.
    if (m_audioTrack) m_audioTrack->mute(mute);
}

void YaloRtcPullStreamOri::muteVideo(bool mute) {
    RTC_LOG(LS_INFO) << "mute video:" << mute << " m_streamName = " << m_streamName;
    if (m_videoTrack) m_videoTrack->mute(mute);
}

}  // namespace yrtc
