// Events of the pull kind, handled on the work thread in posting order and
// re-raised towards the engine with a record that names this stream.

#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_input_stream.h"

namespace yms {

namespace {
// Clock for the times stamped in these handlers, so a span such as cUseTime, first frame minus
// connect_time, is the difference of two readings of the same source.
int64_t nowMs() { return yms_core::getTimestampMs(); }
}  // namespace

// A failure raised here ends here: it is not passed to _event and changes no state. Handlers that
// do lead to a retry go through onInputStreamConnFailed.
void YmsEngineInputStream::onInputStreamFailed(InputStreamEventInfo, int, const std::string&) {}

void YmsEngineInputStream::onInputStreamConnected(InputStreamEventInfo in) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnected";
  // The record is captured by value, because the task runs later, when the raiser's own copy may
  // be gone. State such as _connected and _failed_time is touched inside the task, on the work
  // thread.
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnected async";
    // A player that the caller has paused stays paused across a reconnect: with _options.pause
    // set, neither resume() nor the _playing change happens.
    if (_ssp_context.protocol == "player" && _media_stream && !_options.pause) {
      _media_stream->resume();
      _playing = true;
    }
    _startTime = 0;
    // onInputStreamConnFailed adds one per failed connection, so clearing it here makes the count
    // start over with each successful connect.
    _ssp_context.retry_num = 0;
    _connected = true;
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnected async onInputStreamConnected";
    if (_event) _event->onInputStreamConnected(eventInfo(in));
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnected async onInputStreamConnected finished";
    StreamReportInfo info;
    if (_media_stream) _media_stream->fillStreamReportInfo(info);
    // Start of the cUseTime span that onInputStreamFirstFrame closes. The item is gone once a
    // first frame has been reported, hence the null check.
    if (_firstFrameItem) _firstFrameItem->connect_time = nowMs();
    _reportStartPull(info);
    // Cleared only after _reportStartPull has run, so during that call both fields still describe
    // the outage or failure that this connect ends.
    _failed_time = 0;
    _startPullCode = 0;
  });
}

void YmsEngineInputStream::onInputStreamDisconnect(InputStreamEventInfo in) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamDisconnect";
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamDisconnect async";
    _startPullCode = in.code;
    // A disconnect before the first connect is not passed on, though its code has already been
    // stored in _startPullCode. _connected stays set here, so a connection failure that follows is
    // still treated as the loss of an established stream.
    if (_connected && _event) _event->onInputStreamDisconnect(eventInfo(in));
    // Only the first loss is stamped: disconnects at 5000 and 8000 leave 5000, until the next
    // connect puts the field back to 0.
    if (_failed_time == 0 && _connected) _failed_time = nowMs();
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamDisconnect async finished";
  });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamDisconnect finished";
}

void YmsEngineInputStream::onInputStreamReconnected(InputStreamEventInfo in) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamReconnected";
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamReconnected async";
    if (_event) _event->onInputStreamReconnected(eventInfo(in));
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamReconnected async finished";
  });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamReconnected finished";
}

void YmsEngineInputStream::onInputStreamConnFailed(InputStreamEventInfo in) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnFailed";
  post([this, in] {
    _playing = false;
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnFailed async";
    InputStreamEventInfo info = eventInfo(in);
    _startPullCode = in.code;
    // When the stream's name differs from its alias, the failure is only announced: the handler
    // returns before the kind is dropped, so no retry is scheduled from here. The event is a
    // disconnect if the stream had connected, otherwise a connection failure.
    if (_stream_name != _stream_name_alias) {
      if (_event) {
        if (_connected)
          _event->onInputStreamDisconnect(info);
        else
          _event->onInputStreamConnFailed(info);
      }
      return;
    }
    // On the retrying path the engine hears only of a lost connection. A failure before the first
    // connect raises no connection event, and the retry below follows without one.
    if (_connected && _event) _event->onInputStreamDisconnect(info);
    // Posts a task of its own, so it is subject to the _out_stop check there and the rate event
    // may be dropped.
    onInputStreamPackReceivePerBytes(in, 100, false);
    _errorCode = YMS_ENGINE_STREAM_CONN_FAILED;
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnFailed async onInputStreamDisconnect finished";
    if (_media_stream) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnFailed async _media_stream stop";
      _running = false;
      // The argument is keepPlayer. _running is cleared first, so the stream no longer counts as
      // running while its kind is being dropped.
      _dropKind(true);
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamConnFailed async _media_stream finished";
    }
    // Carries the last known position into the options for the next start: if playback had reached
    // 42000, start_pos becomes 42000.
    _options.start_pos = static_cast<int32_t>(_currentPos.load());
    _ssp_context.retry_num += 1;
    // The retry waits 1000 ms in the work thread's queue instead of blocking it, so other events
    // are handled in the meantime.
    post([this] { _connFailedRetry(); }, 1000);
  });
}

void YmsEngineInputStream::_connFailedRetry() {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::OnInputStreamConnFailed _failed_time:" << _failed_time
                   << ",_connected:" << _connected;
  // Fills in the outage start when no disconnect came first. A failure at 10000 with no stamp
  // gives about 11000, since this runs after the delay; a disconnect stamped at 9000 is kept. A
  // stream that never connected leaves it 0.
  if (_failed_time == 0 && _connected) _failed_time = nowMs();
  innerStart();
}

void YmsEngineInputStream::onInputStreamFirstFrame(InputStreamEventInfo in) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFirstFrame";
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFirstFrame async";
    if (_event) _event->onInputStreamFirstFrame(eventInfo(in));
    // The timing report is sent once per item. Later first frames still raise the event, but find
    // no item unless a new one has been made.
    if (_firstFrameItem) {
      int64_t now = nowMs();
      _firstFrameItem->streamName = _stream_name;
      // With start_time 1000, connect_time 1400 and the frame at 1650, sUseTime is 650 and
      // cUseTime is 250.
      _firstFrameItem->sUseTime = now - _firstFrameItem->start_time;
      _firstFrameItem->cUseTime = now - _firstFrameItem->connect_time;
      queue(_firstFrameItem);
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFirstFrame report finished s_diff_time:"
                       << _firstFrameItem->sUseTime << " c_diff_time:" << _firstFrameItem->cUseTime;
      // Drops only this stream's reference; it comes after the log line, which still reads the
      // item.
      _firstFrameItem.reset();
    }
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFirstFrame async finished";
  });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFirstFrame finished";
}

void YmsEngineInputStream::onInputStreamFrameDetail(InputStreamEventInfo in, const std::string& detail) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFrameDetail";
  post([this, in, detail] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFrameDetail async";
    // Unlike the neighbouring events, the record goes on as received, without passing through
    // eventInfo.
    if (_event) _event->onInputStreamFrameDetail(in, detail);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFrameDetail async finished";
  });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamFrameDetail finished";
}

void YmsEngineInputStream::onInputStreamVideoSizeChanged(InputStreamEventInfo in, int width, int height) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamVideoSizeChanged";
  post([this, in, width, height] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamVideoSizeChanged async";
    if (_event) _event->onInputStreamVideoSizeChanged(eventInfo(in), width, height);
    auto item = std::make_shared<PullVideoSizeChangedItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->protocol = _ssp_context.protocol;
    item->provider = _ssp_context.provider;
    item->ssp = _ssp_context.provider;
    item->streamName = _stream_name;
    item->width = width;
    item->height = height;
    queue(item);
    // The options catch up with the definition in use only here, once a size change has come in
    // from the kind.
    if (_currentDefinition != _options.definition) _options.definition = _currentDefinition;
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamVideoSizeChanged async finished";
  });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamVideoSizeChanged finished";
}

void YmsEngineInputStream::onInputStreamStartSwitchDefinition(InputStreamEventInfo in) {
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamStartSwitchDefinition";
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamStartSwitchDefinition async";
    if (_event) _event->onInputStreamStartSwitchDefinition(eventInfo(in));
    // Only a switch on the RTMP kind is booked as an outage. The time is overwritten even if one
    // was already stamped, unlike in onInputStreamDisconnect, and the next connect clears both
    // fields after its report.
    if (_media_stream && _media_stream == _rtmp_stream) {
      _failed_time = nowMs();
      _startPullCode = 100;
    }
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamStartSwitchDefinition async finished";
  });
  RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamStartSwitchDefinition finished";
}

void YmsEngineInputStream::onInputStreamNeedSwitchDefinition(InputStreamEventInfo in) {
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamNeedSwitchDefinition async";
    // Tested when the task runs, not when it is posted, so an event already waiting in the queue
    // is dropped too once the flag is set.
    if (_out_stop) return;
    if (_event) _event->onInputStreamNeedSwitchDefinition(eventInfo(in));
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamNeedSwitchDefinition async finished";
  });
}

void YmsEngineInputStream::onInputStreamPackReceivePerBytes(InputStreamEventInfo in, int rate, bool show) {
  post([this, in, rate, show] {
    if (_out_stop) return;
    if (_event) _event->onInputStreamPackReceivePerBytes(eventInfo(in), rate, show);
  });
}

void YmsEngineInputStream::onInputStreamSwitchDefinitionFailed(InputStreamEventInfo in) {
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamSwitchDefinitionFailed async";
    if (_out_stop) return;
    InputStreamEventInfo info = eventInfo(in);
    // Replaces whatever eventInfo filled in with the definition the kind raised, so the engine
    // sees the one this failure is about.
    info.definition = in.definition;
    if (_event) _event->onInputStreamSwitchDefinitionFailed(info);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamSwitchDefinitionFailed async finished";
  });
}

void YmsEngineInputStream::onInputStreamCompleted(InputStreamEventInfo in) {
  post([this, in] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamCompleted async";
    if (_event) _event->onInputStreamCompleted(eventInfo(in));
    // With a live start time set, completion also stops the stream. The engine has been told by
    // then, and the completion item below is still queued after the stop() call.
    if (_options.hls_living_start_time > 0) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamCompleted for hls_living_start_time："
                       << _options.hls_living_start_time;
      stop();
    }
    auto item = std::make_shared<PlayCompleteItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->currentPosition = static_cast<int>(_currentPos.load());
    item->duration = static_cast<int>(_duration.load());
    queue(item);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamCompleted async finished";
  });
}

void YmsEngineInputStream::onCurrentPostionCallBack(IYmsEngineInputStream*, int64_t position, int64_t duration) {
  // Keeps the position within the duration: 10050 of 10000 becomes 10000. With a duration of 0,
  // every positive position becomes 0.
  if (position > duration) position = duration;
  // Stored at once on the calling thread, which is why both fields are atomic. The posted task
  // carries its own copies, so the engine gets this pair even if newer values arrive before it
  // runs.
  _currentPos = position;
  _duration = duration;
  post([this, position, duration] {
    if (_event) _event->onCurrentPostionCallBack(this, position, duration);
  });
}

void YmsEngineInputStream::onCacheBufferSizeCallBack(IYmsEngineInputStream*, int64_t first, int64_t second) {
  post([this, first, second] {
    // The engine is given this stream in place of the pointer the kind passed, as in the other
    // position callbacks.
    if (_event) _event->onCacheBufferSizeCallBack(this, first, second);
  });
}

void YmsEngineInputStream::onInputStreamBuffering(InputStreamEventInfo in, bool end) {
  post([this, in, end] {
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamBuffering async";
    if (_event) _event->onInputStreamBuffering(eventInfo(in), end);
    auto item = std::make_shared<PlayBuffingItem>();
    int64_t now = nowMs();
    item->beginTime = static_cast<uint64_t>(now);
    // Each item describes one edge of a stall, so just one of the two times is set; start and end
    // arrive as separate items.
    if (end)
      item->bufferEndTime = static_cast<int>(now);
    else
      item->bufferStartTime = static_cast<int>(now);
    item->currentPosition = static_cast<int>(_currentPos.load());
    queue(item);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamBuffering async finished";
  });
}

void YmsEngineInputStream::onInputStreamSeekComplete(InputStreamEventInfo in) {
  post([this, in] {
    // With a live start time set, a finished seek leaves no trace: no event, no seek record and no
    // report item.
    if (_options.hls_living_start_time > 0) {
      RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamSeekComplete rejected! hls_living_start_time:"
                       << _options.hls_living_start_time;
      return;
    }
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamSeekComplete async";
    if (_event) _event->onInputStreamSeekComplete(eventInfo(in));
    // Read once, because the position callback can change it from another thread; the record,
    // _lastReportedPos and the item then agree on one value.
    const int64_t pos = _currentPos;
    // Every entry brings its own leading comma: seeks ending at 1500 and 4000 append ",1500,4000".
    _seekRecord += "," + std::to_string(pos);
    _lastReportedPos = pos;
    auto item = std::make_shared<SeekCompleteItem>();
    item->beginTime = static_cast<uint64_t>(nowMs());
    item->seekTime = static_cast<int>(pos);
    queue(item);
    RTC_LOG(LS_INFO) << "YmsEngineInputStream::onInputStreamSeekComplete async finished";
  });
}

void YmsEngineInputStream::onFoundAiPostionCallBack(IYmsEngineInputStream*, int64_t position) {
  post([this, position] {
    // The playing state ends whether or not an event receiver is set, and before the receiver is
    // called.
    _playing = false;
    if (_event) _event->onFoundAiPostionCallBack(this, position);
  });
}

}  // namespace yms
