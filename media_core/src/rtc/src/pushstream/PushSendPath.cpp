#include "pushstream/PushSendPath.h"

#include <algorithm>

#include "VideoFrameImpl.h"
#include <string.h>

#include "modules/audio_processing/rms_level.h"
#include "modules/call_stats/call_stats.h"
#include "modules/congestion_controller/include/send_side_congestion_controller.h"
#include "modules/pacing/paced_sender.h"
#include "modules/pacing/packet_router.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "rtc_base/timeutils.h"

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

}  // namespace yrtc
