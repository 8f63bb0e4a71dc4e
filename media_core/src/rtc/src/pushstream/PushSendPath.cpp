#include "pushstream/PushSendPath.h"

#include "rtc_base/logging.h"
#include "rtc_base/timeutils.h"

namespace yrtc {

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

}  // namespace yrtc
