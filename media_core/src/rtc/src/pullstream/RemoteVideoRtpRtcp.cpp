#include "pullstream/RemoteVideoRtpRtcp.h"

#include <atomic>
#include <cstring>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "pullstream/RtpDepacketizerH264.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "videojitter/packet.h"

namespace yrtc {
namespace {

// Time of the last per-packet video log line, shared by every receiver.
std::atomic<uint32_t> g_lastVideoPacketLogMs{0};

constexpr uint8_t kSpsNalu = 7;

webrtc::VideoRotation rotationOf(uint8_t orientation) {
    switch (orientation) {
        case 1:
            return webrtc::kVideoRotation_90;
        case 2:
            return webrtc::kVideoRotation_180;
        case 3:
            return webrtc::kVideoRotation_270;
        default:
            return webrtc::kVideoRotation_0;
    }
}

}  // namespace

RemoteVideoRtpRtcp::RemoteVideoRtpRtcp(RemoteVideoTrack* track, uint32_t ssrc, uint32_t rtxSsrc,
                                       RtpRtcpEvent* transport, bool xr_enabled, YaloEncodedImageCallback* observer,
                                       int payloadType, webrtc::Clock* clock)
    : RemoteRtpRtcp(ssrc, kVideoClockRate, transport, xr_enabled, true, clock),
      nack_(this, "video"),
      observer_(observer),
      timing_(new webrtc::VCMTiming(clock_)),
      decodedFrameCallback_(new YaloDecodedFrameCallback(timing_.get(), clock_)),
      lastProcessMs_(clock_->TimeInMilliseconds()),
      jitterBuffer_(new webrtc::VCMJitterBuffer(clock_, std::unique_ptr<webrtc::EventWrapper>(
                                                            webrtc::EventWrapper::Create()))),
      renderWaitEvent_(webrtc::EventWrapper::Create()) {
    (void)track;
    (void)rtxSsrc;
    nack_.UpdateRtt(kInitialRttMs);
    memset(&codecSettings_, 0, sizeof(codecSettings_));
    codecSettings_.codecType = webrtc::kVideoCodecH264;
    strncpy(codecSettings_.plName, "H264", sizeof(codecSettings_.plName) - 1);
    codecSettings_.plType = static_cast<unsigned char>(payloadType);
    codecSettings_.width = 320;
    codecSettings_.height = 180;
    codecSettings_.startBitrate = 300;
    codecSettings_.maxBitrate = 300;
    codecSettings_.minBitrate = 300;
    codecSettings_.maxFramerate = 30;
    codecSettings_.codecSpecific.H264.frameDroppingOn = true;
    codecSettings_.codecSpecific.H264.keyFrameInterval = 3000;
    if (!jitterBuffer_->Running()) jitterBuffer_->Start();
}

RemoteVideoRtpRtcp::~RemoteVideoRtpRtcp() { jitterBuffer_->Stop(); }

bool RemoteVideoRtpRtcp::timeToSendRtcp() { return clock_->TimeInMilliseconds() - last_rr_time_ms_.load() > 500; }

void RemoteVideoRtpRtcp::registerStatisticsCallback(RemoteVideoTrack* track) {
    std::lock_guard<std::mutex> lock(statisticsLock_);
    track_ = track;
}

void RemoteVideoRtpRtcp::registerDecoder(YaloVideoDecoder* decoder, int payloadType) {
    (void)payloadType;
    std::lock_guard<std::mutex> lock(decoderLock_);
    decoder_ = decoder;
    if (decoder_) {
        decoder_->RegisterDecodeCompleteCallback(decodedFrameCallback_.get());
        decoder_->InitDecode(&codecSettings_, 4);
    }
}

int RemoteVideoRtpRtcp::registerReceiveCallback(YaloReceiveCallback* callback) {
    std::lock_guard<std::mutex> lock(decoderLock_);
    decodedFrameCallback_->setReceiveCallback(callback);
    return 0;
}

int RemoteVideoRtpRtcp::setMaxPlayoutDelay(int ms) {
    timing_->set_max_playout_delay(ms);
    RTC_LOG(LS_INFO) << "set_max_playout_delay maxPlayoutDelayMs: " << ms;
    return 0;
}

int RemoteVideoRtpRtcp::setMinPlayoutDelay(int ms) {
    timing_->set_min_playout_delay(ms);
    RTC_LOG(LS_INFO) << "set_min_playout_delay minPlayoutDelayMs: " << ms;
    return 0;
}

int RemoteVideoRtpRtcp::targetVideoDelay() { return static_cast<int>(timing_->TargetVideoDelay()); }

void RemoteVideoRtpRtcp::onRtpPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header,
                                     bool retransmitted) {
    const uint32_t nowMs = static_cast<uint32_t>(rtc::TimeMillis());
    const uint32_t lastLog = g_lastVideoPacketLogMs.load(std::memory_order_relaxed);
    if (nowMs - lastLog >= 5001) {
        g_lastVideoPacketLogMs.store(nowMs, std::memory_order_relaxed);
        RTC_LOG(LS_INFO) << " recv video packet , ssrc=" << remote_ssrc_ << " seq=" << header.sequenceNumber
                         << " timestamp=" << header.timestamp
                         << " audioLevel=" << static_cast<int>(header.extension.audioLevel);
    }
    if (header.ssrc != remote_ssrc_) {
        RTC_LOG(LS_INFO) << "find rtx pkt,ssrc:" << header.ssrc << ",seq:" << header.sequenceNumber;
        handleRtxPacket(data, length, header);
        return;
    }
    onMediaPacket(data, length, header, retransmitted, false);
}

void RemoteVideoRtpRtcp::onMediaPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header,
                                       bool retransmitted, bool fromRtx) {
    // The header (and any padding) must lie inside the datagram.
    if (!data || header.headerLength + header.paddingLength > length) return;
    header.payload_type_frequency = kVideoClockRate;

    const uint8_t* payload = data + header.headerLength;
    ParsedPayload parsed;
    RtpDepacketizerH264 own;
    if (!own.Parse(&parsed, payload, length - header.paddingLength - header.headerLength)) {
        RTC_LOG(LS_WARNING) << "Parse rtp header failed, seq=" << header.sequenceNumber << " ssrc=" << remote_ssrc_;
        return;
    }
    statistics_.IncomingPacket(header, length, retransmitted);
    // Only the first SPS-led packet of a frame counts as a key-frame start: a
    // packetizer that repeats SPS/PPS inside the key frame would otherwise
    // make the NACK module forget losses of that same frame, and a PPS alone
    // follows its SPS, which may be the packet that was lost.
    bool key = parsed.is_first_packet && parsed.frame_type == ParsedPayload::kKey && parsed.nalu_type == kSpsNalu;
    if (key) {
        if (haveKeyTimestamp_ && lastKeyTimestamp_ == header.timestamp) {
            key = false;
        } else {
            haveKeyTimestamp_ = true;
            lastKeyTimestamp_ = header.timestamp;
        }
    }
    nack_.OnReceivedPacket(header.sequenceNumber, key, header.markerBit, fromRtx);

    std::unique_ptr<webrtc::RtpDepacketizer> depacketizer(webrtc::RtpDepacketizer::Create(webrtc::kRtpVideoH264));
    if (!depacketizer) return;
    webrtc::RtpDepacketizer::ParsedPayload out;
    if (!depacketizer->Parse(&out, payload, length - header.headerLength)) return;
    webrtc::RTPVideoHeader video = out.video_header();
    video.rotation = header.extension.hasVideoRotation ? rotationOf(header.extension.videoRotation)
                                                       : webrtc::kVideoRotation_0;
    // The jitter buffer types an H.264 frame by its most recently inserted
    // packet. A key frame's packet that depacketizes as delta (a PPS, an
    // access unit delimiter) and arrives last, as a retransmission does,
    // would make the repaired key frame a delta frame nothing can decode:
    // packets of a frame already seen as key are inserted as key.
    webrtc::FrameType frameType = out.frame_type;
    if (frameType == webrtc::kVideoFrameKey) {
        haveKeyFrameTimestamp_ = true;
        keyFrameTimestamp_ = header.timestamp;
    } else if (frameType == webrtc::kVideoFrameDelta && haveKeyFrameTimestamp_ &&
               keyFrameTimestamp_ == header.timestamp) {
        frameType = webrtc::kVideoFrameKey;
    }
    insertPacket(out.payload, out.payload_length, header, video, frameType);
}

int RemoteVideoRtpRtcp::insertPacket(const uint8_t* payload, size_t size, const webrtc::RTPHeader& header,
                                     const webrtc::RTPVideoHeader& video, webrtc::FrameType frameType) {
    const webrtc::VCMPacket packet(payload, payload ? size : 0, header, video, frameType);
    bool retransmitted = false;
    const webrtc::VCMFrameBufferEnum result = jitterBuffer_->InsertPacket(packet, &retransmitted);
    if (result == webrtc::kOldPacket) return 0;
    if (result == webrtc::kFlushIndicator) return 4;
    if (result < 0) return -9;
    if (result == webrtc::kCompleteSession && !retransmitted) {
        timing_->IncomingTimestamp(packet.timestamp, clock_->TimeInMilliseconds());
    }
    return 0;
}

bool RemoteVideoRtpRtcp::rebuildRtxPacket(const uint8_t* data, size_t length, const webrtc::RTPHeader& header,
                                          uint32_t videoSsrc, uint8_t* out, size_t* outLength, uint16_t* osn) {
    const size_t headerLength = header.headerLength;
    if (!data || headerLength < 12 || length < headerLength + 2) return false;
    *osn = webrtc::ByteReader<uint16_t>::ReadBigEndian(data + headerLength);
    const size_t rebuiltLength = length - 2;
    if (rebuiltLength > kRtxBufferSize) return false;
    memcpy(out, data, headerLength);
    memcpy(out + headerLength, data + headerLength + 2, length - headerLength - 2);
    webrtc::ByteWriter<uint16_t>::WriteBigEndian(out + 2, *osn);
    webrtc::ByteWriter<uint32_t>::WriteBigEndian(out + 4, header.timestamp);
    webrtc::ByteWriter<uint32_t>::WriteBigEndian(out + 8, videoSsrc);
    out[1] = header.markerBit ? 0xE0 : 0x60;
    *outLength = rebuiltLength;
    return true;
}

void RemoteVideoRtpRtcp::handleRtxPacket(const uint8_t* data, size_t length, webrtc::RTPHeader& header) {
    uint8_t rebuilt[kRtxBufferSize];
    size_t rebuiltLength = 0;
    uint16_t osn = 0;
    if (!data || length < static_cast<size_t>(header.headerLength) + 2) return;
    osn = webrtc::ByteReader<uint16_t>::ReadBigEndian(data + header.headerLength);
    RTC_LOG(LS_INFO) << "receive video rtx packet recv, ssrc=" << remote_ssrc_
                     << " rtx_seq=" << header.sequenceNumber << " origin_seq=" << osn;
    if (!rebuildRtxPacket(data, length, header, remote_ssrc_, rebuilt, &rebuiltLength, &osn)) return;
    header.sequenceNumber = osn;
    header.ssrc = remote_ssrc_;
    onMediaPacket(rebuilt, rebuiltLength, header, false, true);
}

void RemoteVideoRtpRtcp::sendNack(const std::vector<uint16_t>& sequence_numbers) {
    const std::string list = sendNackRtcp(kNackSenderSsrc, sequence_numbers);
    RTC_LOG(LS_INFO) << "send nack rtcp , ssrc=" << remote_ssrc_ << " sequences=" << list;
}

void RemoteVideoRtpRtcp::process() {
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t untilNext = std::max<int64_t>(0, processIntervalMs_ + lastProcessMs_ - now);
    if (untilNext == 0) {
        lastProcessMs_ = now;
        std::lock_guard<std::mutex> lock(statisticsLock_);
        if (track_) {
            uint32_t frameRate = 0;
            uint32_t bitRate = 0;
            jitterBuffer_->IncomingRates(&frameRate, &bitRate);
            track_->OnReceiveRatesUpdated(bitRate, frameRate);
        }
    }
    nack_.Process();
}

webrtc::VCMFrameBuffer* RemoteVideoRtpRtcp::FrameForDecoding(uint16_t maxWaitMs) {
    const int64_t start = clock_->TimeInMilliseconds();
    uint32_t frameTimestamp = 0;
    if (webrtc::VCMFrameBuffer* next = jitterBuffer_->NextCompleteFrame(maxWaitMs)) {
        frameTimestamp = next->TimeStamp();
        if (next->playout_delay_.min_ms >= 0) timing_->set_min_playout_delay(next->playout_delay_.min_ms);
        if (next->playout_delay_.max_ms >= 0) timing_->set_max_playout_delay(next->playout_delay_.max_ms);
    } else if (!jitterBuffer_->NextIncompleteTimestamp(&frameTimestamp)) {
        return nullptr;
    }

    const uint32_t jitterMs = jitterBuffer_->EstimatedJitterMs();
    timing_->SetJitterDelay(static_cast<int>(jitterMs));
    int64_t now = clock_->TimeInMilliseconds();
    timing_->UpdateCurrentDelay(frameTimestamp);
    const int64_t renderTime = timing_->RenderTimeMs(frameTimestamp, now);

    bool timingError = renderTime < 0;
    const int64_t offBy = renderTime > now ? renderTime - now : now - renderTime;
    if (!timingError && offBy > maxVideoDelayMs_) {
        RTC_LOG(LS_WARNING) << "A frame about to be decoded is out of the configured "
                            << "delay bounds (" << offBy << " > " << maxVideoDelayMs_
                            << "). Resetting the video frame_timestamp: " << frameTimestamp
                            << "jitter buffer: " << jitterMs;
        timingError = true;
    } else if (!timingError && static_cast<int>(timing_->TargetVideoDelay()) > maxVideoDelayMs_) {
        RTC_LOG(LS_WARNING) << "The video target delay has grown larger than " << maxVideoDelayMs_
                            << " ms. Resetting jitter buffer.";
        timingError = true;
    }
    if (timingError) {
        jitterBuffer_->Flush();
        timing_->Reset();
        return nullptr;
    }

    const int64_t elapsed = clock_->TimeInMilliseconds() - start;
    const uint16_t available = static_cast<uint16_t>(std::max<int64_t>(0, maxWaitMs - elapsed));
    now = clock_->TimeInMilliseconds();
    const uint32_t waitTime = timing_->MaxWaitingTime(renderTime, now);
    if (available < waitTime) {
        renderWaitEvent_->Wait(available);
        return nullptr;
    }
    renderWaitEvent_->Wait(waitTime);

    webrtc::VCMFrameBuffer* frame = jitterBuffer_->ExtractFrame(frameTimestamp);
    if (!frame) return nullptr;
    frame->SetRenderTime(renderTime);
    if (!frame->_completeFrame) {
        bool retransmitted = false;
        const int64_t lastPacket = jitterBuffer_->LastPacketTime(frame, &retransmitted);
        if (lastPacket >= 0 && !retransmitted) timing_->IncomingTimestamp(frameTimestamp, lastPacket);
    }
    return frame;
}

int RemoteVideoRtpRtcp::decode(uint16_t maxWaitMs) {
    webrtc::VCMFrameBuffer* frame = FrameForDecoding(maxWaitMs);
    if (!frame) {
        RTC_LOG(LS_ERROR) << "FrameForDecoding get frame failed";
        return kNoFrame;
    }
    if (observer_) {
        const webrtc::EncodedImage image = *frame;
        observer_->onEncodedImage(image);
    }
    std::lock_guard<std::mutex> lock(decoderLock_);
    const int64_t now = clock_->TimeInMilliseconds();
    timing_->UpdateCurrentDelay(frame->RenderTimeMs(), now);
    if (!firstFrame_) {
        firstFrame_ = true;
        RTC_LOG(LS_INFO) << "Received first " << (frame->_completeFrame ? "complete" : "incomplete")
                         << " decodable video frame";
    }
    if (decoder_) {
        const uint32_t receiveToDecode = static_cast<uint32_t>(now - frame->LatestPacketTimeMs());
        decoder_->decodeFrame(*frame, frame->RenderTimeMs(), now, frame->TimeStamp(),
                              static_cast<int32_t>(receiveToDecode), frame->_frameType);
    }
    jitterBuffer_->ReleaseFrame(frame);
    return kDecoded;
}

}  // namespace yrtc
