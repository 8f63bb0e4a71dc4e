// The caller's operations on the engine-level pull stream: forwarded to the
// kind on the work thread, answered from the stream's own state, or kept in
// the play options so that they survive a rebuild of the kind. Also the
// monitoring of frame details, the time stamp and the cached figures.

#include "iyms_thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_logging.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_input_stream.h"

namespace yms {

namespace {
// Gives the stamps in this code one clock: the begin time of the play items, the start of a
// monitoring run and _failed_time.
int64_t nowMs() { return yms_core::getTimestampMs(); }
}  // namespace

// The _running test comes before the hop to the work thread, so a stopped stream answers false
// without waiting. The null test inside is still needed: the kind can be gone by the time the task
// runs, for instance while it is made again. False therefore means "not muted" or "no kind to
// ask".
bool YmsEngineInputStream::isMutePullVideo() {
  if (!_running) return false;
  return yms_core::WorkThreadInvoke([this]() -> bool {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::isMutePullVideo async";
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::isMutePullVideo async stream null";
      return false;
    }
    return _media_stream->isMutePullVideo();
  });
}

void YmsEngineInputStream::mutePullVideo(bool mute) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullVideo " << mute;
  post([this, mute] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullVideo async " << _stream_name;
    // Written ahead of the null test, so a mute that arrives while there is no kind is not lost:
    // _options outlives the kind. Moving it below the return would make the call a no-op in that
    // gap.
    _options.has_video = !mute;
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullVideo async stream null";
      return;
    }
    _media_stream->mutePullVideo(mute);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullVideo async finished";
  });
}

// Waits for the work thread like isMutePullVideo, so a caller sees the effect of a mutePullAudio
// it posted earlier.
bool YmsEngineInputStream::isMutePullAudio() {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::isMutePullAudio not running";
    return false;
  }
  return yms_core::WorkThreadInvoke([this]() -> bool {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::isMutePullAudio async";
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::isMutePullAudio async stream null";
      return false;
    }
    return _media_stream->isMutePullAudio();
  });
}

void YmsEngineInputStream::mutePullAudio(bool mute) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullAudio " << mute;
  post([this, mute] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullAudio async " << _stream_name;
    // The option is the negation of the argument: mute true stores has_audio false. As with video
    // it is stored whether or not a kind exists.
    _options.has_audio = !mute;
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullAudio async stream null";
      return;
    }
    _media_stream->mutePullAudio(mute);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::mutePullAudio async finished";
  });
}

// The volume goes straight to the kind and is not written to _options, so a call that finds no
// kind has no effect.
void YmsEngineInputStream::setPlayVolume(double volume) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::setPlayVolume " << volume;
  post([this, volume] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::setPlayVolume async " << _stream_name;
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::setPlayVolume async stream null";
      return;
    }
    _media_stream->setPlayVolume(volume);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::setPlayVolume async finished";
  });
}

// Consumers are registered with this stream and not with the kind. Replacing the kind therefore
// leaves them in place, and neither adding nor removing one posts a task.
void YmsEngineInputStream::addVideoConsumer(yms_core::VideoConsumer* consumer) { _videoConsumers.add(consumer); }
void YmsEngineInputStream::removeVideoConsumer(yms_core::VideoConsumer* consumer) {
  _videoConsumers.remove(consumer);
}
void YmsEngineInputStream::addAudioConsumer(yms_core::AudioConsumer* consumer) { _audioConsumers.add(consumer); }
void YmsEngineInputStream::removeAudioConsumer(yms_core::AudioConsumer* consumer) {
  _audioConsumers.remove(consumer);
}

// Copies the cached figures under _qosMutex and logs from the copy, so the lock is not held while
// the line is formatted. When the stream is not running, out is left exactly as the caller passed
// it, so the caller should initialise it.
void YmsEngineInputStream::getInputStreamQosStat(InputStreamQosStat& out) {
  if (!_running) return;
  {
    std::lock_guard<std::mutex> lock(_qosMutex);
    out = _qosCache;
  }
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::getInputStreamQosStat streamName[" << _stream_name_alias
                   << "] vrec_fps[" << out.vrec_fps << "] vdec_fps[" << out.vdec_fps << "] rtt[" << out.rtt
                   << "] video_bitrate[" << out.video_bitrate << "] audio_bitrate[" << out.audio_bitrate
                   << "] video_pkt_losts[" << out.video_pkt_losts << "] protocol[" << out.protocol
                   << "] av_sync_diff[" << out.av_sync_diff << "]";
}

void YmsEngineInputStream::getPlayerQosStat(PlayerQosStat&) {}

// Returns the level found by an earlier call and posts a task that fetches the next one, so the
// caller never waits for the work thread. The answer is one call old: if the kind reads 40 now,
// the caller sees 40 next time. -1 stands for a stopped stream or a missing kind.
int32_t YmsEngineInputStream::getAudioLevel() {
  if (!_running) return -1;
  int32_t cached = _audioLevel;
  post([this] { _audioLevel = _media_stream ? _media_stream->getAudioLevel() : -1; });
  return cached;
}

void YmsEngineInputStream::pause() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::pause";
  // Changed on the caller's thread, before the task is posted, so isPlaying answers false at once
  // even though the kind pauses later.
  _playing = false;
  post([this] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::pause async";
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::pause async stream null";
      return;
    }
    _media_stream->pause();
    // The item is made after the kind was told to pause and takes the cached position, so nothing
    // is recorded for a pause that found no kind.
    auto item = std::make_shared<PausePlayItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->currentPosition = static_cast<int>(_currentPos.load());
    queue(item);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::pause async stream finished";
  });
}

void YmsEngineInputStream::resume() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::resume";
  _playing = true;
  post([this] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::resume async";
    // Cleared before the null test: a resume that comes between two kinds must still count for one
    // built from these options later.
    _options.pause = false;
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::resume async stream null";
      return;
    }
    _media_stream->resume();
    auto item = std::make_shared<ResumePlayItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->currentPosition = static_cast<int>(_currentPos.load());
    queue(item);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::resume async stream finished";
  });
}

// The checks run inside the task because the options and the kind belong to the work thread. The
// caller gets no result: a rejected seek shows up in the log alone, and one that finds no kind
// ends silently.
void YmsEngineInputStream::seekTo(int64_t ms) {
  post([this, ms] {
    if (_options.hls_living_start_time > 0) {
      RTC_LOG(LS_WARNING) << "YmsEngineInputStream::seekTo rejected! hls_living_start_time:"
                          << _options.hls_living_start_time << ",ms:" << ms;
      return;
    }
    if (!_media_stream) return;
    // The target becomes the cached position before the kind has moved, so getCurrentPosition
    // follows the seek at once.
    _currentPos = ms;
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::seekTo :" << ms;
    // The record grows by one entry per accepted seek: seeks to 5000 and then 12000 append
    // ":5000:12000". Rejected seeks leave no trace in it.
    _seekRecord += ":" + std::to_string(ms);
    _media_stream->seekTo(ms);
    auto item = std::make_shared<SeekItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->seekTime = static_cast<int>(ms);
    queue(item);
  });
}

void YmsEngineInputStream::setSpeed(float speed) {
  post([this, speed] {
    // Tested first, so that no speed change is recorded when there is no kind to apply it.
    if (!_media_stream) return;
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::setSpeed :" << speed;
    _media_stream->setSpeed(speed);
    auto item = std::make_shared<SpeedChangeItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->speed = static_cast<int>(speed);
    item->currentPosition = static_cast<int>(_currentPos.load());
    queue(item);
  });
}

// Answers from the flag that pause() and resume() set on the caller's thread. It does not ask the
// kind, so it can run ahead of the kind by the tasks still queued.
bool YmsEngineInputStream::isPlaying() {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::isPlaying not running";
    return false;
  }
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::isPlaying " << _playing.load();
  return _playing;
}

// Reads the atomic cache and never waits, which suits a caller that polls. A stopped stream gives
// 0, which cannot be told apart from the start of the media.
int64_t YmsEngineInputStream::getCurrentPosition() {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::getCurrentPosition not running";
    return 0;
  }
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::getCurrentPosition " << _currentPos.load();
  return _currentPos;
}

// Differs from getCurrentPosition in its answer for a stopped stream: -1, so that the caller can
// tell "unknown" from a duration of 0.
int64_t YmsEngineInputStream::getDuration() {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::getDuration not running";
    return -1;
  }
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::getDuration " << _duration.load();
  return _duration;
}

// The type is not cached, so the call waits for the work thread. An empty string covers both a
// stopped stream and a missing kind.
std::string YmsEngineInputStream::getAudioEncoderType() {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::getAudioEncoderType not running";
    return std::string();
  }
  return yms_core::WorkThreadInvoke([this]() -> std::string {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::getAudioEncoderType async";
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::getAudioEncoderType async stream null";
      return std::string();
    }
    return _media_stream->getAudioEncoderType();
  });
}

// The record consumers are waited on, removals included: a record stream frees
// its consumer right after removing it, so the kinds must be done with it
// first. They are kept here too: a recording may start before the kind is
// made (or while it is made again), and the kind made then feeds it.
void YmsEngineInputStream::addRecordAudioConsumer(yms_core::AudioConsumer* consumer) {
  invoke([this, consumer] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::addRecordAudioConsumer async";
    // A null is kept out of the set, so a kind made later is not fed one from it.
    if (consumer) _recordAudioConsumers.insert(consumer);
    if (_media_stream) _media_stream->addRecordAudioConsumer(consumer);
  });
}
void YmsEngineInputStream::addRecordVideoConsumer(yms_core::VideoConsumer* consumer) {
  invoke([this, consumer] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::addRecordVideoConsumer async";
    if (consumer) _recordVideoConsumers.insert(consumer);
    if (_media_stream) _media_stream->addRecordVideoConsumer(consumer);
  });
}
void YmsEngineInputStream::removeRecordAudioConsumer(yms_core::AudioConsumer* consumer) {
  invoke([this, consumer] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::removeRecordAudioConsumer async";
    _recordAudioConsumers.erase(consumer);
    // The removal goes through forEachHeldKind and not just _media_stream, because the stream
    // holds kinds under several handles and another one may still have the consumer. Since invoke
    // waits, none of them uses it once this method has returned.
    forEachHeldKind([consumer](IPullMediaStream& k) { k.removeRecordAudioConsumer(consumer); });
  });
}
void YmsEngineInputStream::removeRecordVideoConsumer(yms_core::VideoConsumer* consumer) {
  invoke([this, consumer] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::removeRecordVideoConsumer async";
    _recordVideoConsumers.erase(consumer);
    forEachHeldKind([consumer](IPullMediaStream& k) { k.removeRecordVideoConsumer(consumer); });
  });
}
void YmsEngineInputStream::addRecordEvent(std::function<void()> callback) {
  // Posted and not waited on, unlike the consumers: the callback is copied into the task and into
  // _recordEvent, so the caller has nothing to keep alive.
  post([this, callback] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::addRecordEvent async";
    _recordEvent = callback;
    if (_media_stream) _media_stream->addRecordEvent(callback);
  });
}

void YmsEngineInputStream::setStreamMode(int32_t mode) {
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::setStreamMode not running";
    return;
  }
  post([this, mode] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::setStreamMode async:" << mode;
    if (_media_stream) _media_stream->setStreamMode(mode);
    // With an RTMP kind, a change to mode 1 while connected also stamps _failed_time. The test for
    // 0 keeps a time that is already running, so setting the mode again does not push it forward.
    if (_media_stream && _media_stream == _rtmp_stream && mode == 1 && _connected && _failed_time == 0)
      _failed_time = nowMs();
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::setStreamMode finished ";
  });
}

// Asks the kind for its time stamp and watches whether it moves. A changed value is stored with
// the tick at which it was seen. A value that stands still for more than 2000 ms is replaced by
// the local UTC time less the kind's render offset. The whole method runs on the work thread, so
// _lastTimeStamp and _lastChangeTick need no lock here.
int64_t YmsEngineInputStream::getCurrentTimeStamp() {
  return yms_core::WorkThreadInvoke([this]() -> int64_t {
    if (!_running) return 0;
    if (!_media_stream) {
      RTC_LOG(LS_WARNING) << "YmsEngineInputStream::getCurrentTimeStamp _media_stream nullptr _stream_name["
                          << _stream_name_alias << "] _is_running[" << _running.load() << "]";
      return 0;
    }
    int64_t answer = _media_stream->getCurrentTimeStamp();
    // Zero does not count as a standstill: it takes the other branch, which sets the tick again.
    // The wait therefore begins with the first real stamp.
    if (answer == _lastTimeStamp && _lastTimeStamp != 0) {
      // Unsigned subtraction stays right when the 32-bit tick wraps. Example: 5000 is first seen
      // at tick 100. At tick 1900 the gap is 1800 and 5000 is returned again; at tick 2200 it is
      // 2100 and the local time takes over.
      uint32_t elapsed = rtc::Time32() - _lastChangeTick;
      if (elapsed > 2000) {
        int64_t offset = _media_stream->getRenderTimeStamp();
        // The stored stamp is not overwritten with this computed value. The next call still
        // compares the kind's own answers, and returns to them as soon as they move.
        answer = rtc::TimeUTCMillis() - offset;
        RTC_LOG(LS_INFO) << "YmsEngineInputStream::getCurrentTimeStamp use local time _stream_name["
                         << _stream_name_alias << "] current_time_stamp[" << answer << "] current_time_offset["
                         << offset << "] diffTime[" << elapsed << "]";
      }
    } else {
      _lastTimeStamp = answer;
      _lastChangeTick = rtc::Time32();
    }
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::getCurrentTimeStamp current_time_stamp [" << answer << "]";
    return answer;
  });
}

// The callback runs on the work thread, so a slow one holds up the stream's other tasks. It is
// called even when the stream has stopped, with the value 0.
void YmsEngineInputStream::getCurrentTimeStampAsync(std::function<void(int64_t)> callback) {
  post([this, callback] {
    int64_t value = getCurrentTimeStamp();
    if (callback) callback(value);
  });
}

// Turns a frame detail into text on the calling thread and adds it to the batch that _monitorTask
// sends. The text is built before the lock is taken, which keeps the lock down to one push_back.
// With the switch off, nothing is formatted.
void YmsEngineInputStream::onFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail> detail) {
  if (!detail || !_monitor_switch) return;
  std::string sample = frameDetailSample(*detail);
  int64_t zero = 0;
  // Writes the time only if it is still 0, so the first frame after switching on sets it and later
  // frames leave it alone, even when they arrive on different threads.
  _monitorStartTime.compare_exchange_strong(zero, nowMs());
  std::lock_guard<std::mutex> lock(_sampleMutex);
  _samples.push_back(std::move(sample));
}

void YmsEngineInputStream::setMonitoringSwitch(bool on, int32_t intervalSeconds) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::setMonitoringSwitch b:" << on << ", interval:" << intervalSeconds
                   << ", _stream_name:" << _stream_name;
  // Zero asks for the default of 10 seconds. Negative values pass here and are raised to the
  // minimum further down.
  if (intervalSeconds == 0) intervalSeconds = 10;
  post([this, on, intervalSeconds] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::setMonitoringSwitch async b:" << on << ", interval:"
                     << intervalSeconds << ", _stream_name:" << _stream_name;
    // Switching on twice keeps the first interval and does not start a second chain of tasks. To
    // change the interval, the monitoring has to be switched off first.
    if (_monitor_switch == on) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::setMonitoringSwitch _monitor_switch == b! _stream_name:"
                       << _stream_name;
      return;
    }
    _monitor_switch = on;
    if (!on) return;
    _monitorStartTime = 0;
    {
      std::lock_guard<std::mutex> lock(_sampleMutex);
      _samples.clear();
    }
    _lastFlushTick = rtc::Time32();
    int64_t ms = static_cast<int64_t>(intervalSeconds) * 1000;
    // The product is taken in 64 bits and then held between 1000 and INT32_MAX. -5 seconds gives
    // -5000 and becomes 1000; 3000000 seconds gives 3000000000 and becomes 2147483647.
    _monitorInterval = ms < 1000 ? 1000 : static_cast<int>(ms > INT32_MAX ? INT32_MAX : ms);
    const int delay = _monitorInterval;
    post([this, delay] { _monitorTask(delay); }, delay);
  });
}

// Sends the collected samples once per interval and posts itself again with the same delay.
// Switching off cancels no task: the one still pending finds the switch off, returns without
// sending, and so ends the chain.
void YmsEngineInputStream::_monitorTask(int delayMs) {
  if (!_monitor_switch) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream _monitor_thread is quited, _stream_name:" << _stream_name;
    return;
  }
  uint32_t now = rtc::Time32();
  // The elapsed time is measured and the delay is not trusted: a run that comes early, say after
  // 9998 of 10000 ms, sends nothing and leaves the samples for the next run.
  if (static_cast<uint32_t>(now - _lastFlushTick) >= static_cast<uint32_t>(_monitorInterval)) {
    _lastFlushTick = now;
    std::string array;
    {
      std::lock_guard<std::mutex> lock(_sampleMutex);
      RTC_LOG(LS_INFO) << "YmsEngineInputStream frame detail size:" << _samples.size()
                       << ", startTime:" << _monitorStartTime.load() << ", interval:" << _monitorInterval
                       << ", _stream_name:" << _stream_name;
      for (const auto& s : _samples) {
        if (!array.empty()) array += ",";
        array += s;
      }
      _samples.clear();
    }
    // Samples are joined as they are, so each must already be valid JSON: two of them, 1 and 2,
    // give [1,2]. An interval without frames still sends an empty array. The event is raised after
    // _sampleMutex is released, so frames can go on arriving while the receiver works.
    std::string text = "{\"sampleData\":[" + array + "],\"startTime\":" + std::to_string(_monitorStartTime.load()) + "}";
    InputStreamEventInfo info;
    info.stream = this;
    info.stream_name = _stream_name;
    info.stream_name_alias = _stream_name_alias;
    onInputStreamFrameDetail(info, text);
  }
  post([this, delayMs] { _monitorTask(delayMs); }, delayMs);
}

// Option writers run on the work thread and wait, so they never race the
// tasks that read the options.
void YmsEngineInputStream::setStreamDefinition(int32_t definition) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::setStreamDefinition[" << definition << "] _stream_name["
                   << _stream_name_alias << "]";
  invoke([this, definition] { _options.definition = definition; });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::setStreamDefinition definition[" << definition << "]";
}

void YmsEngineInputStream::setCDNUrl(std::string url) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::setCDNUrl[" << urlForLog(url) << "] _stream_name["
                   << _stream_name_alias << "]";
  // Capturing by reference is fine because invoke waits: url lives until the task is done. With
  // post it would dangle.
  invoke([this, &url] { _options.cdn_url = url; });
}

void YmsEngineInputStream::setMediaResource(std::shared_ptr<yms_core::MediaResource>) {}
std::shared_ptr<void> YmsEngineInputStream::reservedObject() { return nullptr; }
bool YmsEngineInputStream::reservedFlag1() { return false; }
bool YmsEngineInputStream::reservedFlag2() { return false; }

void YmsEngineInputStream::updateOptions(PlayStreamOptions options) {
  // Goes through copyPlayOptions on the work thread, and again borrows the argument by reference
  // for the length of the wait.
  invoke([this, &options] { copyPlayOptions(options); });
}

void YmsEngineInputStream::switchDefinition(int32_t definition) {
  post([this, definition] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchDefinition async " << definition << " " << _stream_name;
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchDefinition async stream null stream_name[" << _stream_name
                       << "]";
      return;
    }
    // The item is filled and queued before the kind is told to switch, so its begin time precedes
    // the work. With no kind, neither the item nor _currentDefinition is touched.
    auto item = std::make_shared<PullSwitchDefinitionItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->protocol = _ssp_context.protocol;
    item->ssp = _ssp_context.provider;
    item->provider = _ssp_context.provider;
    item->streamName = _stream_name;
    item->definition = definition;
    queue(item);
    _currentDefinition = definition;
    _media_stream->switchDefinition(definition);
  });
}

// Changes the audio rid by rebuilding the kind: the choice is stored in the options, the old kind
// is stopped and released, and innerStart begins again. An empty rid or a stopped stream ends the
// call before anything is posted.
void YmsEngineInputStream::switchAudioRid(std::string rid) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchAudioRid rid:" << rid << " " << _stream_name;
  if (!_running) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchAudioRid not running";
    return;
  }
  if (rid.empty()) {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchAudioRid rid is empty";
    return;
  }
  post([this, rid] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchAudioRid async rid:" << rid;
    // "t" is the rid that switches multi_mic off, and it is stored even when no kind exists. Other
    // rids are stored further down, once a kind is known to be there.
    if (rid == "t") {
      _ssp_context.multi_mic = false;
      _options.audio_rid = "t";
    }
    if (!_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchAudioRid async stream null stream_name[" << _stream_name
                       << "]";
      return;
    }
    if (rid != "t") {
      _ssp_context.multi_mic = true;
      _options.audio_rid = rid;
    }
    _running = false;
    _media_stream->stop();
    // This stream is an audio consumer of its own kind. It detaches before letting go, so the old
    // kind does not feed it if someone else still holds that kind.
    _media_stream->removeAudioConsumer(this);
    _media_stream.reset();
    // The second handle has to go as well: it can refer to the same kind, and would keep the
    // stopped one alive through the new start.
    _yrtc_stream.reset();
    innerStart();
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::switchAudioRid async stream finished stream_name[" << _stream_name
                     << "]";
  });
}

}  // namespace yms
