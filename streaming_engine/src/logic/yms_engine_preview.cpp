/*
 * Shows a local capture source or a pulled stream in a window or through an external renderer, by
 * running a small media chain from one video source object to one render sink. Start, stop and
 * render changes are queued to the work thread, where the chain is rebuilt and the previewing
 * state is read and written without a lock. The current sink is also read by picture capture on
 * the caller's thread, so it sits behind its own mutex. A start attaches the source, picks the
 * sink, then sets up, connects and starts the chain; results go to the event interface.
 * Destruction first cuts off queued work, then detaches the source before the objects it feeds are
 * released.
 */
#include "yms_engine_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>

#include "iyms_thread.h"
#include "report/action_item.h"
#include "rtc_logging.h"
#include "yms/yms_engine_error.h"
#include "yms_core/yms_json.h"
#include "yms_core/yms_render.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "yms_engine_vrender.h"

namespace yms {

using yms_core::WorkThreadAsyncInvoke;
using yms_core::WorkThreadInvoke;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

namespace {

// Maps a render type to the class name of its window sink. A type outside 0 to 2 gives null, and
// the constructor then creates no window sink.
const char* windowSinkName(int renderType) {
  switch (renderType) {
    case 0:
      return yms_core::kD3D9RenderWinMediaSink;
    case 1:
      return yms_core::kD3D11RenderWinMediaSink;
    case 2:
      return yms_core::kD3D9RenderTextureWinMediaSink;
    default:
      return nullptr;
  }
}

// Gives null both for an empty pointer and for another implementation of the interface, so callers
// need a single check. The result is borrowed and stays valid only while the shared_ptr holds the
// object.
StreamVideoRender* asVideoRender(const std::shared_ptr<IStreamVideoRender>& r) {
  return dynamic_cast<StreamVideoRender*>(r.get());
}
StreamAVSource* asAVSource(const std::shared_ptr<IStreamAVSource>& s) { return dynamic_cast<StreamAVSource*>(s.get()); }

// Works on its own copy, so the caller's path keeps its spelling: "shots\a.png" comes back as
// "shots/a.png".
std::string nativeSeparators(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

// Lets the configuration override the requested render type. A value of 11 gives type 1, 91 gives
// type 2, and any other value gives type 0, including text that does not start with a number,
// which parses as 0. The fallback is used only when the setting cannot be read or is empty.
int YmsEnginePreview::renderTypeFromConfig(int fallback) {
  wchar_t buf[260] = {0};
  if (yms_core::YmsCoreGetIniConfig(L"d3d_version", buf, 260) <= 0) return fallback;
  // Ends the text at the last of the 260 elements, so wcstol stops inside the buffer even if the
  // value filled it.
  buf[259] = 0;
  const long version = std::wcstol(buf, nullptr, 10);
  RTC_LOG(LS_INFO) << "Read Config d3d_version = " << version;
  switch (version) {
    case 11:
      return 1;
    case 91:
      return 2;
    default:
      return 0;
  }
}

YmsEnginePreview::YmsEnginePreview(std::shared_ptr<IStreamAVSource> avSource,
                                   std::shared_ptr<IStreamVideoRender> avRender, YmsEnginePreviewEvent* event,
                                   std::shared_ptr<ActionReportBase> actionReport, bool flag, int renderType)
    : _previewEvent(event),
      _avSource(std::move(avSource)),
      _avRender(std::move(avRender)),
      _actionReport(std::move(actionReport)),
      _flag(flag),
      _RenderType(renderType) {
  RTC_LOG(LS_INFO) << "[YmsEnginePreview::YmsEnginePreview] " << static_cast<const void*>(this)
                   << ",_RenderType=" << _RenderType;
  _previewChain = yms_core::createMediaChain(this);
  _previewWebrtcVideoSrc = yms_core::createMediaSrc("WebrtcVideoSrc");
  _previewExtRenderSink = yms_core::createMediaSink(yms_core::kExtRenderMediaSink);
  // Must come before the window sink is created, since the sink class follows from the final type.
  // The log line above still shows the type the caller asked for.
  _RenderType = renderTypeFromConfig(_RenderType);
  if (const char* name = windowSinkName(_RenderType)) _previewWinRenderSink = yms_core::createMediaSink(name);
}

YmsEnginePreview::~YmsEnginePreview() {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::~YmsEnginePreview";
  // Work still queued for this preview is skipped from here on.
  detachFromHub();
  // Runs on the work thread and is waited for, so it cannot overlap a start or stop in progress
  // there. The source holds a raw consumer pointer obtained from _previewWebrtcVideoSrc, so it has
  // to be detached before that object is reset below.
  WorkThreadInvoke([this] {
    _dettachAVSource();
    if (_previewChain) _previewChain->stop();
  });
  // The registered first-frame callback captures this, so its id has to leave the registry before
  // the object goes away.
  dropCallbacks();
  _previewWebrtcVideoSrc.reset();
  setRenderSink(nullptr);
  _previewExtRenderSink.reset();
  _previewWinRenderSink.reset();
  _avSource.reset();
  _avRender.reset();
  if (_previewChain) {
    RTC_LOG(LS_INFO) << "YmsEnginePreview::~YmsEnginePreview set _previewChain stop";
    _previewChain->stop();
    RTC_LOG(LS_INFO) << "YmsEnginePreview::~YmsEnginePreview set _previewChain release";
    _previewChain->release();
    RTC_LOG(LS_INFO) << "YmsEnginePreview::~YmsEnginePreview set _previewChain release finished";
    _previewChain.reset();
  }
}

// An id of 0 means nothing is registered. Zeroing both ids makes a repeated call harmless, which
// matters because extRenderObject and the destructor both come through here.
void YmsEnginePreview::dropCallbacks() {
  if (_extRenderId) yms_core::unregisterRenderCallback(_extRenderId);
  if (_firstFrameId) yms_core::unregisterRenderCallback(_firstFrameId);
  _extRenderId = _firstFrameId = 0;
}

// Replaces the current sink under the lock. Chain membership is not touched, so callers add or
// remove the sink in the chain themselves.
void YmsEnginePreview::setRenderSink(std::shared_ptr<yms_core::IMediaObj> sink) {
  std::lock_guard<std::mutex> lock(_sinkMutex);
  _previewRenderSink = std::move(sink);
}

// Hands out a shared copy, so the sink stays alive for the caller after the lock is released, even
// if a render change replaces it at that moment.
std::shared_ptr<yms_core::IMediaObj> YmsEnginePreview::renderSink() const {
  std::lock_guard<std::mutex> lock(_sinkMutex);
  return _previewRenderSink;
}

// Sends the code together with its standard text. Without an event receiver the failure appears
// only in the log.
void YmsEnginePreview::reportFailed(int code) {
  if (_previewEvent) _previewEvent->onPreviewFailed(this, code, engineErrorToString(code));
}

// Builds the settings of a window sink as JSON text: the window handle, the crop rectangle and the
// stretch mode, taken from the render as it is now.
std::string YmsEnginePreview::canvasObject(const StreamVideoRender& r) const {
  YmsJsonObject o;
  // The window id travels whole: it is a 64-bit value.
  o["hwnd"] = YmsJsonValue(static_cast<int64_t>(reinterpret_cast<uintptr_t>(r.canvas)));
  o["crop_x"] = YmsJsonValue(r.crop_x);
  o["crop_y"] = YmsJsonValue(r.crop_y);
  o["crop_w"] = YmsJsonValue(r.crop_w);
  o["crop_h"] = YmsJsonValue(r.crop_h);
  o["stretch_mode"] = YmsJsonValue(r.stretch_mode);
  return o.toJson();
}

// Builds the settings of the external sink and registers its two callbacks as a side effect. Each
// call replaces the previous registration, so ids from an earlier document stop being valid.
std::string YmsEnginePreview::extRenderObject(const StreamVideoRender& r) {
  // The sink reaches the callbacks through ids of the live-callback registry,
  // never through addresses.
  dropCallbacks();
  // First frames reported by the external sink take the same route as those reported by the chain;
  // the media object argument is unused there, so null will do.
  _firstFrameCallback = [this] { onFirstMediaFrame(nullptr); };
  _extRenderId = yms_core::registerExtVideoRender(r.extVideoRender);
  _firstFrameId = yms_core::registerFirstFrameFunction(_firstFrameCallback);
  YmsJsonObject o;
  o["extVideoRender"] = YmsJsonValue(static_cast<int64_t>(_extRenderId));
  o["onFirstMediaFrame"] = YmsJsonValue(static_cast<int64_t>(_firstFrameId));
  // The decimal form of this object's address, for example "4096" for 0x1000, so two previews
  // alive at the same time get different names.
  o["streamName"] = YmsJsonValue(std::to_string(reinterpret_cast<uintptr_t>(this)));
  return o.toJson();
}

// ---- start and stop --------------------------------------------------------------

bool YmsEnginePreview::startPreview() {
  RTC_LOG(LS_INFO) << "[YmsEnginePreview::startPreview called]";
  // Passing this as the second argument ties the task to the preview, so that detachFromHub in the
  // destructor can cancel it while it is still queued. The true returned below means only that the
  // start was queued; the outcome arrives through onPreviewSuccess or onPreviewFailed.
  WorkThreadAsyncInvoke([this] { startInWorkThread(); }, this);
  return true;
}

// Does the real start on the work thread. Each failing step reports one error and returns with
// _previewing still false, so stopPreview and changeVideoRender treat the preview as not running.
void YmsEnginePreview::startInWorkThread() {
  if (_previewing) {
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview is Already preview";
    reportFailed(YMS_ENGINE_STREAM_ALREADY_PREVIEW);
    return;
  }
  RTC_LOG(LS_INFO) << "[YmsEnginePreview::startPreview _attachAVSource]";
  // _attachAVSource has already reported the precise error, so a second report here would tell the
  // receiver about one failure twice.
  if (!_attachAVSource()) {
    RTC_LOG(LS_INFO) << "[YmsEnginePreview::startPreview _attachAVSource] failed";
    return;
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview get avRender";
  StreamVideoRender* render = asVideoRender(_avRender);
  if (!render) {
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview get avRender is null";
    reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
    return;
  }
  // Collects one section per media object, keyed by its class name, and is handed to the chain as
  // a whole in setup.
  YmsJsonObject doc;
  int reported = 0;
  // A canvas takes precedence: when a render carries both a canvas and an external renderer, the
  // external one is not used.
  const bool window = render->canvas != nullptr;
  if (window) {
    setRenderSink(_previewWinRenderSink);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview config canvas:" << render->canvas;
    YmsJsonValue canvas;
    // The JSON text is parsed back into a value so that the settings nest in the document as an
    // object and not as a quoted string.
    canvas.fromJson(canvasObject(*render));
    if (_RenderType == 0) {
      reported = 9;
      doc[yms_core::kD3D9RenderWinMediaSink] = canvas;
    } else if (_RenderType == 1) {
      reported = 11;
      doc[yms_core::kD3D11RenderWinMediaSink] = canvas;
    }
    YmsJsonObject size;
    size["width"] = YmsJsonValue(0);
    size["height"] = YmsJsonValue(0);
    doc["WebrtcVideoSrc"] = YmsJsonValue(size);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview config canvas addMediaObject _previewRenderSink";
    _previewChain->addMediaObject(renderSink());
  } else {
    // With neither a canvas nor an external renderer there is nowhere to draw, so the start ends
    // here before any sink joins the chain.
    if (!render->extVideoRender) {
      RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview render no support";
      reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
      return;
    }
    setRenderSink(_previewExtRenderSink);
    YmsJsonValue ext;
    // This call also registers the external renderer and the first-frame callback, so the document
    // must be built from its result and not from an earlier one.
    ext.fromJson(extRenderObject(*render));
    doc[yms_core::kExtRenderMediaSink] = ext;
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview config _extVideoRender addMediaObject _previewRenderSink";
    _previewChain->addMediaObject(renderSink());
  }
  // The item is added before setup, so starts that fail from here on are recorded too. Its type is
  // 9 or 11 for the two Direct3D window sinks and 0 for an external render.
  auto item = std::make_shared<PreviewItem>();
  item->renderType = reported;
  if (_actionReport) _actionReport->addItem(item);

  RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview setup";
  if (!_previewChain->setup(doc.toJson())) {
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview setup failed";
    // Only a window render falls back to Direct3D 9; an external render keeps its sink.
    if (_RenderType != 1 || !window) {
      reportFailed(YMS_ENGINE_CHAIN_SETUP_ERROR);
      return;
    }
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview retry";
    // The change lasts for the life of the object, so a later changeVideoRender writes its canvas
    // under the Direct3D 9 name and matches the sink created here.
    _RenderType = 0;
    // renderSink still returns the failed sink at this point. The removal has to come before
    // setRenderSink below, or the chain would keep the old sink and lose track of which one to
    // drop.
    _previewChain->removeMediaObject(renderSink());
    _previewWinRenderSink = yms_core::createMediaSink(yms_core::kD3D9RenderWinMediaSink);
    setRenderSink(_previewWinRenderSink);
    _previewChain->addMediaObject(renderSink());
    YmsJsonValue canvas;
    canvas.fromJson(canvasObject(*render));
    // Adds the section under the new sink's class name; without it the replacement would have no
    // window settings in the document.
    doc[yms_core::kD3D9RenderWinMediaSink] = canvas;
    if (!_previewChain->setup(doc.toJson())) {
      RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview setup failed again";
      reportFailed(YMS_ENGINE_CHAIN_SETUP_ERROR);
      return;
    }
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview connectMediaObject _previewWebrtcVideoSrc _previewRenderSink";
  // Links source to sink only after setup has succeeded, and after a possible fallback, so the
  // link goes to the sink that will really render.
  if (!_previewChain->connectMediaObject(_previewWebrtcVideoSrc, renderSink())) {
    RTC_LOG(LS_ERROR)
        << "YmsEnginePreview::startPreview connectMediaObject _previewWebrtcVideoSrc _previewRenderSink failed";
    reportFailed(YMS_ENGINE_INTERNAL_LINK_FAILED);
    return;
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview chain start";
  if (!_previewChain->start()) {
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview chain start failed";
    reportFailed(YMS_ENGINE_CHAIN_START_ERROR);
    return;
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview chain start finished";
  if (_previewEvent) {
    _previewEvent->onPreviewSuccess(this);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::start  onPreviewSuccess ";
  }
  _previewing = true;
}

// Registers the preview's video consumer with whichever source is present and adds the source
// object to the chain. A local video source is tried first, then a pulled stream. On false the
// error has already been reported.
bool YmsEnginePreview::_attachAVSource() {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview get avSource";
  StreamAVSource* source = asAVSource(_avSource);
  if (!source) {
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview get avSource is null";
    reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
    return false;
  }
  if (source->_videoSource) {
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview avSource videoSource";
    // The consumer belongs to _previewWebrtcVideoSrc and is passed on as a raw pointer, so it must
    // be removed from the source before that object is destroyed; _dettachAVSource does this.
    yms_core::VideoConsumer* consumer = _previewWebrtcVideoSrc ? _previewWebrtcVideoSrc->getVideoConsumer() : nullptr;
    if (!consumer) {
      RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview avSource videoSource getVideoConsumer failed";
      reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview _videoSource addVideoConsumer";
    source->_videoSource->addVideoConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview _previewChain addMediaObject _previewWebrtcVideoSrc";
    const bool ok = _previewChain->addMediaObject(_previewWebrtcVideoSrc);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview _previewChain addMediaObject _previewWebrtcVideoSrc finished , ret = "
                     << (ok ? 1 : 0);
    return true;
  }
  // A stream that was set but is no longer live has been released by the engine. Testing this
  // first keeps the stored pointer from being used and gives the case its own log line.
  if (source->_inputStream && !source->liveInputStream()) {
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview avSource _inputStream was released";
    reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
    return false;
  }
  if (IYmsEngineInputStream* in = source->liveInputStream()) {
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview avSource _inputStream";
    yms_core::VideoConsumer* consumer = _previewWebrtcVideoSrc ? _previewWebrtcVideoSrc->getVideoConsumer() : nullptr;
    if (!consumer) {
      RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview avSource _inputStream getVideoConsumer failed";
      reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
      return false;
    }
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview avSource _inputStream addVideoConsumer";
    in->addVideoConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::startPreview avSource _inputStream _previewChain addMediaObject _previewWebrtcVideoSrc";
    const bool ok = _previewChain->addMediaObject(_previewWebrtcVideoSrc);
    RTC_LOG(LS_INFO)
        << "YmsEnginePreview::startPreview avSource _inputStream _previewChain addMediaObject _previewWebrtcVideoSrc , ret = "
        << (ok ? 1 : 0);
    return true;
  }
  RTC_LOG(LS_ERROR) << "YmsEnginePreview::startPreview no support";
  reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
  return false;
}

// Only queues the stop, so true does not mean the preview has ended. A stop without a running
// preview is logged and raises no event.
bool YmsEnginePreview::stopPreview() {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview";
  WorkThreadAsyncInvoke(
      [this] {
        if (!_previewing) {
          RTC_LOG(LS_ERROR) << "YmsEnginePreview::stopPreview is not preview";
          return;
        }
        RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _dettachAVSource";
        // The source is detached before the chain stops, so it no longer delivers frames to a
        // chain that is shutting down.
        _dettachAVSource();
        RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _previewChain stop";
        _previewChain->stop();
        RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _previewChain stop finished";
        _previewing = false;
      },
      this);
  return true;
}

// Undoes the consumer registration of _attachAVSource, choosing the source in the same order.
// Missing pieces count as nothing to do and still give true, because the destructor also calls
// this for previews that never started.
bool YmsEnginePreview::_dettachAVSource() {
  StreamAVSource* source = asAVSource(_avSource);
  if (!source) {
    RTC_LOG(LS_WARNING) << "YmsEnginePreview::stopPreview avSource is null";
    return true;
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview avSource not null";
  if (source->_videoSource) {
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview avSource _videoSource";
    if (!_previewWebrtcVideoSrc) {
      RTC_LOG(LS_WARNING) << "YmsEnginePreview::stopPreview _previewWebrtcVideoSrc is null";
      return true;
    }
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview avSource _previewWebrtcVideoSrc getVideoConsumer";
    yms_core::VideoConsumer* consumer = _previewWebrtcVideoSrc->getVideoConsumer();
    if (!consumer) {
      RTC_LOG(LS_WARNING) << "YmsEnginePreview::stopPreview getVideoConsumer consumer is null";
      return true;
    }
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview avSource removeVideoConsumer";
    // Works because getVideoConsumer is asked on the same source object as at attach time, so the
    // pointer names the consumer that was added.
    source->_videoSource->removeVideoConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview avSource removeVideoConsumer finished";
  } else if (source->_inputStream && !source->liveInputStream()) {
    // The engine deleted the stream at its release: nothing to detach from.
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _inputStream was released";
  } else if (IYmsEngineInputStream* in = source->liveInputStream()) {
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _inputStream not null";
    if (!_previewWebrtcVideoSrc) return true;
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _inputStream _previewWebrtcVideoSrc getVideoConsumer";
    yms_core::VideoConsumer* consumer = _previewWebrtcVideoSrc->getVideoConsumer();
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _inputStream _previewWebrtcVideoSrc getVideoConsumer finished , consumer = "
                     << static_cast<const void*>(consumer);
    if (!consumer) {
      RTC_LOG(LS_WARNING) << "YmsEnginePreview::stopPreview _inputStream consumer is null";
      return true;
    }
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _inputStream removeVideoConsumer";
    in->removeVideoConsumer(consumer);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopPreview _inputStream removeVideoConsumer finished";
  } else {
    RTC_LOG(LS_WARNING) << "YmsEnginePreview::stopPreview no support format";
  }
  return true;
}

// ---- chain events ------------------------------------------------------------------

void YmsEnginePreview::onMediaFrame(yms_core::IMediaObj*, std::shared_ptr<yms_core::MediaFrame>) {}

void YmsEnginePreview::onFirstMediaFrame(yms_core::IMediaObj*) {
  // Moves the event to the work thread, so the receiver gets it on the same thread as the start
  // results. The task is tied to this object and is skipped once destruction has begun.
  WorkThreadAsyncInvoke(
      [this] {
        if (!_previewEvent) return;
        RTC_LOG(LS_INFO) << "onFirstMediaFrame  preview";
        _previewEvent->onPreviewFirstFrame(this);
      },
      this);
}

// Forwards frame details to the pulled stream being previewed, directly on the calling thread. For
// a local video source, or a stream already released, the details are dropped.
void YmsEnginePreview::onFrameDetailReport(yms_core::IMediaObj*, std::shared_ptr<yms_core::MediaFrameDetail> detail) {
  StreamAVSource* source = asAVSource(_avSource);
  if (IYmsEngineInputStream* in = source ? source->liveInputStream() : nullptr) in->onFrameDetail(std::move(detail));
}

// ---- render controls ---------------------------------------------------------------

bool YmsEnginePreview::stopRender() {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::stopRender";
  // Waits for the work thread, so the result says whether there was a sink to stop. Only the sink
  // is stopped: the chain and _previewing stay as they are, and a later stopPreview still does its
  // full work.
  return WorkThreadInvoke([this] {
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopRender _previewRenderSink stop()";
    auto sink = renderSink();
    if (!sink) {
      RTC_LOG(LS_ERROR) << "YmsEnginePreview::stopRender _previewRenderSink is nullptr";
      return false;
    }
    sink->stop();
    RTC_LOG(LS_INFO) << "YmsEnginePreview::stopRender finished";
    return true;
  });
}

bool YmsEnginePreview::renderDestory(bool flag) {
  return WorkThreadInvoke([this, flag] {
    auto sink = renderSink();
    if (!sink) {
      RTC_LOG(LS_ERROR) << "YmsEnginePreview::renderDestory _previewRenderSink is nullptr";
      return false;
    }
    // A sink that does not offer render control is passed over, and the call still returns true;
    // false means only that no sink has been chosen yet.
    if (auto* ctl = dynamic_cast<yms_core::IMediaRenderControl*>(sink.get())) ctl->renderDestory(flag);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::renderDestory finished";
    return true;
  });
}

bool YmsEnginePreview::setRenderFrequency(int value) {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::setRenderFrequency:[" << value << "]";
  // Runs on the work thread, in turn with starts and render changes, so the sink cannot be swapped
  // between fetching it and setting its frequency.
  return WorkThreadInvoke([this, value] {
    auto sink = renderSink();
    if (!sink) {
      RTC_LOG(LS_ERROR) << "YmsEnginePreview::setRenderFrequency _previewRenderSink is nullptr";
      return false;
    }
    if (auto* ctl = dynamic_cast<yms_core::IMediaRenderControl*>(sink.get())) ctl->setRenderFrequency(value);
    RTC_LOG(LS_INFO) << "YmsEnginePreview::setRenderFrequency finished";
    return true;
  });
}

void YmsEnginePreview::setRenderSize(int width, int height, bool isMain) {
  RTC_LOG(LS_INFO) << "[YmsEnginePreview::setRenderSize called], width:" << width << ", height:" << height
                   << ", isMain:" << isMain;
  if (!asAVSource(_avSource)) RTC_LOG(LS_ERROR) << "YmsEnginePreview::setRenderSize get avSource is null";
}

bool YmsEnginePreview::changeVideoRender(std::shared_ptr<IStreamVideoRender> render) {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRender";
  // The captured shared_ptr keeps the new render alive until the task runs. The caller gets true
  // as soon as the change is queued; whether it worked is written to the log.
  WorkThreadAsyncInvoke(
      [this, render] {
        RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRender sync";
        const bool ok = changeVideoRenderInWorkThread(render);
        RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRender sync finished, ret =" << (ok ? 1 : 0);
      },
      this);
  return true;
}

void YmsEnginePreview::retarget(const std::shared_ptr<yms_core::IMediaObj>& from,
                                const std::shared_ptr<yms_core::IMediaObj>& to) {
  // An unchanged sink keeps its place and its link in the chain, as when one window is exchanged
  // for another. A null target is ignored too, so the running sink is not removed without a
  // replacement.
  if (from == to || !to) return;
  // The source feeds one sink: the old one stops and leaves the chain, the
  // new one joins it and is fed.
  if (from) {
    from->stop();
    _previewChain->removeMediaObject(from);
  }
  // Cuts the source loose from the old sink before the new link is made; otherwise it could keep
  // feeding a sink that has left the chain.
  if (_previewWebrtcVideoSrc) _previewWebrtcVideoSrc->disconnectAll();
  _previewChain->addMediaObject(to);
  _previewChain->connectMediaObject(_previewWebrtcVideoSrc, to);
}

// Changes the render of a running preview without restarting the whole chain. Only the sink is
// stopped, set up and started again, while the source stays attached. A preview that is not
// running is refused with a log line and no event.
bool YmsEnginePreview::changeVideoRenderInWorkThread(std::shared_ptr<IStreamVideoRender> render) {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread";
  if (!_previewing) {
    RTC_LOG(LS_ERROR) << "is not preview";
    return false;
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread get avRender";
  StreamVideoRender* r = asVideoRender(render);
  if (!r) {
    RTC_LOG(LS_ERROR) << "render is null";
    RTC_LOG(LS_ERROR) << "YmsEnginePreview::changeVideoRenderInWorkThread get avRender is null";
    reportFailed(YMS_ENGINE_PREVIEW_PARAM_ERROR);
    return false;
  }
  _avRender = render;
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread avRender not null";
  YmsJsonObject doc;
  // Has to be read before setRenderSink below overwrites it, because retarget needs the old sink
  // to take it out of the chain.
  const auto before = renderSink();
  std::shared_ptr<yms_core::IMediaObj> sink;
  if (r->canvas) {
    sink = _previewWinRenderSink;
    RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread avRender canvas";
    YmsJsonValue canvas;
    canvas.fromJson(canvasObject(*r));
    if (_RenderType == 0) doc[yms_core::kD3D9RenderWinMediaSink] = canvas;
    if (_RenderType == 1) doc[yms_core::kD3D11RenderWinMediaSink] = canvas;
  } else {
    if (!r->extVideoRender) {
      RTC_LOG(LS_ERROR) << "current is not support, to do";
      return false;
    }
    sink = _previewExtRenderSink;
    YmsJsonValue ext;
    ext.fromJson(extRenderObject(*r));
    doc[yms_core::kExtRenderMediaSink] = ext;
  }
  // The sink for the wanted kind of render may not exist, since the constructor creates no window
  // sink for an unknown render type. Checking here leaves the current sink in place.
  if (!sink) {
    RTC_LOG(LS_ERROR) << "preview render sink is null";
    return false;
  }
  setRenderSink(sink);
  retarget(before, sink);
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread _previewRenderSink stop";
  // Also needed when the sink is the same object as before. Going from one window to another
  // reuses _previewWinRenderSink and retarget does nothing, so this stop, setup and start is what
  // brings in the new window handle.
  sink->stop();
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread _previewRenderSink setup";
  // The sink gets its own section of the document.
  const std::string section =
      doc.has(sink->className()) ? doc[sink->className()].toJson() : std::string("{}");
  // Set up directly and not through the chain, which is already running. A sink without a section
  // in the document receives an empty object.
  if (!sink->setup(section)) {
    RTC_LOG(LS_ERROR) << "preview render sink setup is failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread _previewRenderSink start";
  if (!sink->start()) {
    RTC_LOG(LS_ERROR) << "preview render sink start is failed";
    return false;
  }
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread _previewRenderSink start finished";
  RTC_LOG(LS_INFO) << "YmsEnginePreview::changeVideoRenderInWorkThread finished";
  return true;
}

// ---- pictures ------------------------------------------------------------------------

bool YmsEnginePreview::checkPictureFolder(const std::string& path, int* code, std::string* message) {
  // Checks that a picture could be written at this path, creating the folder if needed. On false,
  // code and message are filled in; on true they are left untouched. Both pointers must be valid.
  if (path.empty()) {
    *code = YMS_ENGINE_SNAPSHOT_PATH_INVALID;
    *message = "Empty file path provided";
    return false;
  }
  // Splits at the last separator of either style: "/data/shots/a.png" gives cut 11 and the folder
  // "/data/shots".
  const size_t cut = path.find_last_of("/\\");
  // A bare name such as "a.png" or a file directly under the root such as "/a.png" has no folder
  // part to create, so both pass without the write test.
  if (cut == std::string::npos || cut == 0) return true;
  const std::string folder = path.substr(0, cut);
  const std::string native = nativeSeparators(folder);
  struct stat st {};
  // A failing stat is taken to mean that the folder is absent. If the cause is something else, the
  // attempt to create it returns the error that is reported.
  if (::stat(native.c_str(), &st) != 0) {
    const int err = yms_core::createDirectoryRecursive(folder);
    if (err != 0) {
      // A wrong path and a refused access get their own codes, so the user can be told to choose
      // another folder; other errors share the general parameter error.
      if (err == yms_core::YMS_ERROR_PATH_NOT_FOUND) {
        *code = YMS_ENGINE_SNAPSHOT_PATH_INVALID;
        *message = yms_core::utf8_to_gb2312_str("截图路径错误！");
      } else if (err == yms_core::YMS_ERROR_ACCESS_DENIED) {
        *code = YMS_ENGINE_SNAPSHOT_PATH_DENIED;
        *message = yms_core::utf8_to_gb2312_str("截图路径无权限，请更换截图路径！");
      } else {
        *code = YMS_ENGINE_PREVIEW_PARAM_ERROR;
        *message = yms_core::utf8_to_gb2312_str("截图错误！");
      }
      return false;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    *code = YMS_ENGINE_SNAPSHOT_PATH_INVALID;
    *message = "Path exists but is not a directory: " + folder;
    return false;
  }
  // A probe file, made only when none of that name is there yet.
  const std::string probe = native + "/yms_test.tmp";
  // Opening a real file tests writing more directly than reading permission bits would. With
  // O_EXCL an existing file of that name makes the open fail, so the unlink below removes only a
  // file created here.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A create-new of an existing file fails with "file exists" (80).
    const int err = errno == EEXIST ? static_cast<int>(yms_core::YMS_ERROR_FILE_EXISTS) : yms_core::mapErrnoToWindowsError(errno);
    *code = YMS_ENGINE_SNAPSHOT_PATH_INVALID;
    *message = "No write permission for directory: " + folder + ", error: " +
               std::to_string(err);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Works on the caller's thread and calls the callback, if given, exactly once before returning, on
// success and on failure. The callback must therefore not assume that this call has already
// returned. The return value is true exactly when the code is 0.
bool YmsEnginePreview::capturePicture(std::string path, int width, int height, bool flag,
                                      std::function<void(int, std::string)> callback) {
  RTC_LOG(LS_INFO) << "YmsEnginePreview::capturePicture";
  int code = 0;
  std::string message;
  if (!checkPictureFolder(path, &code, &message)) {
    RTC_LOG(LS_ERROR) << message;
    if (callback) callback(code, message);
    return false;
  }
  // Taken under the lock: changeVideoRender may replace it on the work thread.
  auto sink = renderSink();
  // No sink has been chosen before the first start reaches that step, so a capture made too early
  // ends here with its own error code.
  if (!sink) {
    RTC_LOG(LS_ERROR) << "capturePicture is null";
    if (callback) callback(YMS_ENGINE_STREAM_IS_NOT_PREVIEW, "stream is not preview");
    return false;
  }
  RTC_LOG(LS_INFO) << "capturePicture::start sync";
  // If the sink has no render control, ctl is null and the short-circuit below turns that into an
  // ordinary capture failure.
  auto* ctl = dynamic_cast<yms_core::IMediaRenderControl*>(sink.get());
  const bool ok = ctl && ctl->capturePicture(nativeSeparators(path).c_str(), width, height, flag);
  RTC_LOG(LS_INFO) << "capturePicture::start sync , start finished ,ret = " << (ok ? 1 : 0);
  code = ok ? 0 : YMS_ENGINE_PREVIEW_PARAM_ERROR;
  if (callback) callback(code, engineErrorToString(code));
  return ok;
}

}  // namespace yms
