// Relay of stream, preview and record reports to the caller: a work-thread
// step that checks the engine still holds the stream and tells a link-mic
// companion from the caller's own stream, then a callback-thread step that
// calls IYmsRunningEvent.
#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms_engine_impl.h"

namespace yms {

using yms_core::CallbackThreadAsyncInvoke;
using yms_core::WorkThreadAsyncInvoke;

namespace {
const void* ptr(const void* p) { return p; }
bool companion(const std::string& name, const std::string& alias) { return name != alias; }
const char* const kConnectFailed = "connect failed";
}  // namespace


// ---- output streams -----------------------------------------------------------

void YmsEngineImpl::onOutputStreamFailed(OutputStreamEventInfo info, int code, const std::string& message) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamFailed " << ptr(info.owner);
  WorkThreadAsyncInvoke([this, info, code, message] {
    if (!_holdsOutput(info.owner)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamFailed async not find stream";
      return;
    }
    IYmsEngineOutputStream* found = _findOutput(info.stream_name);
    bool comp = companion(info.stream_name, info.stream_name_alias);
    if (comp && !found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamFailed async not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, info, found, comp, code, message] {
      if (!_runningEvent) return;
      if (!comp) {
        _runningEvent->onOutputStreamFailed(this, info.owner, code, message);
      } else {
        RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamFailed async onOutputStreamSetStreamModeFailed";
        _runningEvent->onOutputStreamSetStreamModeFailed(this, found, info.code, code, message);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onOutputStreamConnected(OutputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamConnected " << ptr(info.owner);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsOutput(info.owner)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamConnected sync not find stream" << ptr(info.owner);
      return;
    }
    IYmsEngineOutputStream* found = _findOutput(info.stream_name);
    bool comp = companion(info.stream_name, info.stream_name_alias);
    if (comp && !found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamConnected sync not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) {
        _runningEvent->onOutputStreamConnected(this, info.owner);
      } else {
        RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamConnected sync onOutputStreamSetStreamModeSuccess";
        _runningEvent->onOutputStreamSetStreamModeSuccess(this, found, info.code);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onOutputStreamDisconnect(OutputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamDisconnect " << ptr(info.owner);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsOutput(info.owner)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamDisconnect async not find stream" << ptr(info.owner);
      return;
    }
    IYmsEngineOutputStream* found = _findOutput(info.stream_name);
    bool comp = companion(info.stream_name, info.stream_name_alias);
    if (comp && !found) return;
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) {
        RTC_LOG(LS_INFO) << "_runningEvent->onOutputStreamDisconnect 1";
        _runningEvent->onOutputStreamDisconnect(this, info.owner);
      } else {
        RTC_LOG(LS_INFO) << "_runningEvent->onOutputStreamDisconnect rtc lianmai";
        _runningEvent->onOutputStreamSetStreamModeDisconnect(this, found);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onOutputStreamReconnected(OutputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamReconnected " << ptr(info.owner);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsOutput(info.owner)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamReconnected async not find";
      return;
    }
    if (companion(info.stream_name, info.stream_name_alias)) return;
    CallbackThreadAsyncInvoke([this, info] {
      if (_runningEvent) _runningEvent->onOutputStreamReconnected(this, info.owner);
    }, this);
  }, this);
}

void YmsEngineImpl::onOutputStreamConnFailed(OutputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamConnFailed " << ptr(info.owner);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsOutput(info.owner)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamConnFailed async not find stream" << ptr(info.owner);
      return;
    }
    IYmsEngineOutputStream* found = _findOutput(info.stream_name);
    bool comp = companion(info.stream_name, info.stream_name_alias);
    if (comp && !found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamConnFailed async not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) {
        _runningEvent->onOutputStreamConnFailed(this, info.owner);
      } else {
        _runningEvent->onOutputStreamSetStreamModeFailed(this, found, info.code, YMS_ENGINE_STREAM_CONN_FAILED,
                                                         kConnectFailed);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onOutputStreamResourceWarning(OutputStreamEventInfo info, int code, const std::string& message) {
  WorkThreadAsyncInvoke([this, info, code, message] {
    if (!_holdsOutput(info.owner)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamResourceWarning async not find stream" << ptr(info.owner);
      return;
    }
    IYmsEngineOutputStream* found = _findOutput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onOutputStreamResourceWarning async not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, found, code, message] {
      if (_runningEvent) _runningEvent->onOutputStreamResourceWarning(this, found, code, message);
    }, this);
  }, this);
}

void YmsEngineImpl::setOutputStreamModeSuccess(OutputStreamEventInfo info, int mode, int code) {
  WorkThreadAsyncInvoke([this, info, mode, code] {
    if (!_holdsOutput(info.owner)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::setOutputStreamModeSuccess sync not find stream" << ptr(info.owner);
      return;
    }
    IYmsEngineOutputStream* found = _findOutput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::setOutputStreamModeSuccess sync not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, found, mode, code] {
      if (!_runningEvent) return;
      RTC_LOG(LS_INFO) << "YmsEngineImpl::setOutputStreamModeSuccess sync setOutputStreamModeSuccess:" << mode;
      if (code == 0) {
        _runningEvent->onOutputStreamSetStreamModeSuccess(this, found, mode);
      } else {
        _runningEvent->onOutputStreamSetStreamModeFailed(this, found, mode, code, engineErrorToString(code));
      }
    }, this);
  }, this);
}

// ---- input streams -------------------------------------------------------------

void YmsEngineImpl::onInputStreamFailed(InputStreamEventInfo info, int code, const std::string& message) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFailed " << ptr(info.stream);
  WorkThreadAsyncInvoke([this, info, code, message] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFailed async not find stream" << ptr(info.stream);
      return;
    }
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFailed async not find stream";
      return;
    }
    bool comp = companion(info.stream_name, info.stream_name_alias);
    CallbackThreadAsyncInvoke([this, info, found, comp, code, message] {
      if (!_runningEvent) return;
      if (!comp) _runningEvent->onInputStreamFailed(this, info.stream, code, message);
      else _runningEvent->onInputStreamSetStreamModeFailed(this, found, info.kind, code, message);
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamConnected(InputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamConnected " << ptr(info.stream);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamConnected async not find stream" << ptr(info.stream);
      return;
    }
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamConnected async not find stream";
      return;
    }
    bool comp = companion(info.stream_name, info.stream_name_alias);
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) {
        _runningEvent->onInputStreamConnected(this, info.stream);
      } else {
        RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamConnected sync onInputStreamSetStreamChangeSuccess";
        _runningEvent->onInputStreamSetStreamChangeSuccess(this, found, info.kind);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamDisconnect(InputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamDisconnect " << ptr(info.stream);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamDisconnect async not find";
      return;
    }
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    bool comp = companion(info.stream_name, info.stream_name_alias);
    if (comp && !found) return;
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) {
        _runningEvent->onInputStreamDisconnect(this, info.stream);
      } else {
        RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamDisconnect rtc LinkMic";
        _runningEvent->onInputStreamSetStreamModeDisconnect(this, found);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamReconnected(InputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamReconnected " << ptr(info.stream);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamReconnected async not find stream" << ptr(info.stream);
      return;
    }
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamReconnected async not find stream";
      return;
    }
    bool comp = companion(info.stream_name, info.stream_name_alias);
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) _runningEvent->onInputStreamReconnected(this, info.stream);
      else _runningEvent->onInputStreamSetStreamChangeSuccess(this, found, info.kind);
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamConnFailed(InputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamConnFailed " << ptr(info.stream);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamConnFailed async not find stream" << ptr(info.stream);
      return;
    }
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamConnFailed async not find stream";
      return;
    }
    bool comp = companion(info.stream_name, info.stream_name_alias);
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) {
        _runningEvent->onInputStreamConnFailed(this, info.stream);
      } else {
        _runningEvent->onInputStreamSetStreamModeFailed(this, found, info.kind, YMS_ENGINE_STREAM_CONN_FAILED,
                                                        kConnectFailed);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamFirstFrame(InputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFirstFrame " << ptr(info.stream);
  WorkThreadAsyncInvoke([this, info] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFirstFrame async not find stream" << ptr(info.stream);
      return;
    }
    bool comp = companion(info.stream_name, info.stream_name_alias);
    IYmsEngineInputStream* found = comp ? _findInput(info.stream_name) : nullptr;
    if (comp && !found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFirstFrame async not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, info, found, comp] {
      if (!_runningEvent) return;
      if (!comp) {
        _runningEvent->onInputStreamFirstFrame(this, info.stream);
      } else {
        RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamSetStreamChangeSuccess connect yrtc success";
        _runningEvent->onInputStreamSetStreamChangeSuccess(this, found, info.kind);
      }
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamFrameDetail(InputStreamEventInfo info, const std::string& detail) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFrameDetail " << ptr(info.stream);
  WorkThreadAsyncInvoke([this, info, detail] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFrameDetail async not find stream" << ptr(info.stream);
      return;
    }
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamFrameDetail async not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, found, detail] {
      if (_runningEvent) _runningEvent->onInputStreamFrameDetail(this, found, detail);
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamVideoSizeChanged(InputStreamEventInfo info, int width, int height) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamVideoSizeChanged :" << ptr(info.stream) << " width:" << width
                   << "  height:" << height;
  WorkThreadAsyncInvoke([this, info, width, height] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamVideoSizeChanged async not find stream" << ptr(info.stream);
      return;
    }
    if (companion(info.stream_name, info.stream_name_alias)) return;
    CallbackThreadAsyncInvoke([this, info, width, height] {
      if (_runningEvent) _runningEvent->onInputStreamVideoSizeChanged(this, info.stream, width, height);
    }, this);
  }, this);
}

// Reports passed on for whichever stream raised them.
#define YMS_RELAY_HELD_INPUT(op, call)                                                           \
  WorkThreadAsyncInvoke([=] {                                                                    \
    if (!_holdsInput(info.stream)) {                                                             \
      RTC_LOG(LS_INFO) << "YmsEngineImpl::" op " async not find stream" << ptr(info.stream);     \
      return;                                                                                    \
    }                                                                                            \
    CallbackThreadAsyncInvoke([=] {                                                              \
      if (_runningEvent) call;                                                                   \
    }, this);                                                                                    \
  }, this)

void YmsEngineImpl::onInputStreamStartSwitchDefinition(InputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamStartSwitchDefinition " << ptr(info.stream);
  YMS_RELAY_HELD_INPUT("onInputStreamStartSwitchDefinition",
                       _runningEvent->onInputStreamStartSwitchDefinition(this, info.stream));
}

void YmsEngineImpl::onInputStreamNeedSwitchDefinition(InputStreamEventInfo info) {
  WorkThreadAsyncInvoke([=] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamNeedSwitchDefinition async not find stream"
                       << info.stream_name;
      return;
    }
    CallbackThreadAsyncInvoke([=] {
      if (_runningEvent) _runningEvent->onInputStreamNeedSwitchDefinition(this, info.stream);
    }, this);
  }, this);
}

void YmsEngineImpl::onInputStreamPackReceivePerBytes(InputStreamEventInfo info, int amount, bool show) {
  YMS_RELAY_HELD_INPUT("onInputStreamPackReceivePerBytes",
                       _runningEvent->onInputStreamPackReceivePerBytes(this, info.stream, amount, show));
}

void YmsEngineImpl::onInputStreamSwitchDefinitionFailed(InputStreamEventInfo info) {
  YMS_RELAY_HELD_INPUT("onInputStreamSwitchDefinitionFailed",
                       _runningEvent->onInputStreamSwitchDefinitionFailed(this, info.stream, info.definition));
}

void YmsEngineImpl::onInputStreamCompleted(InputStreamEventInfo info) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onInputStreamCompleted " << ptr(info.stream);
  YMS_RELAY_HELD_INPUT("onInputStreamCompleted", if (!companion(info.stream_name, info.stream_name_alias))
                                                     _runningEvent->onCompleted(this, info.stream));
}

void YmsEngineImpl::onInputStreamBuffering(InputStreamEventInfo info, bool end) {
  YMS_RELAY_HELD_INPUT("onInputStreamBuffering", if (!companion(info.stream_name, info.stream_name_alias))
                                                     _runningEvent->onInputStreamBuffering(this, info.stream, end));
}

void YmsEngineImpl::onInputStreamSeekComplete(InputStreamEventInfo info) {
  YMS_RELAY_HELD_INPUT("onInputStreamSeekComplete", if (!companion(info.stream_name, info.stream_name_alias))
                                                        _runningEvent->onSeekCompleted(this, info.stream));
}

void YmsEngineImpl::onCurrentPostionCallBack(IYmsEngineInputStream* stream, int64_t position, int64_t duration) {
  WorkThreadAsyncInvoke([=] {
    if (!_holdsInput(stream)) return;
    CallbackThreadAsyncInvoke([=] {
      if (!_runningEvent || !stream) return;
      _runningEvent->onCurrentPostionCallBack(this, stream, position, duration);
      RTC_LOG(LS_INFO) << "[player]onCurrentPostionCallBack:" << static_cast<long long>(position)
                       << " duration:" << static_cast<long long>(duration);
    }, this);
  }, this);
}

void YmsEngineImpl::onCacheBufferSizeCallBack(IYmsEngineInputStream* stream, int64_t first, int64_t second) {
  WorkThreadAsyncInvoke([=] {
    if (!_holdsInput(stream)) return;
    CallbackThreadAsyncInvoke([=] {
      if (_runningEvent) _runningEvent->onCacheBufferSizeCallBack(this, stream, first, second);
    }, this);
  }, this);
}

void YmsEngineImpl::onFoundAiPostionCallBack(IYmsEngineInputStream* stream, int64_t position) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onFoundAiPostionCallBack " << ptr(stream) << " currentPos:"
                   << static_cast<long long>(position);
  WorkThreadAsyncInvoke([=] {
    if (!_holdsInput(stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::onFoundAiPostionCallBack async not find stream" << ptr(stream);
      return;
    }
    CallbackThreadAsyncInvoke([=] {
      if (!_runningEvent) return;
      _runningEvent->onFoundAiPostionCallBack(this, stream, position);
      RTC_LOG(LS_INFO) << "[player]onFoundAiPostionCallBack:" << static_cast<long long>(position);
    }, this);
  }, this);
}

void YmsEngineImpl::setInputStreamModeSuccess(InputStreamEventInfo info, int mode) {
  WorkThreadAsyncInvoke([this, info, mode] {
    if (!_holdsInput(info.stream)) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::setInputStreamModeSuccess sync not find stream" << ptr(info.stream);
      return;
    }
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    if (!found) {
      RTC_LOG(LS_INFO) << "YmsEngineImpl::setInputStreamModeSuccess sync not find stream";
      return;
    }
    CallbackThreadAsyncInvoke([this, found, mode] {
      if (!_runningEvent) return;
      RTC_LOG(LS_INFO) << "YmsEngineImpl::setInputStreamModeSuccess sync setInputStreamModeSuccess:" << mode;
      _runningEvent->onInputStreamSetStreamChangeSuccess(this, found, mode);
    }, this);
  }, this);
}

void YmsEngineImpl::setInputStreamModeFailed(InputStreamEventInfo info, int mode, int code,
                                             const std::string& message) {
  WorkThreadAsyncInvoke([this, info, mode, code, message] {
    if (!_holdsInput(info.stream)) return;
    IYmsEngineInputStream* found = _findInput(info.stream_name);
    if (!found) return;
    CallbackThreadAsyncInvoke([this, found, mode, code, message] {
      if (!_runningEvent) return;
      RTC_LOG(LS_INFO) << "YmsEngineImpl::setInputStreamModeFailed mode:" << mode << " code:" << code;
      _runningEvent->onInputStreamSetStreamModeFailed(this, found, mode, code, message);
    }, this);
  }, this);
}

// ---- previews and recordings: one hop ------------------------------------------

void YmsEngineImpl::onPreviewSuccess(IYmsEnginePreview* preview) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onPreviewSuccess " << ptr(preview);
  CallbackThreadAsyncInvoke([this, preview] {
    if (_runningEvent) _runningEvent->onPreviewSuccess(this, preview);
  }, this);
}

void YmsEngineImpl::onPreviewFailed(IYmsEnginePreview* preview, int code, const std::string& message) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onPreviewFailed " << ptr(preview) << " " << message;
  CallbackThreadAsyncInvoke([this, preview, code, message] {
    if (_runningEvent) _runningEvent->onPreviewFailed(this, preview, code, message);
  }, this);
}

void YmsEngineImpl::onPreviewFirstFrame(IYmsEnginePreview* preview) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onPreviewFirstFrame " << ptr(preview);
  CallbackThreadAsyncInvoke([this, preview] {
    if (_runningEvent) _runningEvent->onPreviewFirstFrame(this, preview);
  }, this);
}

void YmsEngineImpl::onRecordStreamError(int code, const std::string& message) {
  RTC_LOG(LS_INFO) << "YmsEngineImpl::onRecordStreamError " << message;
  CallbackThreadAsyncInvoke([this, code, message] {
    if (_runningEvent) _runningEvent->onRecordStreamError(code, message);
  }, this);
}

}  // namespace yms
