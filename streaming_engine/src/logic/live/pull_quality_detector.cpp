/*
 * Turns per-second statistics samples into events for the stream's owner. Each quality tick adds
 * to a run of low-frame-rate samples, moves full runs into a window total, and from that total
 * decides on the switch request, the window report and the weak-network hint. Each buffering tick
 * works on counters of its own, either averaging the frame rate or timing the wait for a first
 * picture. Nothing here locks, so calls on one detector must not overlap.
 */
#include "live/pull_quality_detector.h"

#include <algorithm>

#include "rtc_logging.h"
#include "yms_core/yms_json.h"
#include "yms_engine_parts.h"

namespace yms {

namespace {
constexpr int32_t kWindowTicks = 60;
constexpr int32_t kBufferingAverageLimit = 10;
}  // namespace

PullQualityDetector::Thresholds PullQualityDetector::thresholdsFromConfig(const std::string& text) {
  Thresholds t;
  yms_core::YmsJsonValue v;
  // Empty text, broken JSON and JSON that is not an object all return the defaults.
  if (text.empty() || !v.fromJson(text) || v.type() != yms_core::YmsJsonObjectType) return t;
  yms_core::YmsJsonObject o = v.toObject();
  if (o.size() == 0) return t;
  auto read = [&o](const char* key) {
    const yms_core::YmsJsonValue* m = o.find(key);
    return m ? m->toInt(0) : 0;
  };
  t.checkTime = read("checkTime");
  t.fps = read("fps");
  t.blockedTime = read("blockedTime");
  t.netSpeedTime = read("netSpeedTime");
  t.netSpeed = read("netSpeed");
  return t;
}

PullQualityDetector::PullQualityDetector(std::string logName, Thresholds thresholds)
    : _logName(std::move(logName)), _t(thresholds) {}

void PullQualityDetector::setNames(const std::string& streamName, const std::string& streamKey) {
  _streamName = streamName;
  _streamKey = streamKey;
}

InputStreamEventInfo PullQualityDetector::eventInfo() const {
  return inputStreamEventInfo(_owner.stream, _streamName, _streamKey, 2);  // the detectors' events
}

void PullQualityDetector::onNotifyNeedSwitchDefinition(InputStreamQosStat& stat, int32_t fps) {
  const InputStreamEventInfo info = eventInfo();

  ++_timer_count;
  const bool bad = fps < _t.fps;
  // One good sample breaks the run. With checkTime 3, bad samples count in blocks of three: five
  // in a row add 3 to the total, and the two left over are lost if the next is good.
  _low_fps_count = bad ? _low_fps_count + 1 : 0;
  if (_low_fps_count == _t.checkTime) {
    _network_bad_count += _low_fps_count;
    _low_fps_count = 0;
  }
  if (_timer_count < kWindowTicks) {
    // The flag limits the request to one per window. With the defaults, six bad samples in a row
    // reach blockedTime 6 and raise it on the sixth.
    if (_network_bad_count >= _t.blockedTime && _owner.events && !_need_switch_reported) {
      _owner.events->onInputStreamNeedSwitchDefinition(info);
      _need_switch_reported = true;
    }
  } else {
    if (_owner.reportWindow) {
      // A check time of 0 (or a configuration without it) counts runs of one second.
      const int32_t runLength = std::max<int32_t>(1, _t.checkTime);
      // With checkTime 3 and 12 counted bad seconds this reports 4 runs, 12 seconds and 12 * 100 /
      // 60 = 20 percent.
      _owner.reportWindow(_network_bad_count / runLength, _network_bad_count, _network_bad_count * 100 / kWindowTicks);
    }
    _need_switch_reported = false;
    _timer_count = 0;
    // A window that ends blocked and on a bad sample starts the next one at blockedTime, so the
    // request is raised again on its first tick. Otherwise the total starts from 0.
    if (bad && _network_bad_count >= _t.blockedTime) {
      _low_fps_count = 0;
      _network_bad_count = _t.blockedTime;
    } else {
      _low_fps_count = 0;
      _network_bad_count = 0;
    }
  }

  int32_t rate = stat.media_recv / 1024;
  _low_recv_count = rate < _t.netSpeed ? _low_recv_count + 1 : 0;
  bool show = false;
  // Slow reception alone gives no hint; the window must already count as blocked.
  if (_network_bad_count >= _t.blockedTime) show = _low_recv_count >= _t.netSpeedTime;
  // A rate of 0 is replaced by a figure on the side of the limit that matches the hint: with
  // netSpeed 20, 15 when show is set and 25 when not. The slow count above has already used the
  // real 0.
  if (rate == 0) rate = show ? _t.netSpeed - 5 : _t.netSpeed + 5;
  if (_owner.events) _owner.events->onInputStreamPackReceivePerBytes(info, rate, show);
  RTC_LOG(LS_INFO) << "onNotifyNeedSwitchDefinition media_recv : " << rate
                   << " KB/s _network_bad_count:" << _network_bad_count << ",_timer_count:" << _timer_count
                   << ",recFps:" << fps << ",show:" << (show ? 1 : 0);
}

void PullQualityDetector::onBuffering(InputStreamQosStat& stat, bool firstFrameShown, uint32_t netCheckInterval,
                                      uint32_t pullTimeout) {
  const InputStreamEventInfo info = eventInfo();

  ++_network_static_count;
  if (firstFrameShown) {
    _total_receive_count += stat.vrec_fps;
    if (_network_static_count >= netCheckInterval) {
      // The counter was raised on entry, so the divisor is at least 1 even for an interval of 0.
      // The division drops the remainder: 49 frames over 5 samples give 9 and count as a stall, 50
      // give 10 and do not.
      const int32_t average = _total_receive_count / static_cast<int32_t>(_network_static_count);
      RTC_LOG(LS_INFO) << _logName << "::onBuffering average_video_rec_fps:" << average
                       << "  total_receive_count:" << _total_receive_count
                       << " network_static_count:" << _network_static_count;
      _total_receive_count = 0;
      _network_static_count = 0;
      if (_owner.events && average < kBufferingAverageLimit) {
        stat.buffing = true;
        _owner.events->onInputStreamBuffering(info, false);
      }
    }
  } else if (_network_static_count >= pullTimeout) {
    RTC_LOG(LS_INFO) << _logName << "::onBuffering _isFirst:" << (firstFrameShown ? 1 : 0)
                     << " _network_static_count:" << _network_static_count;
    if (_owner.events) {
      stat.buffing = true;
      _owner.events->onInputStreamBuffering(info, false);
    }
    // Starting over makes the report repeat after every further pullTimeout samples for as long as
    // no first frame is shown.
    _network_static_count = 0;
  }
}

void PullQualityDetector::resetBuffering() {
  // The quality detector's window, totals and request flag are left as they are.
  _network_static_count = 0;
  _total_receive_count = 0;
}

}  // namespace yms
