/*
 * Builds, feeds and tears down the receive side of a pulled stream. RTP headers are parsed and
 * reported to the sync module, and audio payloads go into NetEq. RTCP datagrams are walked packet
 * by packet, reports go to the receiver of their SSRC, and the sync module's answer sets the
 * minimum delays of NetEq and video. The playout thread pulls the same NetEq, hence the mutex
 * around its use. ensureNetEq comes before registerOpusReceive, and the decoder and display
 * callback exist before buildReceivers.
 */
#include "pullstream/PullReceiveSupport.h"

#include "common/RtcGlobals.h"
#include "common/SdpUtils.h"
#include "modules/audio_coding/neteq/include/neteq.h"
#include "modules/rtp_rtcp/include/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "pullstream/RemoteRtpRtcp.h"
#include "pullstream/RemoteVideoRtpRtcp.h"
#include "pullstream/RemoteVideoTrack.h"
#include "pullstream/YaloRtcAudioDecoder.h"
#include "pullstream/YaloRtcPullSyncModule.h"
#include "pullstream/YaloRtcPullVideoDecoder.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/clock.h"
#include "transport/IceConnectionAsync.h"

namespace yrtc {

std::unique_ptr<webrtc::NetEq> createPullNetEq(const rtc::scoped_refptr<webrtc::AudioDecoderFactory>& factory,
                                               webrtc::Clock* clock) {
    // Both windows are read once, so the config and SetMaximumDelay get the same maximum even if
    // the globals change meanwhile.
    const int minWindow = audioBufferMinMs.load();
    const int maxWindow = audioBufferMaxMs.load();
    webrtc::NetEq::Config config;
    config.sample_rate_hz = 48000;
    config.enable_audio_classifier = false;
    config.enable_post_decode_vad = true;
    config.max_packets_in_buffer = 10000;
    config.max_delay_ms = maxWindow;
    config.background_noise_mode = webrtc::NetEq::kBgnOn;
    config.playout_mode = webrtc::NetEq::kPlayoutOn;
    config.enable_fast_accelerate = false;
    config.enable_muted_state = false;
    config.clock = clock;
    std::unique_ptr<webrtc::NetEq> neteq(webrtc::NetEq::Create(config, factory));
    neteq->SetMaximumDelay(maxWindow);
    neteq->SetMinimumDelay(minWindow);
    return neteq;
}

void walkRtcp(const uint8_t* data, size_t length,
              const std::function<void(const webrtc::rtcp::CommonHeader&)>& onPacket) {
    RTC_LOG(LS_VERBOSE) << "recv rtcp pkt,len:" << length;
    webrtc::rtcp::CommonHeader header;
    const uint8_t* const end = data + length;
    bool first = true;
    // NextPacket points just past the packet last parsed, so the walk advances by each packet's
    // own length. An empty datagram calls nothing and logs no error; if a later header is bad, the
    // packets before it have already been handed out.
    for (const uint8_t* p = data; p < end; p = header.NextPacket(), first = false) {
        if (!header.Parse(p, static_cast<size_t>(end - p))) {
            if (first) RTC_LOG(LS_ERROR) << "Incoming invalid RTCP packet";
            break;
        }
        RTC_LOG(LS_VERBOSE) << "rtcp len:" << length << " rtcp type:" << static_cast<int>(header.type());
        onPacket(header);
    }
}

namespace {

// Parses the report and calls the given member on the receiver whose SSRC sent it. Audio is
// compared first, so it wins if both SSRCs are equal, and a matching SSRC with a null receiver is
// skipped without a log line.
template <class Report>
void dispatchTo(const webrtc::rtcp::CommonHeader& header, uint32_t audioSsrc, RemoteRtpRtcp* audio,
                uint32_t videoSsrc, RemoteRtpRtcp* video, void (RemoteRtpRtcp::*handle)(const Report&)) {
    Report report;
    if (!report.Parse(header)) return;
    if (report.sender_ssrc() == audioSsrc) {
        if (audio) (audio->*handle)(report);
    } else if (report.sender_ssrc() == videoSsrc) {
        if (video) (video->*handle)(report);
    } else {
        RTC_LOG(LS_ERROR) << "invalide ssrc of rtcp send report:" << report.sender_ssrc();
    }
}

}  // namespace

bool dispatchReport(const webrtc::rtcp::CommonHeader& header, uint32_t audioSsrc, RemoteRtpRtcp* audio,
                    uint32_t videoSsrc, RemoteRtpRtcp* video) {
    // The result speaks only of the packet type: a report that fails to parse or has an unknown
    // SSRC still gives true.
    switch (header.type()) {
        case webrtc::rtcp::SenderReport::kPacketType:
            dispatchTo<webrtc::rtcp::SenderReport>(header, audioSsrc, audio, videoSsrc, video,
                                                   &RemoteRtpRtcp::handleSenderReport);
            return true;
        case webrtc::rtcp::ExtendedReports::kPacketType:
            dispatchTo<webrtc::rtcp::ExtendedReports>(header, audioSsrc, audio, videoSsrc, video,
                                                      &RemoteRtpRtcp::handleExtendedReport);
            return true;
        default:
            return false;
    }
}

void applyGain(int16_t* samples, size_t count, double gain) {
    for (size_t i = 0; i < count; ++i) {
        // The product is held as a double so that it can be clamped before the cast, which is
        // undefined outside the 16-bit range: 20000 at gain 2.0 gives 40000, stored as 32767, and
        // -3 at gain 0.5 gives -1.5, stored as -1.
        const double v = static_cast<double>(samples[i]) * gain;  // the cast below truncates toward zero
        samples[i] = v >= 32767.0 ? int16_t(32767) : v <= -32768.0 ? int16_t(-32768) : static_cast<int16_t>(v);
    }
}

void applySyncTargets(const uint8_t* data, size_t length, YaloRtcPullSyncModule& sync, std::mutex& neteqMutex,
                      const std::unique_ptr<webrtc::NetEq>& neteq, RemoteVideoRtpRtcp& video,
                      const std::string& logSuffix) {
    int audioDelay = 0;
    {
        std::lock_guard<std::mutex> lock(neteqMutex);
        audioDelay = neteq ? neteq->CurrentDelayMs() : 0;
    }
    const int videoDelay = video.targetVideoDelay();
    RTC_LOG(LS_INFO) << "current delay a : " << audioDelay << " v :" << videoDelay << logSuffix;
    // The same two variables carry the current delays in and the targets out; when OnRtcpPacket
    // answers false, NetEq and the video stay as they are.
    int newAudio = audioDelay, newVideo = videoDelay;
    if (!sync.OnRtcpPacket(data, length, &newAudio, &newVideo)) return;
    {
        std::lock_guard<std::mutex> lock(neteqMutex);
        // Tested again because the lock was released in between, and the owner may have freed
        // NetEq meanwhile.
        if (neteq) neteq->SetMinimumDelay(newAudio);
    }
    // The cap uses the audio delay measured before the new audio minimum was set: with audio at
    // 100 ms, a video target of 450 becomes 300, while 250 stays 250.
    const int videoMin = videoMinimumPlayoutDelay(audioDelay, newVideo);
    video.setMinPlayoutDelay(videoMin);
    RTC_LOG(LS_INFO) << "set delay a:" << newAudio << " v:" << videoMin;
}

bool parsePulledRtp(webrtc::RtpHeaderParser& parser, YaloRtcPullSyncModule& sync, const uint8_t* data, size_t length,
                    webrtc::RTPHeader* header) {
    if (!parser.Parse(data, length, header)) {
        RTC_LOG(LS_ERROR) << "parse rtp packet error,len:" << length;
        return false;
    }
    sync.OnRtpPacket(*header);
    return true;
}

bool insertPulledAudio(std::mutex& neteqMutex, const std::unique_ptr<webrtc::NetEq>& neteq,
                       const webrtc::RTPHeader& header, const uint8_t* data, size_t payloadLength) {
    std::lock_guard<std::mutex> lock(neteqMutex);
    // headerLength must come from parsing this same data, since it locates the payload. An empty
    // payload goes in as a null pointer with length zero, and a missing NetEq gives false.
    return neteq && neteq->InsertPacket(header, payloadLength ? data + header.headerLength : nullptr, payloadLength,
                                        header.timestamp) == 0;
}

void sendWhenConnected(IceConnectionAsync* transport, const uint8_t* data, size_t size) {
    if (transport && transport->getState() == IceConnectionAsync::kConnected)
        transport->sendData(data, static_cast<int>(size));
}

// clock_ is declared before timer_, so the timer is built with the resolved clock even when the
// argument is null.
PullReceivePipeline::PullReceivePipeline(webrtc::Clock* clock, int periodMs)
    : clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()), timer_(periodMs, clock_) {
    headerParser_.reset(webrtc::RtpHeaderParser::Create());
    headerParser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
    processThread_ = webrtc::ProcessThread::Create("yrtc_pull_thread", clock_);
    processThread_->Start();
}

PullReceivePipeline::~PullReceivePipeline() = default;

void PullReceivePipeline::ensureNetEq(YaloRtcAudioPreDecodeCallback* preDecode) {
    decoderFactory_ = new rtc::RefCountedObject<YaloRtcAudioDecoderFactory>(preDecode);
    std::lock_guard<std::mutex> lock(neteqMutex_);
    if (!neteq_) neteq_ = createPullNetEq(decoderFactory_, clock_);
}

void PullReceivePipeline::registerOpusReceive(int payloadType) {
    std::lock_guard<std::mutex> lock(neteqMutex_);
    // Without NetEq the registration is dropped, not deferred.
    if (!neteq_) return;
    neteq_->RegisterPayloadType(payloadType, webrtc::SdpAudioFormat("opus", 48000, 2));
    neteq_->EnableVad();
}

void PullReceivePipeline::buildSyncModule(uint32_t audioSsrc, uint32_t videoSsrc, int minWindowMs) {
    // Frees any earlier module without taking a lock, so this must not run while pipelineReady_
    // lets other threads use syncModule_.
    syncModule_ = std::make_unique<YaloRtcPullSyncModule>(clock_);
    syncModule_->SetRemoteSsrcs(audioSsrc, videoSsrc);
    syncModule_->setBaseTargetDelay(minWindowMs);
    syncModule_->setLastAudioDelay(minWindowMs);
}

// The video receiver is given raw pointers to the track, decoder and display callback, so the
// track is made first and all three must outlive it. Call releaseReceivers before building again:
// assigning videoTrack_ frees the old track, which an old receiver may still point to.
void PullReceivePipeline::buildReceivers(const SdpInfo& remote, const std::string& streamId, RtpRtcpEvent* events,
                                         YaloEncodedImageCallback* images, bool xrEnabled, int maxWindowMs,
                                         const std::string& videoLogLine) {
    RTC_LOG(LS_INFO) << "new a RemoteAudioRtpRtcp";
    audioReceiver_ = std::make_unique<RemoteAudioRtpRtcp>(remote.audio_ssrc, events, xrEnabled, clock_);
    RTC_LOG(LS_INFO) << "new a video track";
    videoTrack_ = std::make_unique<RemoteVideoTrack>(streamId);
    videoTrack_->setSsrcs(remote.video_ssrc, remote.video_rtx_ssrc);
    RTC_LOG(LS_INFO) << videoLogLine;
    videoReceiver_ = std::make_unique<RemoteVideoRtpRtcp>(videoTrack_.get(), remote.video_ssrc, remote.video_rtx_ssrc,
                                                          events, xrEnabled, images, remote.video_pt, clock_);
    videoReceiver_->registerStatisticsCallback(videoTrack_.get());
    videoReceiver_->registerDecoder(videoDecoder_.get(), remote.video_pt);
    videoReceiver_->registerReceiveCallback(receiveCallback_.get());
    videoReceiver_->setMaxPlayoutDelay(maxWindowMs);
    RTC_LOG(LS_INFO) << "new a RemoteVideoRtpRtcp finished";
}

void PullReceivePipeline::stopProcessModule(webrtc::Module* module, bool stopThread) {
    // Makes a second call a no-op. With no module registered the thread is not stopped either,
    // whatever stopThread says.
    if (!moduleRegistered_) return;
    RTC_LOG(LS_INFO) << "[YaloRtcPullStream] stop work thread";
    processThread_->DeRegisterModule(module);  // returns once Process is not running
    if (stopThread) processThread_->Stop();
    moduleRegistered_ = false;
    RTC_LOG(LS_INFO) << "[YaloRtcPullStream] stop work thread finished";
}

void PullReceivePipeline::closePath() {
    if (!transport_) return;
    // Closing first ends the events that may be using the connection; the raw pointer is then
    // cleared before the object is freed, so that it does not dangle.
    transport_->close();
    transportPtr_ = nullptr;
    transport_.reset();
}

void PullReceivePipeline::releaseReceivers() {
    videoReceiver_.reset();
    videoTrack_.reset();
    audioReceiver_.reset();
}

int64_t PullReceivePipeline::timeUntilNextStep() {
    std::lock_guard<std::mutex> lock(moduleMutex_);
    int64_t ms = 0;
    if (timer_.TimeToNextUpdate(ms) != 0) return -1;
    return ms;
}

void PullReceivePipeline::claimStep() {
    std::lock_guard<std::mutex> lock(moduleMutex_);
    // Asking timeUntilNextStep does not move the schedule; this does, and without it a step that
    // is due would stay due.
    timer_.UpdateScheduler();
}

}  // namespace yrtc
